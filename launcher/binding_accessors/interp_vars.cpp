// Interpreter variables, value fields and platform initialisation for the
// Windows interpreter library (the accessor binding). The variables are reached only through the
// library's accessor exports (interp_api); the value fields through the
// value layout of that interpreter generation, declared below, since no
// headers of it are used.
#include <stdint.h>
#include <stdio.h>

#include "interp_api.h"
#include "interp_vars.h"

namespace {

/* A value: the head points at the body that holds the fields. */
struct sv_head {
    void *sv_any;       /* the body */
    uint32_t sv_refcnt; /* reference count */
    uint32_t sv_flags;  /* type and flag bits */
};

/* The string-and-integer body; a string body ends after xpv_len. */
struct xpviv_body {
    char *xpv_pv;     /* string buffer */
    uint32_t xpv_cur; /* current string length */
    uint32_t xpv_len; /* allocated buffer length */
    int32_t xiv_iv;   /* integer value */
};

const uint32_t SVF_IOK = 0x00010000; /* public integer */
const uint32_t SVF_POK = 0x00040000; /* public string */
const uint32_t SVP_POK = 0x04000000; /* private string */

static_assert(sizeof(void *) == 4, "the Windows interpreter library is a 32-bit one");
static_assert(sizeof(sv_head) == 12, "value head of the 32-bit interpreter");
static_assert(sizeof(xpviv_body) == 16, "string-and-integer body of the 32-bit interpreter");

sv_head *head(void *sv) { return static_cast<sv_head *>(sv); }
xpviv_body *body(void *sv) { return static_cast<xpviv_body *>(head(sv)->sv_any); }

}  // namespace

void *interp_current_context(void) { return interp_api.Perl_get_context(); }

void ***interp_stack_sp_ptr(void *interp) { return interp_api.Perl_Tstack_sp_ptr(interp); }

void ***interp_stack_base_ptr(void *interp) { return interp_api.Perl_Tstack_base_ptr(interp); }

void ***interp_stack_max_ptr(void *interp) { return interp_api.Perl_Tstack_max_ptr(interp); }

int32_t **interp_markstack_ptr_ptr(void *interp) {
    return interp_api.Perl_Tmarkstack_ptr_ptr(interp);
}

/* The older library exports no accessor for it. */
uint32_t *interp_eval_seq_ptr(void *interp) {
    (void)interp;
    return nullptr;
}

/* The Windows runtime hands the interpreter a copy of the command line, and
   the older library exports no accessor for the area's length. */
void interp_keep_dollar0_in_argv0(void *interp) { (void)interp; }

void *interp_sv_undef(void *interp) { return interp_api.Perl_Isv_undef_ptr(interp); }

/* The setup code of this launcher serves @INC in Perl: the library's table
   here has none of the entry points the native hook needs. */
int interp_offers_hook(void) { return 0; }

void interp_inc_store(void *interp, const char *name, size_t len, int utf8, const char *path) {
    (void)interp;
    (void)name;
    (void)len;
    (void)utf8;
    (void)path;
}

int interp_inc_has(void *interp, const char *name, size_t len, int utf8) {
    (void)interp;
    (void)name;
    (void)len;
    (void)utf8;
    return 0;
}

void *interp_source_handle(void *interp, char *text, size_t len, size_t start) {
    (void)interp;
    (void)text;
    (void)len;
    (void)start;
    return nullptr;
}

void *interp_mortal_ref(void *interp, void *sv) {
    (void)interp;
    (void)sv;
    return nullptr;
}

void *interp_eval_text(void *interp, const char *code) {
    (void)interp;
    (void)code;
    return nullptr;
}

int interp_sv_utf8(void *sv) {
    (void)sv;
    return 0;
}

void interp_inc_put_first(void *interp, void *cv, int keep) {
    (void)interp;
    (void)cv;
    (void)keep;
}

void interp_warnings_on(void *interp) { (void)interp; }

void interp_end_blocks_at_teardown(void *interp) { (void)interp; }

int interp_in_eval(void *interp) {
    (void)interp;
    return 1;
}

void interp_set_string_var(void *interp, const char *name, const char *text) {
    (void)interp;
    (void)name;
    (void)text;
}

const char *interp_sv_string(void *sv, size_t *len) {
    if (!(head(sv)->sv_flags & SVF_POK)) return nullptr;
    *len = body(sv)->xpv_cur;
    return body(sv)->xpv_pv;
}

int interp_sv_integer(void *sv, intptr_t *value) {
    if (!(head(sv)->sv_flags & SVF_IOK)) return 0;
    *value = body(sv)->xiv_iv;
    return 1;
}

char *interp_sv_buffer(void *sv) { return body(sv)->xpv_pv; }

void interp_sv_set_string(void *sv, size_t len) {
    body(sv)->xpv_cur = (uint32_t)len;
    body(sv)->xpv_pv[len] = '\0';
    head(sv)->sv_flags |= SVF_POK | SVP_POK;
}

void interp_platform_init(int *argc, char ***argv, char ***env) {
    (void)env;
    interp_api.Perl_win32_init(argc, argv);
}

void interp_platform_term(void) {}

/* The library's own teardown level stands: it publishes no accessor for it. */
void interp_after_construct(void *interp) { (void)interp; }

/* The library is reached only through its exports and the value layout
   above; it publishes no version or structure size to compare. */
int interp_layout_check(void *library, char *why, size_t size) {
    (void)library;
    if (size) why[0] = '\0';
    return 1;
}

const char *interp_expected_name(void) { return "Perl 5.6"; }

/* The 32-bit library's archives carry no identity entry. */
const char *interp_expected_identity(void) { return nullptr; }
