// The rows of the interpreter entry-point table for the structure binding,
// included by interp_api.h: the interpreter of the configured perl (a
// threaded build with a shared library, as on Linux), whose variables are
// reached through its interpreter structure with its own headers.
//
// That library exports no accessor functions for its interpreter
// variables: the stack pointer, base and limit, the mark-stack pointer and
// the undefined value are reached through the interpreter structure instead
// (interp_vars.cpp). So the seven accessor rows (Perl_Iendav_ptr,
// Perl_Isv_undef_ptr, Perl_TXpv_ptr, Perl_Tmarkstack_ptr_ptr,
// Perl_Tstack_base_ptr, Perl_Tstack_max_ptr, Perl_Tstack_sp_ptr) are not
// resolved here, and Perl_win32_init gives way to Perl_sys_init3, with
// Perl_sys_term as its counterpart at the end.
#pragma once

#include "zandrel_perl_build.h"

/* Rows that stand first in the table: none in this binding. */
#define INTERP_API_VAR_ROWS(X)

/* The current interpreter is read through interp_current_context: newer
   libraries make Perl_get_context an inline function over the exported
   thread-local PL_current_context, so it is no row here. */
#define INTERP_API_CONTEXT_ROWS(X)

/* What the native @INC hook, the loader of the setup code's parts and the
   setup's start call (interp_inc_store, interp_mortal_ref, interp_eval_text,
   interp_inc_put_first, interp_set_string_var): %INC's store, a reference,
   a string eval, @INC's front, a string variable. */
#define INTERP_API_HOOK_ROWS(X)                                                                       \
    X(Perl_av_clear, void, (void *interp, void *av))                                                  \
    X(Perl_av_store, void **, (void *interp, void *av, ptrdiff_t key, void *val))                     \
    X(Perl_av_unshift, void, (void *interp, void *av, ptrdiff_t num))                                 \
    X(Perl_eval_pv, void *, (void *interp, const char *code, int32_t croak_on_error))                 \
    X(Perl_hv_common_key_len, void *,                                                                 \
      (void *interp, void *hv, const char *key, int32_t klen, int action, void *val, uint32_t hash)) \
    X(Perl_newRV, void *, (void *interp, void *sv))                                                   \
    X(Perl_sv_setpv, void, (void *interp, void *sv, const char *text))

/* Rows that stand where the platform initialisation goes. */
#define INTERP_API_INIT_ROWS(X)                                   \
    X(Perl_sys_init3, void, (int *argc, char ***argv, char ***env)) \
    X(Perl_sys_term, void, (void))

/* The system's own name of the interpreter library: loaded by the system's
   search when the archive holds no library, and looked for among the
   libraries already in the process. */
#define INTERP_SYSTEM_LIBRARY ZANDREL_LIBPERL_NAME
