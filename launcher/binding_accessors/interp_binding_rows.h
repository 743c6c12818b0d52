// The rows of the interpreter entry-point table for the accessor binding,
// included by interp_api.h: the older interpreter generation of the 32-bit
// Windows library, reached only through its exported functions.
//
// That library keeps its interpreter variables behind accessor exports,
// which take the interpreter and return the variable's address; they stand
// first in the table. Its platform initialisation is
// Perl_win32_init(&argc, &argv), with no counterpart at the end.
#pragma once

#include <stdint.h>

#include "bfs_names.h"

/* Rows that stand first in the table: the accessors. */
#define INTERP_API_VAR_ROWS(X)                              \
    X(Perl_Iendav_ptr, void **, (void *interp))             \
    X(Perl_Isv_undef_ptr, void *, (void *interp))           \
    X(Perl_TXpv_ptr, void **, (void *interp))               \
    X(Perl_Tmarkstack_ptr_ptr, int32_t **, (void *interp))  \
    X(Perl_Tstack_base_ptr, void ***, (void *interp))       \
    X(Perl_Tstack_max_ptr, void ***, (void *interp))        \
    X(Perl_Tstack_sp_ptr, void ***, (void *interp))

/* The current interpreter: an exported function. */
#define INTERP_API_CONTEXT_ROWS(X) X(Perl_get_context, void *, (void))

/* Rows that stand where the platform initialisation goes. */
/* The native @INC hook is not offered here (interp_offers_hook): no rows. */
#define INTERP_API_HOOK_ROWS(X)

#define INTERP_API_INIT_ROWS(X) X(Perl_win32_init, int, (int *argc, char ***argv))

/* The interpreter library's file name: looked for among the libraries
   already in the process, and loaded by the system's search when the
   archive holds no library. */
#define INTERP_SYSTEM_LIBRARY BFS_NAME_LIBRARY
