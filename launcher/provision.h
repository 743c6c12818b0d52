// Making the interpreter library available: one already in the process, the
// archive's copy written below the temporary root, or the system's own.
#pragma once

#include "bfs.h"

/* Makes the interpreter library available and resolves interp_api: a
   library already loaded in the process, else the archive's library entry
   written below get_temp_dir (the shared directory named by the checksum,
   or in clean mode the per-process directory), else the system's own.
   Returns the library handle, or null after one "Panic: " line (and, when
   the loader gives one, its reason) on standard error. */
void *load_interpreter(bfs archive, int clean);

/* 1 when load_interpreter, in clean mode, took the archive's library into
   a memory file where it would have made the per-process directory to
   write it: that directory is then owed to a program that asks for it. */
int load_interpreter_deferred_process_dir(void);
