// Interpreter variables, value fields and platform initialisation for the
// configured threaded perl (the structure binding), through the interpreter's own
// headers. Every access is a plain structure or field access on the
// interpreter passed in (no implicit context), so nothing here links against
// the library; the only calls into it go through interp_api.
#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <perl.h>
#include <perliol.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "interp_api.h"
#include "platform.h"
#include "interp_vars.h"
#include "zandrel_perl_build.h"

// The entry-point table and the functions below use plain C types in place of perl's own; these
// checks make the casts between them hold.
static_assert(sizeof(IV) == sizeof(intptr_t), "IV must match the table's integer");
static_assert(sizeof(STRLEN) == sizeof(size_t), "STRLEN must match the table's length");
static_assert(sizeof(I32) == sizeof(int32_t), "I32 must match the mark stack");
static_assert(sizeof(SSize_t) == sizeof(ptrdiff_t), "SSize_t must match stack_grow's count");

// Callers keep the result in a local named my_perl because perl's PL_ macros expand to fields of a
// variable of that name.
static PerlInterpreter *as_interp(void *interp) { return (PerlInterpreter *)interp; }

/* How the library tells its current interpreter: its function, or (where
   that became inline) its thread-local variable, whose address the loader
   gives for this thread. Set by interp_layout_check. */
static void *(*get_context_fn)(void);
// At most one of the two is set. This address belongs to the thread that ran interp_layout_check,
// so it tells nothing about another thread's interpreter.
static void **current_context_var;

// Gives null until interp_layout_check has found one of the two sources.
void *interp_current_context(void) {
    if (get_context_fn) return get_context_fn();
    return current_context_var ? *current_context_var : nullptr;
}

// Hands out the field's address, not its value: perl may move the stack when it grows, and the
// field then changes while its address stays.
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

// Marks are 32-bit offsets from the stack base, not pointers, so they survive a move of the stack.
int32_t **interp_markstack_ptr_ptr(void *interp) {
    PerlInterpreter *my_perl = as_interp(interp);
    return (int32_t **)&PL_markstack_ptr;
}

// This is the counter behind the numbers in perl's "(eval N)" names.
uint32_t *interp_eval_seq_ptr(void *interp) {
    PerlInterpreter *my_perl = as_interp(interp);
    static_assert(sizeof(PL_evalseq) == sizeof(uint32_t), "the eval sequence is a U32");
    return (uint32_t *)&PL_evalseq;
}

// perl writes an assigned $0 over the original argument area, up to PL_origalen bytes. Capping
// that at argv[0] and its terminator spares the arguments and environment behind it: for "abc",
// 120 becomes 4, and a smaller value stays. Without a recorded command line nothing happens.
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

// Nothing is converted: a value without a string, or one with get magic, gives null and leaves
// *len unset. The returned buffer still belongs to the value.
const char *interp_sv_string(void *p, size_t *len) {
    SV *sv = (SV *)p;
    if (!SvPOK_nog(sv)) return nullptr;
    *len = ((XPV *)SvANY(sv))->xpv_cur;
    return sv->sv_u.svu_pv;
}

// A string such as "42" that was never used as a number is refused, as is a value with get magic.
int interp_sv_integer(void *p, intptr_t *value) {
    SV *sv = (SV *)p;
    if (!SvIOK_nog(sv)) return 0;
    *value = ((XPVIV *)SvANY(sv))->xiv_iv;
    return 1;
}

char *interp_sv_buffer(void *p) { return ((SV *)p)->sv_u.svu_pv; }

// The buffer must already have room for len + 1 bytes, as nothing grows here. Setting the flags
// last turns bytes written through interp_sv_buffer into a valid string.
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
    // The key length is passed as an I32 whose sign carries the encoding, so a longer name cannot
    // be expressed.
    if (!inc || len > (size_t)I32_MAX) return;
    void *value = interp_api.Perl_newSVpv(interp, path, 0);
    // A negative length marks a UTF-8 key: 7 such bytes pass -7. The hash takes over the new
    // value's only reference, so it is not released here.
    interp_api.Perl_hv_common_key_len(interp, inc, name, utf8 ? -(I32)len : (I32)len,
                                      HV_FETCH_ISSTORE | HV_FETCH_JUST_SV, value, 0);
}

int interp_inc_has(void *interp, const char *name, size_t len, int utf8) {
    PerlInterpreter *my_perl = as_interp(interp);
    HV *inc = GvHV(PL_incgv);
    if (!inc || len > (size_t)I32_MAX) return 0;
    return interp_api.Perl_hv_common_key_len(interp, inc, name, utf8 ? -(I32)len : (I32)len, HV_FETCH_ISEXISTS,
                                             nullptr, 0) != nullptr;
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

/* ---- source handles: a read-only layer over a buffer ------------------

   A module's source reaches perl as a glob from the @INC hook whose handle
   is this layer: perl's lexer then reads it as it reads a file, through
   the buffer it is shown (the layer is its own buffer), instead of through
   a filter called once a line. The layer owns its text; positions that
   the program sees (tell, seek on a module's DATA handle) count from
   start, where the module's own bytes begin after the launcher's head. */

struct source_layer {
    struct _PerlIO base;
    char *text;
    size_t len, pos, start;
};

/* What the layer needs from the library besides the table's rows: all or
   none, looked up when the first module is served (a program that loads
   none never pays for it), in the library interp_layout_check saw. */
static void *source_library;
static int source_resolved; /* 1 once the look-up below is done (atomic) */
static PerlIO *(*source_allocate)(pTHX);
static PerlIO *(*source_push)(pTHX_ PerlIO *, PERLIO_FUNCS_DECL(*), const char *, SV *);
static void (*source_gv_init)(pTHX_ GV *, HV *, const char *, STRLEN, U32);
static GV *(*source_gv_add_by_type)(pTHX_ GV *, svtype);

static source_layer *source_of(PerlIO *f) { return (source_layer *)*f; }

static IV source_pushed(pTHX_ PerlIO *f, const char *, SV *, PerlIO_funcs *) {
    PerlIOBase(f)->flags |= PERLIO_F_CANREAD | PERLIO_F_FASTGETS | PERLIO_F_OPEN;
    return 0;
}

static IV source_popped(pTHX_ PerlIO *f) {
    source_layer *s = source_of(f);
    free(s->text);
    s->text = nullptr;
    s->len = s->pos = 0;
    return 0;
}

static IV source_no_fileno(pTHX_ PerlIO *) { return -1; }

static SSize_t source_read(pTHX_ PerlIO *f, void *buf, Size_t count) {
    source_layer *s = source_of(f);
    size_t left = s->pos < s->len ? s->len - s->pos : 0;
    if (count > left) count = left;
    if (count == 0) {
        PerlIOBase(f)->flags |= PERLIO_F_EOF;
        return 0;
    }
    memcpy(buf, s->text + s->pos, count);
    s->pos += count;
    return (SSize_t)count;
}

/* Only what was just read goes back (perl's own look-ahead). */
static SSize_t source_unread(pTHX_ PerlIO *f, const void *buf, Size_t count) {
    source_layer *s = source_of(f);
    if (count > s->pos || memcmp(s->text + s->pos - count, buf, count) != 0) return 0;
    s->pos -= count;
    PerlIOBase(f)->flags &= ~PERLIO_F_EOF;
    return (SSize_t)count;
}

static SSize_t source_write(pTHX_ PerlIO *f, const void *, Size_t) {
    PerlIOBase(f)->flags |= PERLIO_F_ERROR;
    errno = EBADF;
    return -1;
}

static IV source_seek(pTHX_ PerlIO *f, Off_t offset, int whence) {
    source_layer *s = source_of(f);
    Off_t from = whence == SEEK_SET ? 0
                 : whence == SEEK_CUR ? (Off_t)(s->pos - s->start)
                 : whence == SEEK_END ? (Off_t)(s->len - s->start)
                                      : -1;
    if (from < 0 || (offset < 0 && -offset > from)) {
        errno = EINVAL;
        return -1;
    }
    s->pos = s->start + (size_t)(from + offset);
    PerlIOBase(f)->flags &= ~PERLIO_F_EOF;
    return 0;
}

static Off_t source_tell(pTHX_ PerlIO *f) {
    source_layer *s = source_of(f);
    return s->pos >= s->start ? (Off_t)(s->pos - s->start) : 0;
}

static IV source_nothing(pTHX_ PerlIO *) { return 0; }

static IV source_fill(pTHX_ PerlIO *f) {
    PerlIOBase(f)->flags |= PERLIO_F_EOF;
    return -1;
}

static IV source_eof(pTHX_ PerlIO *f) {
    source_layer *s = source_of(f);
    return s->pos >= s->len;
}

static IV source_error(pTHX_ PerlIO *f) { return (PerlIOBase(f)->flags & PERLIO_F_ERROR) ? 1 : 0; }

static void source_clearerr(pTHX_ PerlIO *f) { PerlIOBase(f)->flags &= ~(PERLIO_F_ERROR | PERLIO_F_EOF); }

static STDCHAR *source_base(pTHX_ PerlIO *f) { return (STDCHAR *)source_of(f)->text; }

static Size_t source_bufsiz(pTHX_ PerlIO *f) { return source_of(f)->len; }

static STDCHAR *source_ptr(pTHX_ PerlIO *f) {
    source_layer *s = source_of(f);
    return (STDCHAR *)s->text + (s->pos < s->len ? s->pos : s->len);
}

static SSize_t source_cnt(pTHX_ PerlIO *f) {
    source_layer *s = source_of(f);
    return s->pos < s->len ? (SSize_t)(s->len - s->pos) : 0;
}

static void source_set_ptrcnt(pTHX_ PerlIO *f, STDCHAR *ptr, SSize_t) {
    source_layer *s = source_of(f);
    s->pos = (size_t)((char *)ptr - s->text);
}

static PerlIO *source_dup(pTHX_ PerlIO *f, PerlIO *o, CLONE_PARAMS *, int);

static const PerlIO_funcs *source_funcs(void) {
    static PerlIO_funcs t;
    if (!t.fsize) {
        t.name = "zandrel";
        t.size = sizeof(source_layer);
        t.kind = PERLIO_K_BUFFERED | PERLIO_K_RAW;
        t.Pushed = source_pushed;
        t.Popped = source_popped;
        t.Fileno = source_no_fileno;
        t.Dup = source_dup;
        t.Read = source_read;
        t.Unread = source_unread;
        t.Write = source_write;
        t.Seek = source_seek;
        t.Tell = source_tell;
        t.Close = source_nothing;
        t.Flush = source_nothing;
        t.Fill = source_fill;
        t.Eof = source_eof;
        t.Error = source_error;
        t.Clearerr = source_clearerr;
        t.Get_base = source_base;
        t.Get_bufsiz = source_bufsiz;
        t.Get_ptr = source_ptr;
        t.Get_cnt = source_cnt;
        t.Set_ptrcnt = source_set_ptrcnt;
        t.fsize = sizeof t;
    }
    return &t;
}

/* A thread's copy of a handle (a module's DATA when the program starts a
   thread): its own copy of the text, at the same place. */
static PerlIO *source_dup(pTHX_ PerlIO *f, PerlIO *o, CLONE_PARAMS *, int) {
    source_layer *from = source_of(o);
    char *copy = (char *)malloc(from->len ? from->len : 1);
    if (!copy) return nullptr;
    memcpy(copy, from->text, from->len);
    f = source_push(aTHX_ f, source_funcs(), "r", nullptr);
    if (!f) {
        free(copy);
        return nullptr;
    }
    source_layer *to = source_of(f);
    to->text = copy;
    to->len = from->len;
    to->pos = from->pos;
    to->start = from->start;
    return f;
}

static void source_resolve(void *library) {
    source_allocate = reinterpret_cast<PerlIO *(*)(pTHX)>(plat_lib_symbol(library, "PerlIO_allocate"));
    source_push = reinterpret_cast<PerlIO *(*)(pTHX_ PerlIO *, PERLIO_FUNCS_DECL(*), const char *, SV *)>(
        plat_lib_symbol(library, "PerlIO_push"));
    source_gv_init = reinterpret_cast<void (*)(pTHX_ GV *, HV *, const char *, STRLEN, U32)>(
        plat_lib_symbol(library, "Perl_gv_init_pvn"));
    source_gv_add_by_type =
        reinterpret_cast<GV *(*)(pTHX_ GV *, svtype)>(plat_lib_symbol(library, "Perl_gv_add_by_type"));
    if (!source_allocate || !source_push || !source_gv_init || !source_gv_add_by_type)
        source_allocate = nullptr;
    __atomic_store_n(&source_resolved, 1, __ATOMIC_RELEASE);
}

void *interp_source_handle(void *interp, char *text, size_t len, size_t start) {
    PerlInterpreter *my_perl = as_interp(interp);
    if (!__atomic_load_n(&source_resolved, __ATOMIC_ACQUIRE)) source_resolve(source_library);
    if (!source_allocate || start > len) return nullptr;
    PerlIO *f = source_allocate(aTHX);
    if (!f) return nullptr;
    f = source_push(aTHX_ f, source_funcs(), "r", nullptr);
    if (!f) return nullptr;
    source_layer *s = source_of(f);
    s->text = text;
    s->len = len;
    s->pos = 0;
    s->start = start;
    /* An anonymous glob, as open(my $fh, ...) makes: in no symbol table. */
    static const char NAME[] = "__ANONIO__";
    GV *gv = (GV *)interp_api.Perl_newSV(interp, 0);
    source_gv_init(aTHX_ gv, PL_defstash, NAME, sizeof NAME - 1, 0);
    IO *io = GvIOp(gv) ? GvIOp(gv) : GvIOp(source_gv_add_by_type(aTHX_ gv, SVt_PVIO));
    IoIFP(io) = f;
    IoTYPE(io) = IoTYPE_RDONLY;
    return interp_mortal_ref(interp, gv);
}

// newRV raises the count of sv, so the caller keeps its own reference; the mortal one goes when
// perl next frees its temporaries.
void *interp_mortal_ref(void *interp, void *sv) {
    return interp_api.Perl_sv_2mortal(interp, interp_api.Perl_newRV(interp, sv));
}

// Returns null on success, else the value of $@ itself, which a later eval overwrites. The result
// of the code is dropped.
void *interp_eval_text(void *interp, const char *code) {
    PerlInterpreter *my_perl = as_interp(interp);
    U8 warn = PL_dowarn;
    // Silences $^W for this eval unless -W or -X decides for the whole run. The saved byte is put
    // back afterwards, which also undoes a change the code made to it.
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
    // Unshift opens an empty slot 0 and the store fills it, so (a, b) becomes (ref, a, b), or just
    // (ref) without keep. The array owns the new reference.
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

// Must come after perl_construct, which sets the level to 1 in threaded builds. At 0, perl skips
// the full teardown and leaves memory to the end of the process.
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
    source_library = library;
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
