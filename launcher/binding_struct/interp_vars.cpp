// Interpreter variables, value fields and platform initialisation for the
// configured threaded perl (the structure binding), through the interpreter's own
// headers. Every access is a plain structure or field access on the
// interpreter passed in (no implicit context), so nothing here links against
// the library; the only calls into it go through interp_api.
#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <perl.h>

#include <stdio.h>
#include <string.h>

#include "interp_api.h"
#include "platform.h"
#include "interp_vars.h"
#include "zandrel_perl_build.h"

static_assert(sizeof(IV) == sizeof(intptr_t), "IV must match the table's integer");
static_assert(sizeof(STRLEN) == sizeof(size_t), "STRLEN must match the table's length");
static_assert(sizeof(I32) == sizeof(int32_t), "I32 must match the mark stack");
static_assert(sizeof(SSize_t) == sizeof(ptrdiff_t), "SSize_t must match stack_grow's count");

static PerlInterpreter *as_interp(void *interp) { return (PerlInterpreter *)interp; }

/* How the library tells its current interpreter: its function, or (where
   that became inline) its thread-local variable, whose address the loader
   gives for this thread. Set by interp_layout_check. */
static void *(*get_context_fn)(void);
static void **current_context_var;

void *interp_current_context(void) {
    if (get_context_fn) return get_context_fn();
    return current_context_var ? *current_context_var : nullptr;
}

void ***interp_stack_sp_ptr(void *interp) {
    PerlInterpreter *my_perl = as_interp(interp);
    return (void ***)&PL_stack_sp;
}

void ***interp_stack_base_ptr(void *interp) {
    PerlInterpreter *my_perl = as_interp(interp);
    return (void ***)&PL_stack_base;
}

void ***interp_stack_max_ptr(void *interp) {
    PerlInterpreter *my_perl = as_interp(interp);
    return (void ***)&PL_stack_max;
}

int32_t **interp_markstack_ptr_ptr(void *interp) {
    PerlInterpreter *my_perl = as_interp(interp);
    return (int32_t **)&PL_markstack_ptr;
}

uint32_t *interp_eval_seq_ptr(void *interp) {
    PerlInterpreter *my_perl = as_interp(interp);
    static_assert(sizeof(PL_evalseq) == sizeof(uint32_t), "the eval sequence is a U32");
    return (uint32_t *)&PL_evalseq;
}

void interp_keep_dollar0_in_argv0(void *interp) {
    PerlInterpreter *my_perl = as_interp(interp);
    if (PL_origargc < 1 || !PL_origargv || !PL_origargv[0]) return;
    size_t own = strlen(PL_origargv[0]) + 1;
    if (PL_origalen > own) PL_origalen = (U32)own;
}

void *interp_sv_undef(void *interp) {
    PerlInterpreter *my_perl = as_interp(interp);
    return &PL_sv_undef;
}

const char *interp_sv_string(void *p, size_t *len) {
    SV *sv = (SV *)p;
    if (!SvPOK_nog(sv)) return nullptr;
    *len = ((XPV *)SvANY(sv))->xpv_cur;
    return sv->sv_u.svu_pv;
}

int interp_sv_integer(void *p, intptr_t *value) {
    SV *sv = (SV *)p;
    if (!SvIOK_nog(sv)) return 0;
    *value = ((XPVIV *)SvANY(sv))->xiv_iv;
    return 1;
}

char *interp_sv_buffer(void *p) { return ((SV *)p)->sv_u.svu_pv; }

void interp_sv_set_string(void *p, size_t len) {
    SV *sv = (SV *)p;
    ((XPV *)SvANY(sv))->xpv_cur = len;
    sv->sv_u.svu_pv[len] = '\0';
    SvFLAGS(sv) |= (SVf_POK | SVp_POK);
}

int interp_offers_hook(void) { return 1; }

void interp_inc_store(void *interp, const char *name, size_t len, int utf8, const char *path) {
    PerlInterpreter *my_perl = as_interp(interp);
    HV *inc = GvHV(PL_incgv);
    if (!inc || len > (size_t)I32_MAX) return;
    void *value = interp_api.Perl_newSVpv(interp, path, 0);
    interp_api.Perl_hv_common_key_len(interp, inc, name, utf8 ? -(I32)len : (I32)len,
                                      HV_FETCH_ISSTORE | HV_FETCH_JUST_SV, value, 0);
}

int interp_in_eval(void *interp) {
    PerlInterpreter *my_perl = as_interp(interp);
    /* The program's evals (blocks and strings) go back to an op of its
       own; a require's eval, and the eval that BEGIN blocks run in (a call
       from C, whose return is no op), do not catch for the program. */
    for (PERL_SI *si = PL_curstackinfo; si; si = si->si_prev)
        for (I32 i = si->si_cxix; i >= 0; --i) {
            const PERL_CONTEXT *cx = &si->si_cxstack[i];
            if (CxTYPE(cx) == CXt_EVAL && CxOLD_OP_TYPE(cx) != OP_REQUIRE && cx->blk_eval.retop) return 1;
        }
    return 0;
}

void *interp_mortal_ref(void *interp, void *sv) {
    return interp_api.Perl_sv_2mortal(interp, interp_api.Perl_newRV(interp, sv));
}

void *interp_eval_text(void *interp, const char *code) {
    PerlInterpreter *my_perl = as_interp(interp);
    U8 warn = PL_dowarn;
    if (!(PL_dowarn & G_WARN_ALL_MASK)) PL_dowarn &= (U8)~G_WARN_ON;
    interp_api.Perl_eval_pv(interp, code, 0);
    PL_dowarn = warn;
    SV *error = GvSV(PL_errgv);
    return error && interp_api.Perl_sv_2bool(interp, error) ? error : nullptr;
}

int interp_sv_utf8(void *sv) { return SvUTF8((SV *)sv) ? 1 : 0; }

void interp_inc_put_first(void *interp, void *cv, int keep) {
    PerlInterpreter *my_perl = as_interp(interp);
    AV *inc = GvAV(PL_incgv);
    if (!inc) return; /* perl makes @INC before anything is compiled */
    if (!keep) interp_api.Perl_av_clear(interp, inc);
    interp_api.Perl_av_unshift(interp, inc, 1);
    interp_api.Perl_av_store(interp, inc, 0, interp_api.Perl_newRV(interp, cv));
}

void interp_warnings_on(void *interp) {
    PerlInterpreter *my_perl = as_interp(interp);
    if (!(PL_dowarn & G_WARN_ALL_MASK)) PL_dowarn |= G_WARN_ON;
}

void interp_set_string_var(void *interp, const char *name, const char *text) {
    interp_api.Perl_sv_setpv(interp, interp_api.Perl_get_sv(interp, name, GV_ADD | GV_ADDMULTI), text);
}

void interp_platform_init(int *argc, char ***argv, char ***env) {
    interp_api.Perl_sys_init3(argc, argv, env);
}

void interp_platform_term(void) { interp_api.Perl_sys_term(); }

void interp_after_construct(void *interp) { ((PerlInterpreter *)interp)->Iperl_destruct_level = 0; }

void interp_end_blocks_at_teardown(void *interp) {
    ((PerlInterpreter *)interp)->Iexit_flags |= PERL_EXIT_DESTRUCT_END;
}

/* The library publishes its version and the size of its interpreter
   structure as read-only data, so that a program embedding it can tell a
   library of another build before it creates an interpreter. */
int interp_layout_check(void *library, char *why, size_t size) {
    const U8 *revision = (const U8 *)plat_lib_symbol(library, "PL_revision");
    const U8 *version = (const U8 *)plat_lib_symbol(library, "PL_version");
    const U16 *interp_size = (const U16 *)plat_lib_symbol(library, "PL_interp_size");
    if (!revision || !version || !interp_size) {
        snprintf(why, size, "it does not tell its version and interpreter size");
        return 0;
    }
    get_context_fn = reinterpret_cast<void *(*)(void)>(plat_lib_symbol(library, "Perl_get_context"));
    current_context_var = get_context_fn ? nullptr : (void **)plat_lib_symbol(library, "PL_current_context");
    if (!get_context_fn && !current_context_var) {
        snprintf(why, size, "it exports neither Perl_get_context nor PL_current_context");
        return 0;
    }
    if (*revision != PERL_REVISION || *version != PERL_VERSION ||
        *interp_size != sizeof(PerlInterpreter)) {
        snprintf(why, size,
                 "it is Perl %u.%u with a %u-byte interpreter; expected Perl %d.%d with %u bytes",
                 (unsigned)*revision, (unsigned)*version, (unsigned)*interp_size,
                 PERL_REVISION, PERL_VERSION, (unsigned)sizeof(PerlInterpreter));
        return 0;
    }
    return 1;
}

const char *interp_expected_name(void) {
    return "Perl " STRINGIFY(PERL_REVISION) "." STRINGIFY(PERL_VERSION);
}

const char *interp_expected_identity(void) { return ZANDREL_PERL_VERSION " " ZANDREL_PERL_ARCHNAME; }
