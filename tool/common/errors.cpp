#include "common/errors.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/progress.h"

namespace {

/* Set while a quiet_tool_errors of this thread lives. */
thread_local bool errors_quiet = false;

/* The notes and the progress line are off (-q). */
bool notes_off = false;

/* fmt and ap as a string. */
std::string formatted(const char *fmt, va_list ap) {
    va_list ap2;
    va_copy(ap2, ap);
    char small[512];
    std::string text;
    int n = vsnprintf(small, sizeof small, fmt, ap);
    if (n >= 0 && (size_t)n < sizeof small) {
        text = small;
    } else if (n >= 0) {
        std::string big((size_t)n + 1, '\0');
        vsnprintf(&big[0], big.size(), fmt, ap2);
        big.resize((size_t)n);
        text = big;
    }
    va_end(ap2);
    return text;
}

}  // namespace

void set_tool_quiet(bool quiet) { notes_off = quiet; }

bool tool_quiet() { return notes_off; }

void tool_note(const char *fmt, ...) {
    if (notes_off)
        return;
    progress_end();
    va_list ap;
    va_start(ap, fmt);
    std::string line = "zandrel: note: " + formatted(fmt, ap) + "\n";
    va_end(ap);
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}

quiet_tool_errors::quiet_tool_errors() : was_(errors_quiet) { errors_quiet = true; }

quiet_tool_errors::~quiet_tool_errors() { errors_quiet = was_; }

int tool_error(const char *fmt, ...) {
    if (errors_quiet)
        return 1;
    progress_end();
    va_list ap;
    va_start(ap, fmt);
    std::string line = "zandrel: " + formatted(fmt, ap);
    va_end(ap);
    line += '\n';
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
    return 1;
}
