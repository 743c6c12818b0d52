/* A recording stand-in for the interpreter library, for tests only: no
 * Windows build of the real interpreter exists on the test machine. It is
 * built under the archive's library name (BFS_NAME_LIBRARY) with the 29
 * exports the launcher resolves, and it interprets no Perl. Instead it
 *   - appends one line per call, with the call's arguments, to the file
 *     named by ZANDREL_RECORDING_LOG;
 *   - calls the xs_init hook that perl_parse receives and records every
 *     registration;
 *   - during perl_parse, calls the registered native functions as
 *     ZANDREL_RECORDING_CALLS lists them, through a small argument stack of
 *     its own with the interpreter's calling convention (mark stack,
 *     stack pointer, growth), and records what they leave on the stack;
 *   - returns from perl_parse and perl_run the numbers in
 *     ZANDREL_RECORDING_PARSE and ZANDREL_RECORDING_RUN (0 when unset).
 *
 * ZANDREL_RECORDING_CALLS: steps separated by ';'. A step is a native
 * function's name followed by its arguments, each introduced by '|':
 * "|text" a string value, "|#12" an integer value, "|~" the undefined
 * value. A leading '!' fills the argument stack to its limit first, so the
 * callee has to grow it. "dlreg=ENTRY" does what setup code does for a
 * native module: fetches ENTRY with INC, writes it into the per-process
 * directory from Zandrel::get_temp_dir(1), loads it and registers the
 * handle with Zandrel::dl_reg. "pin=FILE" loads FILE of the per-process
 * directory once more, so that it stays loaded after the launcher's unload.
 *
 * Values use the 5.6 layout: a head of body pointer, reference count and
 * flags; a body of string buffer, current length, buffer length, integer.
 */
#include <windows.h>

#include <setjmp.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bfs_names.h"

#define SVF_IOK 0x00010000u
#define SVF_POK 0x00040000u
#define SVP_IOK 0x01000000u
#define SVP_POK 0x04000000u

typedef struct rec_body {
    char *pv;
    uint32_t cur;
    uint32_t len;
    int32_t iv;
} rec_body;

typedef struct rec_sv {
    rec_body *any;
    uint32_t refcnt;
    uint32_t flags;
} rec_sv;

typedef struct rec_interp rec_interp;
typedef void (*rec_xsub)(rec_interp *, void *);
typedef void (*rec_xs_init)(rec_interp *);

#define REC_MAX_XS 16
typedef struct rec_interp {
    rec_sv sv_undef;    /* the undefined value */
    rec_sv **stack_base;
    rec_sv **stack_sp;
    rec_sv **stack_max;
    int32_t *markstack;
    int32_t *markstack_ptr;
    void *endav;
    void *xpv;
    struct {
        char name[64];
        rec_xsub fn;
    } xs[REC_MAX_XS];
    int xs_count;
    int id; /* names the interpreter in the log: I1, I2, ... */
} rec_interp;

static rec_interp *current;
static int interp_count;
static jmp_buf croak_jmp;
static int croak_armed;
static char croak_text[512];

/* ---- the log ---------------------------------------------------------- */

static void rec_log(const char *fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
static void rec_log(const char *fmt, ...) {
    const char *path = getenv("ZANDREL_RECORDING_LOG");
    if (!path || !*path) return;
    FILE *f = fopen(path, "ab");
    if (!f) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

/* Text with every byte outside printable ASCII as \xHH and the backslash
   doubled. */
static const char *esc(const char *s, size_t n) {
    static char buf[4][2048];
    static int turn;
    char *out = buf[turn++ & 3];
    size_t o = 0;
    if (!s) return "(null)";
    for (size_t i = 0; i < n && o + 5 < sizeof buf[0]; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '\\') {
            out[o++] = '\\';
            out[o++] = '\\';
        } else if (c >= 0x20 && c < 0x7f)
            out[o++] = (char)c;
        else
            o += (size_t)snprintf(out + o, 5, "\\x%02X", c);
    }
    out[o] = '\0';
    return out;
}

static const char *interp_name(const rec_interp *in) {
    static char buf[4][32];
    static int turn;
    char *out = buf[turn++ & 3];
    if (!in) return "null";
    snprintf(out, 32, "I%d", in->id);
    return out;
}

static const char *sv_text(rec_interp *in, const rec_sv *sv) {
    static char buf[4][2200];
    static int turn;
    char *out = buf[turn++ & 3];
    if (!sv) return "null";
    if (sv == &in->sv_undef) return "undef";
    if (sv->flags & SVF_POK)
        snprintf(out, 2200, "pv(%u):%s", (unsigned)sv->any->cur, esc(sv->any->pv, sv->any->cur));
    else if (sv->flags & SVF_IOK)
        snprintf(out, 2200, "iv:%ld", (long)sv->any->iv);
    else
        snprintf(out, 2200, "noval");
    return out;
}

/* ---- values ---------------------------------------------------------- */

static rec_sv *new_sv(uint32_t buflen) {
    rec_sv *sv = (rec_sv *)calloc(1, sizeof *sv);
    sv->any = (rec_body *)calloc(1, sizeof *sv->any);
    sv->refcnt = 1;
    sv->any->pv = (char *)calloc(1, buflen ? buflen : 1);
    sv->any->len = buflen;
    return sv;
}

static rec_sv *new_pv(const char *s, size_t n) {
    rec_sv *sv = new_sv((uint32_t)n + 1);
    memcpy(sv->any->pv, s, n);
    sv->any->pv[n] = '\0';
    sv->any->cur = (uint32_t)n;
    sv->flags = SVF_POK | SVP_POK;
    return sv;
}

static rec_sv *new_iv(long v) {
    rec_sv *sv = new_sv(1);
    sv->any->iv = (int32_t)v;
    sv->flags = SVF_IOK | SVP_IOK;
    return sv;
}

/* ---- exports: interpreter variables ----------------------------------- */

/* Exported through recording_interpreter_double.def, undecorated. */
#define EXPORT

EXPORT void **Perl_Iendav_ptr(rec_interp *in) {
    rec_log("Perl_Iendav_ptr %s", interp_name(in));
    return &in->endav;
}
EXPORT rec_sv *Perl_Isv_undef_ptr(rec_interp *in) { return &in->sv_undef; }
EXPORT void **Perl_TXpv_ptr(rec_interp *in) {
    rec_log("Perl_TXpv_ptr %s", interp_name(in));
    return &in->xpv;
}
EXPORT int32_t **Perl_Tmarkstack_ptr_ptr(rec_interp *in) { return &in->markstack_ptr; }
EXPORT rec_sv ***Perl_Tstack_base_ptr(rec_interp *in) { return &in->stack_base; }
EXPORT rec_sv ***Perl_Tstack_max_ptr(rec_interp *in) { return &in->stack_max; }
EXPORT rec_sv ***Perl_Tstack_sp_ptr(rec_interp *in) { return &in->stack_sp; }

/* ---- exports: calls --------------------------------------------------- */

EXPORT void Perl_croak_nocontext(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(croak_text, sizeof croak_text, fmt, ap);
    va_end(ap);
    rec_log("Perl_croak_nocontext %s", esc(croak_text, strlen(croak_text)));
    if (croak_armed) longjmp(croak_jmp, 1);
    rec_log("croak outside a native call");
    ExitProcess(99);
}

EXPORT rec_interp *Perl_get_context(void) {
    rec_log("Perl_get_context -> %s", interp_name(current));
    return current;
}

EXPORT void *Perl_get_sv(rec_interp *in, const char *name, int create) {
    rec_log("Perl_get_sv %s %s %d", interp_name(in), name, create);
    return NULL;
}

EXPORT void *Perl_gv_fetchpv(rec_interp *in, const char *name, int add, int type) {
    rec_log("Perl_gv_fetchpv %s %s %d %d", interp_name(in), name, add, type);
    return NULL;
}

EXPORT rec_sv *Perl_newSV(rec_interp *in, uint32_t len) {
    rec_log("Perl_newSV %s %u", interp_name(in), (unsigned)len);
    return new_sv(len + 1);
}

EXPORT rec_sv *Perl_newSVpv(rec_interp *in, const char *s, uint32_t len) {
    size_t n = len ? len : strlen(s);
    rec_log("Perl_newSVpv %s %s %u", interp_name(in), esc(s, n), (unsigned)len);
    return new_pv(s, n);
}

EXPORT void *Perl_newXS(rec_interp *in, const char *name, rec_xsub fn, const char *file);

EXPORT void Perl_set_context(rec_interp *in) {
    rec_log("Perl_set_context %s", interp_name(in));
    current = in;
}

EXPORT rec_sv **Perl_stack_grow(rec_interp *in, rec_sv **sp, rec_sv **p, int n) {
    size_t used = (size_t)(sp - in->stack_base);
    size_t cap = (size_t)(in->stack_max - in->stack_base) + 1;
    size_t ncap = cap * 2 + (size_t)n;
    rec_log("Perl_stack_grow %s sp=%u p=%u n=%d", interp_name(in), (unsigned)used,
            (unsigned)(p - in->stack_base), n);
    /* A new block every time, the old one poisoned, so that a caller
       holding on to the old base reads garbage. */
    rec_sv **fresh = (rec_sv **)calloc(ncap, sizeof *fresh);
    memcpy(fresh, in->stack_base, cap * sizeof *fresh);
    memset(in->stack_base, 0xDD, cap * sizeof *fresh);
    free(in->stack_base);
    in->stack_base = fresh;
    in->stack_max = fresh + ncap - 1;
    in->stack_sp = fresh + used;
    return in->stack_sp;
}

EXPORT int Perl_sv_2bool(rec_interp *in, rec_sv *sv) {
    rec_log("Perl_sv_2bool %s %s", interp_name(in), sv_text(in, sv));
    return 0;
}

EXPORT int32_t Perl_sv_2iv(rec_interp *in, rec_sv *sv) {
    int32_t v = 0;
    if (sv != &in->sv_undef && (sv->flags & SVF_POK)) v = (int32_t)strtol(sv->any->pv, NULL, 10);
    rec_log("Perl_sv_2iv %s %s -> %ld", interp_name(in), sv_text(in, sv), (long)v);
    return v;
}

EXPORT rec_sv *Perl_sv_2mortal(rec_interp *in, rec_sv *sv) {
    rec_log("Perl_sv_2mortal %s %s", interp_name(in), sv_text(in, sv));
    return sv;
}

EXPORT char *Perl_sv_2pv(rec_interp *in, rec_sv *sv, uint32_t *len) {
    static char num[32];
    char *r = num;
    if (sv != &in->sv_undef && (sv->flags & SVF_IOK))
        snprintf(num, sizeof num, "%ld", (long)sv->any->iv);
    else
        num[0] = '\0';
    *len = (uint32_t)strlen(r);
    rec_log("Perl_sv_2pv %s %s -> %s", interp_name(in), sv_text(in, sv), esc(r, *len));
    return r;
}

EXPORT void Perl_sv_setiv(rec_interp *in, rec_sv *sv, int32_t v) {
    rec_log("Perl_sv_setiv %s %ld", interp_name(in), (long)v);
    (void)sv;
}

EXPORT int Perl_win32_init(int *argcp, char ***argvp) {
    rec_log("Perl_win32_init argc=%d argv0=%s", *argcp, esc((*argvp)[0], strlen((*argvp)[0])));
    return 0;
}

EXPORT void boot_DynaLoader(rec_interp *in, void *cv) {
    rec_log("boot_DynaLoader %s", interp_name(in));
    (void)cv;
}

EXPORT rec_interp *perl_alloc(void) {
    rec_interp *in = (rec_interp *)calloc(1, sizeof *in);
    in->id = ++interp_count;
    rec_log("perl_alloc -> %s", interp_name(in));
    return in;
}

EXPORT void perl_construct(rec_interp *in) {
    rec_log("perl_construct %s", interp_name(in));
    in->stack_base = (rec_sv **)calloc(4, sizeof(rec_sv *));
    in->stack_base[0] = &in->sv_undef;
    in->stack_sp = in->stack_base;
    in->stack_max = in->stack_base + 3;
    in->markstack = (int32_t *)calloc(16, sizeof(int32_t));
    in->markstack_ptr = in->markstack;
}

EXPORT int perl_destruct(rec_interp *in) {
    rec_log("perl_destruct %s", interp_name(in));
    return 0;
}

EXPORT void perl_free(rec_interp *in) {
    rec_log("perl_free %s", interp_name(in));
    /* The record itself is kept so that later log lines can still name it. */
}

/* ---- registration and native calls ---------------------------------- */

EXPORT void *Perl_newXS(rec_interp *in, const char *name, rec_xsub fn, const char *file) {
    const char *what = fn == (rec_xsub)boot_DynaLoader ? "boot_DynaLoader" : "host";
    rec_log("Perl_newXS %s %s %s %s", interp_name(in), name, what, file);
    if (in->xs_count < REC_MAX_XS) {
        snprintf(in->xs[in->xs_count].name, sizeof in->xs[0].name, "%s", name);
        in->xs[in->xs_count].fn = fn;
        in->xs_count++;
    }
    return NULL;
}

static rec_xsub find_xs(rec_interp *in, const char *name) {
    for (int i = 0; i < in->xs_count; i++)
        if (strcmp(in->xs[i].name, name) == 0) return in->xs[i].fn;
    return NULL;
}

/* Calls a native function the way the interpreter does: mark, arguments,
   stack pointer; then reads back what it left above the mark. Returns the
   number of results (results in *out), or -1 after a croak. */
static int call_xs(rec_interp *in, const char *name, rec_sv **args, int nargs, int fill,
                   rec_sv **out, int max_out) {
    rec_xsub fn = find_xs(in, name);
    if (!fn) {
        rec_log("call %s: not registered", name);
        return -1;
    }
    rec_sv **sp = in->stack_sp;
    if (fill)
        while (sp < in->stack_max) *++sp = &in->sv_undef;
    int32_t *mark_before = in->markstack_ptr;
    int32_t mark = (int32_t)(sp - in->stack_base);
    *++in->markstack_ptr = mark;
    for (int i = 0; i < nargs; i++) {
        if (sp >= in->stack_max) sp = Perl_stack_grow(in, sp, sp, 1);
        *++sp = args[i];
    }
    in->stack_sp = sp;
    croak_armed = 1;
    if (setjmp(croak_jmp)) {
        croak_armed = 0;
        in->markstack_ptr = mark_before;
        in->stack_sp = in->stack_base + mark;
        rec_log("result %s croak %s", name, esc(croak_text, strlen(croak_text)));
        return -1;
    }
    fn(in, NULL);
    croak_armed = 0;
    int n = (int)(in->stack_sp - (in->stack_base + mark));
    char line[1024];
    size_t o = (size_t)snprintf(line, sizeof line, "result %s n=%d", name, n);
    for (int i = 0; i < n && o < sizeof line; i++) {
        rec_sv *v = in->stack_base[mark + 1 + i];
        if (i < max_out) out[i] = v;
        o += (size_t)snprintf(line + o, sizeof line - o, " [%d]=%s", i, sv_text(in, v));
    }
    rec_log("%s", line);
    if (in->markstack_ptr != mark_before) rec_log("result %s left the mark stack unbalanced", name);
    in->stack_sp = in->stack_base + mark; /* the caller's statement ends */
    if (fill) in->stack_sp = in->stack_base;
    return n;
}

static rec_sv *parse_arg(const char *a, size_t n) {
    if (n == 1 && a[0] == '~') return NULL; /* replaced by the undefined value */
    if (n >= 2 && a[0] == '#') return new_iv(strtol(a + 1, NULL, 10));
    return new_pv(a, n);
}

/* One step of ZANDREL_RECORDING_CALLS. */
static void run_step(rec_interp *in, const char *step, size_t len) {
    char buf[512];
    if (len >= sizeof buf) len = sizeof buf - 1;
    memcpy(buf, step, len);
    buf[len] = '\0';
    if (strncmp(buf, "dlreg=", 6) == 0) {
        const char *entry = buf + 6;
        rec_sv *res[1];
        rec_sv *arg = new_pv(entry, strlen(entry));
        if (call_xs(in, "INC", &arg, 1, 0, res, 1) != 1 || !(res[0]->flags & SVF_POK)) return;
        rec_sv *content = res[0];
        rec_sv *mode = new_iv(1);
        if (call_xs(in, "Zandrel::get_temp_dir", &mode, 1, 0, res, 1) != 1) return;
        const char *base = strrchr(entry, '/');
        base = base ? base + 1 : entry;
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s%s", res[0]->any->pv, base);
        FILE *f = fopen(path, "wb");
        if (!f || fwrite(content->any->pv, 1, content->any->cur, f) != content->any->cur) {
            rec_log("dlreg %s: cannot write %s", entry, path);
            if (f) fclose(f);
            return;
        }
        fclose(f);
        HMODULE h = LoadLibraryA(path);
        rec_log("dlreg %s: loaded %s %s", entry, esc(path, strlen(path)), h ? "ok" : "failed");
        if (!h) return;
        rec_sv *harg = new_iv((long)(intptr_t)h);
        call_xs(in, "Zandrel::dl_reg", &harg, 1, 0, res, 1);
        return;
    }
    if (strncmp(buf, "pin=", 4) == 0) {
        /* One more reference on a library in the per-process directory, so
           that unloading the registered handle leaves it in use. */
        rec_sv *res[1];
        rec_sv *mode = new_iv(2);
        if (call_xs(in, "Zandrel::get_temp_dir", &mode, 1, 0, res, 1) != 1) return;
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s%s", res[0]->any->pv, buf + 4);
        rec_log("pin %s %s", esc(path, strlen(path)), LoadLibraryA(path) ? "ok" : "failed");
        return;
    }
    int fill = buf[0] == '!';
    char *name = buf + fill;
    rec_sv *args[8];
    int nargs = 0;
    char *bar = strchr(name, '|');
    if (bar) *bar = '\0';
    while (bar && nargs < 8) {
        char *a = bar + 1;
        bar = strchr(a, '|');
        size_t n = bar ? (size_t)(bar - a) : strlen(a);
        rec_sv *v = parse_arg(a, n);
        args[nargs++] = v ? v : &in->sv_undef;
    }
    rec_log("call %s items=%d%s", name, nargs, fill ? " full-stack" : "");
    rec_sv *res[4];
    call_xs(in, name, args, nargs, fill, res, 4);
}

/* The process environment's variables whose names begin with PERL in any
   letter case, one line each, after the word when. */
static void log_perl_environment(const char *when) {
    char *block = GetEnvironmentStringsA();
    if (!block) return;
    for (char *e = block; *e; e += strlen(e) + 1)
        if (_strnicmp(e, "PERL", 4) == 0) rec_log("%s %s", when, esc(e, strlen(e)));
    FreeEnvironmentStringsA(block);
}

/* The runtime library's environment list at load time, in its order: the
   list main received, before the launcher removes anything. */
static void log_runtime_environment(void) {
    for (char **e = _environ; e && *e; e++)
        if (_strnicmp(*e, "PERL", 4) == 0) rec_log("environ-at-load %s", esc(*e, strlen(*e)));
}

EXPORT int perl_parse(rec_interp *in, rec_xs_init xsi, int argc, char **argv, char **env) {
    rec_log("perl_parse %s argc=%d env=%s", interp_name(in), argc, env ? "given" : "null");
    for (int i = 0; i < argc; i++) rec_log("argv[%d]=%s", i, esc(argv[i], strlen(argv[i])));
    rec_log("argv[%d]=%s", argc, argv[argc] ? "not-null" : "null");
    log_perl_environment("env");
    if (xsi) xsi(in);
    const char *calls = getenv("ZANDREL_RECORDING_CALLS");
    while (calls && *calls) {
        const char *semi = strchr(calls, ';');
        size_t n = semi ? (size_t)(semi - calls) : strlen(calls);
        if (n) run_step(in, calls, n);
        calls = semi ? semi + 1 : calls + n;
    }
    const char *r = getenv("ZANDREL_RECORDING_PARSE");
    int status = r ? atoi(r) : 0;
    rec_log("perl_parse -> %d", status);
    return status;
}

EXPORT int perl_run(rec_interp *in) {
    const char *r = getenv("ZANDREL_RECORDING_RUN");
    int status = r ? atoi(r) : 0;
    rec_log("perl_run %s -> %d", interp_name(in), status);
    return status;
}

BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(inst, path, sizeof path);
        rec_log("attach " BFS_NAME_LIBRARY " %s", esc(path, n < sizeof path ? n : 0));
        log_runtime_environment();
    } else if (reason == DLL_PROCESS_DETACH) {
        rec_log("detach " BFS_NAME_LIBRARY "%s", reserved ? " (process end)" : "");
    }
    return TRUE;
}
