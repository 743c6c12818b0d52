// Diagnostics and allocation with report: the two services every launcher
// step uses for its messages and its memory.
#pragma once

#include <stddef.h>

/* Formats into a 512-byte buffer, sends the text to the debugger output
   channel, then writes it to standard error and flushes. Adds no newline. */
void diag_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* malloc(size), or null after "Panic: Can't alloc %d bytes for %s" through
   diag_print. label names the block. */
void *alloc_or_panic(int size, const char *label);
