// The native functions offered to the script (INC, Zandrel::exe,
// Zandrel::get_temp_dir, Zandrel::dl_reg) and their registration. Each one
// takes its interpreter from the library's current context and reaches the
// argument stack only through the interpreter-variable accessors.
#include "natives.h"

#include "interp_api.h"
#include "interp_vars.h"
#include "lib_tree.h"
#include "perl_mode.h"
#include "platform.h"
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

static void xs_inc(void *, void *) {
    xs_frame f = frame_begin();
    if (f.items != 1) interp_api.Perl_croak_nocontext("Usage: lookup(name)");
    void *arg = *frame_st(f, 0);
    size_t len = 0;
    const char *name = interp_sv_string(arg, &len);
    if (!name) name = interp_api.Perl_sv_2pv(f.interp, arg, &len);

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
    const char *path = get_temp_dir(temp_dir_kind_of(mode), launch_settings.tmpdir);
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
    for (int i = 0; i < 3; i++) {
        void *arg = *frame_st(f, i);
        text[i] = interp_sv_string(arg, &len[i]);
        if (!text[i]) text[i] = interp_api.Perl_sv_2pv(f.interp, arg, &len[i]);
    }
    temp_file_result r;
    int ok = temp_file_provide(text[0], len[0], text[1], text[2],
                               temp_dir_kind_of(value_integer(f.interp, *frame_st(f, 3))), &r);
    *frame_st(f, 0) = ok ? mortal_string(f.interp, r.open) : interp_sv_undef(f.interp);
    *frame_st(f, 1) = mortal_string(f.interp, r.text);
    frame_return(f, 2);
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
    for (int i = 0; i < 6; i++) {
        if (i == 3) continue;
        void *arg = *frame_st(f, i);
        text[i] = interp_sv_string(arg, &len[i]);
        if (!text[i]) text[i] = interp_api.Perl_sv_2pv(f.interp, arg, &len[i]);
    }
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
    if (plat_dirs_by_descriptor()) {
        interp_api.Perl_newXS(interp, "Zandrel::temp_file", xs_temp_file, XS_FILE);
        interp_api.Perl_newXS(interp, "Zandrel::temp_file_again", xs_temp_file_again, XS_FILE);
    }
    interp_api.Perl_newXS(interp, "DynaLoader::boot_DynaLoader", interp_api.boot_DynaLoader, XS_FILE);
}
