#include "common/progress.h"

#include <cstdio>
#include <unistd.h>

#include "common/errors.h"

namespace {
bool shown = false;
}  // namespace

void progress_show(const std::string &text) {
    if (tool_quiet() || !isatty(2))
        return;
    fprintf(stderr, "\r\033[Kzandrel: %s ...", text.c_str());
    fflush(stderr);
    shown = true;
}

void progress_end() {
    if (!shown)
        return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    shown = false;
}
