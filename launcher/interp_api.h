// The interpreter library's entry points: declared once in a row table,
// from which the pointer record and the resolver are generated. Nothing of
// the library is linked; load_interpreter fills interp_api at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

/* The interpreter's native-function form: (interpreter, code value). */
typedef void (*interp_xsub_fn)(void *interp, void *cv);
/* The registration hook that perl_parse calls with the new interpreter. */
typedef void (*interp_xs_init_fn)(void *interp);

/* The rows that depend on the interpreter generation (INTERP_API_VAR_ROWS,
   INTERP_API_CONTEXT_ROWS, INTERP_API_HOOK_ROWS, INTERP_API_INIT_ROWS) and
   INTERP_SYSTEM_LIBRARY; the build puts the
   directory of the chosen binding on the include path. */
#include "interp_binding_rows.h"

/* X(name, return type, parameter list): one row per entry point, in the
   order in which they are resolved. Interpreters, values and code values
   are opaque pointers here; integers keep the width of the interpreter's
   own types (IV as intptr_t, STRLEN as size_t, I32 as int32_t). */
#define INTERP_API_ROWS(X)                                                              \
    INTERP_API_VAR_ROWS(X)                                                              \
    X(Perl_croak_nocontext, void, (const char *message, ...))                           \
    INTERP_API_CONTEXT_ROWS(X)                                                          \
    X(Perl_get_sv, void *, (void *interp, const char *name, int32_t flags))             \
    X(Perl_gv_fetchpv, void *, (void *interp, const char *name, int32_t add, int type)) \
    X(Perl_newSV, void *, (void *interp, size_t len))                                   \
    X(Perl_newSVpv, void *, (void *interp, const char *text, size_t len))               \
    X(Perl_newXS, void *, (void *interp, const char *name, interp_xsub_fn fn, const char *file)) \
    X(Perl_set_context, void, (void *interp))                                           \
    X(Perl_stack_grow, void **, (void *interp, void **sp, void **p, ptrdiff_t n))       \
    X(Perl_sv_2bool, bool, (void *interp, void *sv))                                    \
    X(Perl_sv_2iv, intptr_t, (void *interp, void *sv))                                  \
    X(Perl_sv_2mortal, void *, (void *interp, void *sv))                                \
    X(Perl_sv_2pv, char *, (void *interp, void *sv, size_t *len))                       \
    X(Perl_sv_setiv, void, (void *interp, void *sv, intptr_t value))                    \
    INTERP_API_HOOK_ROWS(X)                                                             \
    INTERP_API_INIT_ROWS(X)                                                             \
    X(boot_DynaLoader, void, (void *interp, void *cv))                                  \
    X(perl_alloc, void *, (void))                                                       \
    X(perl_construct, void, (void *interp))                                             \
    X(perl_destruct, int, (void *interp))                                               \
    X(perl_free, void, (void *interp))                                                  \
    X(perl_parse, int, (void *interp, interp_xs_init_fn xs_init, int argc, char **argv, char **env)) \
    X(perl_run, int, (void *interp))

/* The resolved entry points; all null until resolve_interp_api succeeds,
   and valid while the library stays loaded. Written once by
   load_interpreter, then read by the host and the native functions. */
struct interp_api_t {
#define INTERP_API_FIELD(name, ret, params) ret(*name) params;
    INTERP_API_ROWS(INTERP_API_FIELD)
#undef INTERP_API_FIELD
};
extern interp_api_t interp_api;

/* Number of rows in the table. */
int interp_api_count(void);

/* Looks every row up in library, in table order, into interp_api. 1 when all
   were found; 0 at the first missing one, with interp_api cleared again (all
   or none) and that name kept for interp_api_missing(). */
int resolve_interp_api(void *library);

/* The name that made the last resolve_interp_api fail, or null. */
const char *interp_api_missing(void);
