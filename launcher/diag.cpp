// Diagnostics and allocation with report.
#include "diag.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "alloc_seam.h"
#include "platform.h"

void diag_print(const char *fmt, ...) {
    char text[512]; /* a longer message is cut to its first 511 characters */
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    plat_debug_output(text);
    fputs(text, stderr);
    fflush(stderr);
}

void *alloc_or_panic(int size, const char *label) {
    void *block = NULL;
    /* A negative size is a length that did not fit: nothing to ask for. */
    if (size >= 0 && !alloc_seam_fail(label)) block = malloc((size_t)size);
    if (!block) {
        char msg[100];
        snprintf(msg, sizeof msg, "Panic: Can't alloc %d bytes for %s", size, label);
        diag_print("%s", msg);
    }
    return block;
}
