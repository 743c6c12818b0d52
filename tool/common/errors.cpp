#include "common/errors.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/progress.h"

namespace {

/* Set while a quiet_tool_errors of this thread lives. */
thread_local bool errors_quiet = false;

}  // namespace

quiet_tool_errors::quiet_tool_errors() : was_(errors_quiet) { errors_quiet = true; }

quiet_tool_errors::~quiet_tool_errors() { errors_quiet = was_; }

int tool_error(const char *fmt, ...) {
    if (errors_quiet)
        return 1;
    progress_end();
    std::string line = "zandrel: ";
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    if (n >= 0 && (size_t)n < sizeof small) {
        line += small;
    } else if (n >= 0) {
        std::string big((size_t)n + 1, '\0');
        vsnprintf(&big[0], big.size(), fmt, ap2);
        big.resize((size_t)n);
        line += big;
    }
    va_end(ap2);
    va_end(ap);
    line += '\n';
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
    return 1;
}
