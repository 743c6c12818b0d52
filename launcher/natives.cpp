// The native functions offered to the script (INC, Zandrel::exe,
// Zandrel::get_temp_dir, Zandrel::dl_reg) and their registration. Each one
// takes its interpreter from the library's current context and reaches the
// argument stack only through the interpreter-variable accessors.
#include "natives.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "bfs_names.h"
#include "interp_api.h"
#include "interp_vars.h"
#include "lib_tree.h"
#include "mem_file.h"
#include "perl_mode.h"
#include "platform.h"
#include "provision.h"
#include "settings.h"
#include "temp_file.h"
#include "tempdir.h"

intptr_t dl_handles[DL_HANDLES_MAX];
int dl_count;

/* One native call's view of the argument stack. */
struct xs_frame {
    void *interp; /* the current interpreter */
    int32_t ax;   /* stack index of the first argument, ST(0) */
    int32_t items; /* number of arguments */
};

/* Pops the call's mark and locates its arguments. */
static xs_frame frame_begin(void) {
    xs_frame f;
    f.interp = interp_current_context();
    void **sp = *interp_stack_sp_ptr(f.interp);
    int32_t **markp = interp_markstack_ptr_ptr(f.interp);
    int32_t index = **markp;
    (*markp)--;
    void **mark = *interp_stack_base_ptr(f.interp) + index;
    f.ax = index + 1;
    f.items = (int32_t)(sp - mark);
    return f;
}

/* ST(n): the stack base is read afresh, since the stack may have moved. */
static void **frame_st(const xs_frame &f, int n) {
    return *interp_stack_base_ptr(f.interp) + f.ax + n;
}

/* Room for one more entry above the stack pointer. */
static void frame_extend_one(const xs_frame &f) {
    void **sp = *interp_stack_sp_ptr(f.interp);
    if (*interp_stack_max_ptr(f.interp) - sp < 1) interp_api.Perl_stack_grow(f.interp, sp, sp, 1);
}

/* Leaves n results, stored from ST(0) on. */
static void frame_return(const xs_frame &f, int n) {
    *interp_stack_sp_ptr(f.interp) = *interp_stack_base_ptr(f.interp) + f.ax + n - 1;
}

static intptr_t value_integer(void *interp, void *sv) {
    intptr_t v;
    if (interp_sv_integer(sv, &v)) return v;
    return interp_api.Perl_sv_2iv(interp, sv);
}

/* A new temporary string value holding text. */
static void *mortal_string(void *interp, const char *text) {
    return interp_api.Perl_sv_2mortal(interp, interp_api.Perl_newSVpv(interp, text, 0));
}

/* The string value of sv: its bytes and length (*len). */
static const char *sv_text(void *interp, void *sv, size_t *len) {
    const char *text = interp_sv_string(sv, len);
    return text ? text : interp_api.Perl_sv_2pv(interp, sv, len);
}

/* The string argument n: its bytes and length. */
static const char *frame_string(const xs_frame &f, int n, size_t *len) {
    return sv_text(f.interp, *frame_st(f, n), len);
}

/* Whether the setting variable name is set to a true value. */
static bool setting_on(void *interp, const char *name) {
    void *sv = interp_api.Perl_get_sv(interp, name, 0);
    return sv && interp_api.Perl_sv_2bool(interp, sv);
}

static void xs_inc(void *, void *) {
    xs_frame f = frame_begin();
    if (f.items != 1) interp_api.Perl_croak_nocontext("Usage: lookup(name)");
    size_t len = 0;
    const char *name = frame_string(f, 0, &len);

    bfs_iter it;
    void *result;
    if (!bfs_find(launch_settings.archive, name, len, &it)) {
        result = interp_sv_undef(f.interp);
    } else {
        uint32_t size = bfs_entity_size(&it);
        void *v = interp_api.Perl_newSV(f.interp, size ? size : 1);
        if (bfs_extract(&it, interp_sv_buffer(v))) interp_sv_set_string(v, size);
        result = interp_api.Perl_sv_2mortal(f.interp, v);
    }
    *frame_st(f, 0) = result;
    frame_return(f, 1);
}

static void xs_exe(void *, void *) {
    xs_frame f = frame_begin();
    frame_extend_one(f);
    *frame_st(f, 0) = mortal_string(f.interp, launch_settings.exe_path);
    frame_return(f, 1);
}

static void xs_get_temp_dir(void *, void *) {
    xs_frame f = frame_begin();
    intptr_t mode = 0;
    if (f.items >= 1) mode = value_integer(f.interp, *frame_st(f, 0));
    temp_dir_kind kind = temp_dir_kind_of(mode);
    /* A clean run that took the library from the archive has its
       per-process directory: made now when memory files served instead. */
    if (kind == TEMP_PROCESS_DIR_IF_SET_UP && load_interpreter_deferred_process_dir()) kind = TEMP_PROCESS_DIR;
    const char *path = get_temp_dir(kind, launch_settings.tmpdir);
    if (!path) interp_api.Perl_croak_nocontext("Can't find temp directory");
    frame_extend_one(f);
    *frame_st(f, 0) = mortal_string(f.interp, path);
    frame_return(f, 1);
}

static void xs_perl_link(void *, void *) {
    xs_frame f = frame_begin();
    const char *link = perl_link();
    frame_extend_one(f);
    *frame_st(f, 0) = link ? mortal_string(f.interp, link) : interp_sv_undef(f.interp);
    frame_return(f, 1);
}

/* Zandrel::lib_tree(): the directory of the modules' tree on disk, made
   when missing; undef after the launcher's panic lines. */
static void xs_lib_tree(void *, void *) {
    xs_frame f = frame_begin();
    const char *dir = lib_tree();
    frame_extend_one(f);
    *frame_st(f, 0) = dir ? mortal_string(f.interp, dir) : interp_sv_undef(f.interp);
    frame_return(f, 1);
}

/* Zandrel::eval_seq([N]): the string-eval sequence number, set to N when
   given, so that the setup code's own evals do not shift the numbers the
   program's "(eval N)" messages carry. */
static void xs_eval_seq(void *, void *) {
    xs_frame f = frame_begin();
    uint32_t *seq = interp_eval_seq_ptr(f.interp);
    intptr_t old = seq ? (intptr_t)*seq : -1;
    if (seq && f.items >= 1) *seq = (uint32_t)value_integer(f.interp, *frame_st(f, 0));
    frame_extend_one(f);
    void *v = interp_api.Perl_newSV(f.interp, 0);
    interp_api.Perl_sv_setiv(f.interp, v, old);
    *frame_st(f, 0) = interp_api.Perl_sv_2mortal(f.interp, v);
    frame_return(f, 1);
}

static void xs_dl_reg(void *, void *) {
    xs_frame f = frame_begin();
    if (f.items != 1) interp_api.Perl_croak_nocontext("Usage: dl_reg(handle)");
    intptr_t h = value_integer(f.interp, *frame_st(f, 0));
    if (dl_count < DL_HANDLES_MAX) dl_handles[dl_count++] = h;
    frame_return(f, 0);
}

/* Zandrel::temp_file(entry, subdir, name, mode): the XS loader's extraction
   (temp_file_provide); returns (path to open, path to show), or (undef,
   reason). Offered where the temporary root is kept by descriptor; where it
   is a path (Windows) the setup code extracts by path itself. */
static void xs_temp_file(void *, void *) {
    xs_frame f = frame_begin();
    if (f.items != 4) interp_api.Perl_croak_nocontext("Usage: Zandrel::temp_file(entry, subdir, name, mode)");
    const char *text[3];
    size_t len[3];
    for (int i = 0; i < 3; i++) text[i] = frame_string(f, i, &len[i]);
    temp_file_result r;
    int ok = temp_file_provide(text[0], len[0], text[1], text[2],
                               temp_dir_kind_of(value_integer(f.interp, *frame_st(f, 3))), &r);
    *frame_st(f, 0) = ok ? mortal_string(f.interp, r.open) : interp_sv_undef(f.interp);
    *frame_st(f, 1) = mortal_string(f.interp, r.text);
    frame_return(f, 2);
}

/* Zandrel::temp_file_loaded(path): the loader is done with a path that
   Zandrel::temp_file gave (temp_file_loaded). Returns nothing. */
static void xs_temp_file_loaded(void *, void *) {
    xs_frame f = frame_begin();
    if (f.items != 1) interp_api.Perl_croak_nocontext("Usage: Zandrel::temp_file_loaded(path)");
    size_t len = 0;
    const char *path = frame_string(f, 0, &len);
    if (strlen(path) == len) temp_file_loaded(path);
    frame_return(f, 0);
}

/* Zandrel::temp_file_again(entry, subdir, name, mode, path, reason): after
   the file temp_file gave at path did not load for reason, the same entry
   in the other form when the system refused to map it executable
   (temp_file_again); returns (path to open, path to show), (undef, reason),
   or nothing when the failure is of another kind. */
static void xs_temp_file_again(void *, void *) {
    xs_frame f = frame_begin();
    if (f.items != 6)
        interp_api.Perl_croak_nocontext("Usage: Zandrel::temp_file_again(entry, subdir, name, mode, path, reason)");
    const char *text[6];
    size_t len[6];
    for (int i = 0; i < 6; i++)
        if (i != 3) text[i] = frame_string(f, i, &len[i]);
    temp_file_result r;
    int ok = temp_file_again(text[0], len[0], text[1], text[2],
                             temp_dir_kind_of(value_integer(f.interp, *frame_st(f, 3))), text[4], text[5], &r);
    if (ok < 0) {
        frame_return(f, 0);
        return;
    }
    *frame_st(f, 0) = ok ? mortal_string(f.interp, r.open) : interp_sv_undef(f.interp);
    *frame_st(f, 1) = mortal_string(f.interp, r.text);
    frame_return(f, 2);
}

/* special, then (when directive is set) the line directive
   "#line 1 \"PATH\"", then the contents of the archive entry it, as the
   @INC hook's first value: a handle that perl reads like a file (see
   interp_source_handle), or where the library cannot make one, a reference
   to the text. Null when the entry cannot be extracted. */
static void *module_source(void *interp, const char *special, const char *path, size_t path_len, bool directive,
                           const bfs_iter *it) {
    static const char LINE[] = "#line 1 \"";
    size_t special_len = strlen(special);
    size_t head_len = special_len + (directive ? sizeof LINE - 1 + path_len + 2 : 0);
    uint32_t size = bfs_entity_size(it);
    char *buf = (char *)malloc(head_len + size + 1);
    if (!buf) interp_api.Perl_croak_nocontext("Out of memory in Zandrel::hook");
    memcpy(buf, special, special_len);
    if (directive) {
        char *p = buf + special_len;
        memcpy(p, LINE, sizeof LINE - 1);
        memcpy(p + sizeof LINE - 1, path, path_len);
        memcpy(p + sizeof LINE - 1 + path_len, "\"\n", 2);
    }
    if (!bfs_extract(it, buf + head_len)) {
        free(buf);
        return nullptr;
    }
    if (void *handle = interp_source_handle(interp, buf, head_len + size, head_len)) return handle;
    void *v = interp_api.Perl_sv_2mortal(interp, interp_api.Perl_newSV(interp, head_len + size + 1));
    memcpy(interp_sv_buffer(v), buf, head_len + size);
    free(buf);
    interp_sv_set_string(v, head_len + size);
    return interp_mortal_ref(interp, v);
}

/* The first line of a module that takes over loading: the setup code's
   part it needs, compiled once it has been compiled itself (Pod::Usage's
   only for a program, not for perl's own command line). Empty for every
   other module. */
/* The modules' tree's lib/ directory once the modules are named by their
   files there (Zandrel::name_modules_in); null before. */
static char *modules_named_in;

static const char *module_head(const char *name, size_t len) {
    struct special {
        const char *name;
        const char *head;
        bool program_only;
    };
    static const special table[] = {
        {"lib.pm", "UNITCHECK { Zandrel::part('" BFS_NAME_SETUP_LATE "'); Zandrel::keep_hook_first() }\n", false},
        {"DynaLoader.pm",
         "UNITCHECK { Zandrel::part('" BFS_NAME_SETUP_LATE "'); Zandrel::take_over_bootstrap() }\n", false},
        {"Pod/Usage.pm", "UNITCHECK { Zandrel::part('" BFS_NAME_SETUP_POD "') }\n", true},
    };
    for (const special &s : table)
        if (strlen(s.name) == len && memcmp(s.name, name, len) == 0)
            return s.program_only && perl_mode_active() ? "" : s.head;
    /* %Config names the tree's directories once the modules are named so. */
    static const char CONFIG[] = "Config.pm";
    if (modules_named_in && len == sizeof CONFIG - 1 && memcmp(name, CONFIG, len) == 0)
        return "UNITCHECK { Zandrel::config_names_the_tree() }\n";
    return "";
}

/* The module at name (len bytes, "Foo/Bar.pm") was served from the archive:
   where its XS object goes to a memory file, that file is made ahead
   ("lib/auto/Foo/Bar/Bar.so"), while the module compiles. */
static void xs_object_ahead(const char *name, size_t len) {
    static const char PM[] = ".pm", AUTO[] = "lib/auto/", EXT[] = "." PLAT_DLEXT;
    const size_t pm = sizeof PM - 1;
    if (len <= pm || memcmp(name + len - pm, PM, pm) != 0 || !mem_files_first(launch_settings.clean)) return;
    const size_t stem = len - pm;
    size_t base = 0; /* where the last component starts */
    for (size_t i = 0; i < stem; i++) {
        const char c = name[i];
        if (c == '/')
            base = i + 1;
        else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return; /* not a package's file name */
    }
    char entry[256], file[64];
    int n = snprintf(entry, sizeof entry, "%s%.*s/%.*s%s", AUTO, (int)stem, name, (int)(stem - base), name + base, EXT);
    int f = snprintf(file, sizeof file, "%.*s%s", (int)(stem - base), name + base, EXT);
    if (n > 0 && (size_t)n < sizeof entry && f > 0 && (size_t)f < sizeof file)
        mem_file_ahead(launch_settings.archive, entry, (size_t)n, file);
}

/* The last module name the hook did not find where no eval catches the
   require's die ("Foo/Bar.pm"), with its UTF-8 flag, and the program's
   name as $0 had it when the setup code started: for the line that
   Zandrel::missing_line prints. */
static char *missing_name;
static size_t missing_len;
static int missing_utf8;
static char *program_name;

static void note_missing(const char *name, size_t len, int utf8) {
    char *copy = (char *)malloc(len + 1);
    if (!copy) return;
    memcpy(copy, name, len);
    copy[len] = '\0';
    free(missing_name);
    missing_name = copy;
    missing_len = len;
    missing_utf8 = utf8;
}

/* Zandrel::missing_line(): called by the setup code's END block when the
   program ends with a failure. When the last module the archive lacked
   (outside an eval) is still not in %INC, one line after perl's own
   message says how to rebuild with it. Its module name is "Foo::Bar" for
   "Foo/Bar.pm", or the file name itself when that is no package's name.
   Returns nothing. */
static void xs_missing_line(void *, void *) {
    xs_frame f = frame_begin();
    if (missing_name && !perl_mode_active() && !interp_inc_has(f.interp, missing_name, missing_len, missing_utf8)) {
        static const char PM[] = ".pm";
        const size_t pm = sizeof PM - 1;
        bool is_pm = missing_len > pm && memcmp(missing_name + missing_len - pm, PM, pm) == 0;
        /* "Foo/Bar.pm" as "Foo::Bar": each '/' two characters. */
        char *name = (char *)malloc(2 * missing_len + 1);
        if (name) {
            size_t n = 0;
            bool word = true;
            for (size_t i = 0; i < missing_len - (is_pm ? pm : 0); i++) {
                unsigned char c = (unsigned char)missing_name[i];
                if (is_pm && c == '/') {
                    name[n++] = ':';
                    name[n++] = ':';
                    continue;
                }
                name[n++] = (char)c;
                /* Perl's \w: ASCII letters, digits and '_', and in a UTF-8
                   name the characters beyond ASCII (letters, as names have). */
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == ':' || (c >= 0x80 && missing_utf8)))
                    word = false;
            }
            name[n] = '\0';
            const char *shown = is_pm && !word ? missing_name : name;
            const char *prog = program_name ? program_name : "";
            fprintf(stderr,
                    "%s: this program was built by zandrel without %s; rebuild it with -M %s "
                    "(or with -x to trace a run that loads it)\n",
                    prog, shown, shown);
            fflush(stderr);
            free(name);
        }
    }
    frame_return(f, 0);
}

/* Zandrel::hook(self, name): the @INC hook. Serves "lib/NAME" from the
   archive as a handle on its text that the launcher's own read-only layer
   gives (so that perl reads it as a file, and no PerlIO layer module is
   needed; a reference to the text where that cannot be), with %INC and a line
   directive naming it under the executable's path (the directive only when
   that path holds no quote or line break). XSLoader.pm is the setup code's
   own: its loader goes through the archive. A name not in the archive
   gives nothing, with $! ENOENT as after perl's own search of a directory,
   which a failed require's die turns into its status; outside an eval the
   name is noted for Zandrel::missing_line. */
static void xs_hook(void *, void *) {
    xs_frame f = frame_begin();
    if (f.items != 2) interp_api.Perl_croak_nocontext("Usage: Zandrel::hook(self, name)");
    size_t len = 0;
    const char *name = frame_string(f, 1, &len);
    int utf8 = interp_sv_utf8(*frame_st(f, 1));
    const char *exe = launch_settings.exe_path ? launch_settings.exe_path : "";

    /* The module's path: "EXE/lib/NAME", or "TREE/NAME" once the modules
       are named by their files in the tree; the archive's entry is
       "lib/NAME". */
    static const char LIB[] = "/lib/";
    const char *dir = modules_named_in ? modules_named_in : exe;
    const char *sep = modules_named_in ? "/" : LIB;
    size_t dir_len = strlen(dir), sep_len = strlen(sep);
    size_t path_len = dir_len + sep_len + len;
    char *path = (char *)malloc(path_len + 1 + sizeof LIB + len);
    if (!path) interp_api.Perl_croak_nocontext("Out of memory in Zandrel::hook");
    memcpy(path, dir, dir_len);
    memcpy(path + dir_len, sep, sep_len);
    memcpy(path + dir_len + sep_len, name, len);
    path[path_len] = '\0';
    char *entry = path + path_len + 1;
    memcpy(entry, LIB + 1, sizeof LIB - 2);
    memcpy(entry + sizeof LIB - 2, name, len);
    size_t entry_len = sizeof LIB - 2 + len;
    entry[entry_len] = '\0';

    static const char XSLOADER[] = "XSLoader.pm";
    void *text = nullptr;
    if (len == sizeof XSLOADER - 1 && memcmp(name, XSLOADER, len) == 0) {
        interp_inc_store(f.interp, name, len, utf8, path);
        text = interp_mortal_ref(f.interp,
                                 mortal_string(f.interp, "BEGIN { Zandrel::part('" BFS_NAME_SETUP_LATE "') } 1;\n"));
    } else {
        bfs_iter it;
        if (bfs_find(launch_settings.archive, entry, entry_len, &it)) {
            bool directive = !strpbrk(dir, "\"\n");
            text = module_source(f.interp, module_head(name, len), path, path_len, directive, &it);
            if (text) {
                interp_inc_store(f.interp, name, len, utf8, path);
                xs_object_ahead(name, len);
            }
        }
    }
    if (!text && !interp_in_eval(f.interp)) {
        /* A name the archive lacks, where no eval catches the require's
           die: the setup code's END block adds a line after perl's message
           when the program ends so (and the name was not found later in
           @INC). A probe inside an eval is the program's business. */
        note_missing(entry + sizeof LIB - 2, len, utf8);
    }
    free(path);
    if (!text) {
        errno = ENOENT;
        frame_return(f, 0);
        return;
    }
    *frame_st(f, 0) = text;
    frame_return(f, 1);
}

/* Zandrel::name_modules_in(dir): from now on the hook names the modules it
   serves "DIR/NAME" (in %INC and their line directives) instead of
   "EXE/lib/NAME": the modules' tree's lib/ directory, so that files beside
   a module are found beside its name. Returns nothing. */
static void xs_name_modules_in(void *, void *) {
    xs_frame f = frame_begin();
    if (f.items != 1) interp_api.Perl_croak_nocontext("Usage: Zandrel::name_modules_in(dir)");
    size_t len = 0;
    const char *dir = frame_string(f, 0, &len);
    char *copy = (char *)malloc(len + 1);
    if (!copy) interp_api.Perl_croak_nocontext("Out of memory in Zandrel::name_modules_in");
    memcpy(copy, dir, len);
    copy[len] = '\0';
    free(modules_named_in);
    modules_named_in = copy;
    frame_return(f, 0);
}

/* The parts of the setup code compiled so far in this run. */
static const char *parts_done[8];
static int parts_done_count;

/* Zandrel::part(name): compiles the setup code's part name (an archive
   entry) in package Zandrel, once: later calls return at once. The
   string-eval counter is kept as it was, so that the program's "(eval N)"
   stay as under perl. Returns 1; dies with "zandrel: NAME is missing from
   EXE" or "zandrel: NAME: ERROR". */
static void xs_part(void *, void *) {
    xs_frame f = frame_begin();
    if (f.items != 1) interp_api.Perl_croak_nocontext("Usage: Zandrel::part(name)");
    size_t len = 0;
    const char *name = frame_string(f, 0, &len);
    bool done = false;
    for (int i = 0; i < parts_done_count && !done; i++)
        done = strlen(parts_done[i]) == len && memcmp(parts_done[i], name, len) == 0;
    if (!done) {
        static const char HEAD[] = "package Zandrel; ";
        static const char TAIL[] = "; 1";
        bfs_iter it;
        bool found = bfs_find(launch_settings.archive, name, len, &it);
        uint32_t size = found ? bfs_entity_size(&it) : 0;
        char *code = found ? (char *)malloc(sizeof HEAD - 1 + size + sizeof TAIL) : nullptr;
        if (found && !code) interp_api.Perl_croak_nocontext("Out of memory in Zandrel::part");
        if (code && !bfs_extract(&it, code + sizeof HEAD - 1)) {
            free(code);
            code = nullptr;
        }
        if (!code)
            interp_api.Perl_croak_nocontext("zandrel: %.*s is missing from %s\n", (int)len, name,
                                            launch_settings.exe_path ? launch_settings.exe_path : "");
        memcpy(code, HEAD, sizeof HEAD - 1);
        memcpy(code + sizeof HEAD - 1 + size, TAIL, sizeof TAIL);
        uint32_t *seq = interp_eval_seq_ptr(f.interp);
        uint32_t old = seq ? *seq : 0;
        void *error = interp_eval_text(f.interp, code);
        free(code);
        if (error) {
            size_t error_len = 0;
            const char *text = sv_text(f.interp, error, &error_len);
            interp_api.Perl_croak_nocontext("zandrel: %.*s: %.*s", (int)len, name, (int)error_len, text);
        }
        if (seq) *seq = old;
        if (parts_done_count < (int)(sizeof parts_done / sizeof parts_done[0])) {
            char *copy = (char *)malloc(len + 1);
            if (copy) {
                memcpy(copy, name, len);
                copy[len] = '\0';
                parts_done[parts_done_count++] = copy;
            }
        }
    }
    frame_extend_one(f);
    void *v = interp_api.Perl_newSV(f.interp, 0);
    interp_api.Perl_sv_setiv(f.interp, v, 1);
    *frame_st(f, 0) = interp_api.Perl_sv_2mortal(f.interp, v);
    frame_return(f, 1);
}

/* The code value of Zandrel::hook, set by xs_init. */
static void *hook_cv;

/* Zandrel::start(): what the setup code does at every start, once the
   settings that are on are in place ($Zandrel::keep_inc,
   $Zandrel::warnings; $Zandrel::perl_mode when the executable runs as perl
   for a child of its own). The hook goes first in @INC, alone unless
   perl's own directories are kept or it runs as perl; $^W is set for a #!
   line's -w (not as perl); $^X names the link that starts this executable
   as perl, for the program's children; the string-eval counter goes back to
   0 (the launcher's eval of the setup code was the first: the program's
   own count from 1 as under perl); $! is 0. $Zandrel::exe gets the
   executable's path for the parts. Returns nothing. */
static void xs_start(void *, void *) {
    xs_frame f = frame_begin();
    bool perl_mode = perl_mode_active();
    interp_set_string_var(f.interp, "Zandrel::exe", launch_settings.exe_path ? launch_settings.exe_path : "");
    /* The program's name for Zandrel::missing_line: $0 now, after its last '/'. */
    if (void *zero = interp_api.Perl_get_sv(f.interp, "0", 0)) {
        size_t len = 0;
        const char *text = sv_text(f.interp, zero, &len);
        size_t from = len;
        while (from > 0 && text[from - 1] != '/') from--;
        free(program_name);
        program_name = (char *)malloc(len - from + 1);
        if (program_name) {
            memcpy(program_name, text + from, len - from);
            program_name[len - from] = '\0';
        }
    }
    interp_inc_put_first(f.interp, hook_cv, perl_mode || setting_on(f.interp, "Zandrel::keep_inc"));
    if (!perl_mode && setting_on(f.interp, "Zandrel::warnings")) interp_warnings_on(f.interp);
    /* $^X: the perl link, made now unless the setup code makes it when
       $^X is first read (clean mode). */
    if (!setting_on(f.interp, "Zandrel::lazy_perl")) {
        const char *link = perl_link();
        if (link) interp_set_string_var(f.interp, "\030", link);
    }
    uint32_t *seq = interp_eval_seq_ptr(f.interp);
    if (seq) *seq = 0;
    errno = 0;
    frame_return(f, 0);
}

static const char XS_FILE[] = "zdhost";

void xs_init(void *interp) {
    interp_api.Perl_newXS(interp, "INC", xs_inc, XS_FILE);
    interp_api.Perl_newXS(interp, "Zandrel::exe", xs_exe, XS_FILE);
    interp_api.Perl_newXS(interp, "Zandrel::get_temp_dir", xs_get_temp_dir, XS_FILE);
    interp_api.Perl_newXS(interp, "Zandrel::dl_reg", xs_dl_reg, XS_FILE);
    if (PLAT_HAS_LINKS) {
        interp_api.Perl_newXS(interp, "Zandrel::perl_link", xs_perl_link, XS_FILE);
        interp_api.Perl_newXS(interp, "Zandrel::eval_seq", xs_eval_seq, XS_FILE);
        interp_api.Perl_newXS(interp, "Zandrel::lib_tree", xs_lib_tree, XS_FILE);
    }
    if (interp_offers_hook()) {
        hook_cv = interp_api.Perl_newXS(interp, "Zandrel::hook", xs_hook, XS_FILE);
        interp_api.Perl_newXS(interp, "Zandrel::name_modules_in", xs_name_modules_in, XS_FILE);
        interp_api.Perl_newXS(interp, "Zandrel::missing_line", xs_missing_line, XS_FILE);
        interp_api.Perl_newXS(interp, "Zandrel::part", xs_part, XS_FILE);
        interp_api.Perl_newXS(interp, "Zandrel::start", xs_start, XS_FILE);
    }
    if (plat_dirs_by_descriptor()) {
        interp_api.Perl_newXS(interp, "Zandrel::temp_file", xs_temp_file, XS_FILE);
        interp_api.Perl_newXS(interp, "Zandrel::temp_file_again", xs_temp_file_again, XS_FILE);
        interp_api.Perl_newXS(interp, "Zandrel::temp_file_loaded", xs_temp_file_loaded, XS_FILE);
    }
    interp_api.Perl_newXS(interp, "DynaLoader::boot_DynaLoader", interp_api.boot_DynaLoader, XS_FILE);
    /* For the setup code, before it is compiled: set here, not by code on
       the command line, so that -w finds no name used only once. */
    if (perl_mode_active()) interp_set_string_var(interp, "Zandrel::perl_mode", "1");
}
