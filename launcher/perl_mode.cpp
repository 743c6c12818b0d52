// The executable as perl for its own children.
//
// A start runs as perl only through the very link that perl_link makes:
// argv[0] must be "<parent>/<root name>/<dir>/perl" with no empty, "." or
// ".." component, <dir> the one this executable names its link directory
// ("perl-<MD5 of its path>", or in clean mode a per-process directory);
// the root there must pass the temporary root's checks, and <dir> (a real
// directory of this user that no one else may write) and the link in it (a
// link of this user that points at this executable) are checked through
// the root's descriptor. The root is taken from argv[0], not from the
// environment, so that a program that changes TMPDIR before it starts $^X
// still starts perl; that root then serves the perl run too.
#include "perl_mode.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bfs_md5.h"
#include "bfs_names.h"
#include "clean_guard.h"
#include "platform.h"
#include "settings.h"
#include "tempdir.h"

namespace {

const char LINK_NAME[] = "perl";
const char LINK_DIR_PREFIX[] = "perl-";

/* Set once decide_start has chosen START_PERL. */
bool as_perl = false;

/* The PERL5DB assignment of a perl start (built by decide_start). */
char *debugger_env = nullptr;

/* The running executable's own path (what the link points at). */
const char *running_file(void) {
    static char path[PLAT_PATH_MAX];
    if (!path[0]) plat_module_file_name(path, sizeof path);
    return path[0] ? path : nullptr;
}

/* Whether the link at path points at target. */
bool points_at(const char *path, const char *target) {
    char got[PLAT_PATH_MAX];
    return plat_readlink(path, got, sizeof got) >= 0 && strcmp(got, target) == 0;
}

/* Makes path a link to target: made under a temporary name beside it and
   renamed into place, so that a stale link is replaced at once and
   concurrent starts each put the same link there. 0 or -1. */
int place_link(const char *path, const char *target) {
    char temp[PLAT_PATH_MAX];
    if (snprintf(temp, sizeof temp, "%s.%d.tmp", path, plat_getpid()) >= (int)sizeof temp) return -1;
    plat_unlink(temp);
    if (plat_symlink(target, temp) != 0) return -1;
    if (rename(temp, path) != 0) {
        plat_unlink(temp);
        return -1;
    }
    return 0;
}

/* "perl-<MD5 of target>", the link directory's name outside clean mode. */
void shared_link_dir(const char *target, char out[sizeof LINK_DIR_PREFIX + BFS_MD5_HEX_LEN]) {
    char sum[BFS_MD5_HEX_LEN + 1];
    bfs_md5_hex(target, strlen(target), sum);
    snprintf(out, sizeof LINK_DIR_PREFIX + BFS_MD5_HEX_LEN, "%s%s", LINK_DIR_PREFIX, sum);
}

/* Whether path holds an empty, "." or ".." component. */
bool has_dot_or_empty_component(const char *path) {
    const char *p = path;
    while (*p) {
        const char *end = strchr(p, PLAT_SEP);
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if ((n == 0 && p != path) || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

/* Whether the link at argv0 is this executable's own perl link (see the
   opening comment). On success *parent_len is the length of the root's
   parent (with its separator) at the start of argv0. */
bool is_own_link(const char *argv0, const char *target, size_t *parent_len) {
    const char *base = strrchr(argv0, PLAT_SEP);
    if (!base || strcmp(base + 1, LINK_NAME) != 0) return false;
    /* The cheap test first: nothing below is looked at for other names. */
    if (!points_at(argv0, target)) return false;
    if (!plat_path_is_absolute(argv0) || has_dot_or_empty_component(argv0)) return false;

    /* <parent>/<root name>/<dir>/perl */
    const char *dir_sep = base;
    const char *root_sep = dir_sep;
    while (root_sep > argv0 && root_sep[-1] != PLAT_SEP) --root_sep;
    if (root_sep == argv0) return false;
    --root_sep; /* the separator before <dir> */
    const char *parent_end = root_sep;
    while (parent_end > argv0 && parent_end[-1] != PLAT_SEP) --parent_end;
    if (parent_end == argv0) return false;

    char dir[64];
    size_t dir_len = (size_t)(dir_sep - root_sep - 1);
    if (dir_len == 0 || dir_len >= sizeof dir) return false;
    memcpy(dir, root_sep + 1, dir_len);
    dir[dir_len] = '\0';
    if (launch_settings.clean) {
        if (!clean_guard_is_dir_name(dir)) return false;
    } else {
        char want[sizeof LINK_DIR_PREFIX + BFS_MD5_HEX_LEN];
        shared_link_dir(target, want);
        if (strcmp(dir, want) != 0) return false;
    }

    char name[32]; /* with its separator */
    int name_len = plat_temp_root_name(name, sizeof name);
    if (name_len < 0 || name_len >= (int)sizeof name) return false;
    size_t root_name_len = (size_t)(root_sep - parent_end) + 1;
    if (root_name_len != (size_t)name_len || memcmp(parent_end, name, root_name_len) != 0) return false;

    char root_path[PLAT_PATH_MAX];
    size_t root_len = (size_t)(root_sep - argv0) + 1;
    if (root_len >= sizeof root_path) return false;
    memcpy(root_path, argv0, root_len);
    root_path[root_len] = '\0';
    char why[320], owner[160];
    plat_dir *root = plat_temp_root_open(root_path, (size_t)(parent_end - argv0), why, sizeof why, owner, sizeof owner);
    if (!root) return false;
    bool ok = false;
    plat_dir *d = plat_dir_open_in(root, dir);
    if (d && plat_dir_is_own(d)) {
        char got[PLAT_PATH_MAX];
        ok = plat_own_link_in(d, LINK_NAME, got, sizeof got) >= 0 && strcmp(got, target) == 0;
    }
    plat_dir_close(d);
    plat_dir_close(root);
    if (ok) *parent_len = (size_t)(parent_end - argv0);
    return ok;
}

/* The PERL5DB assignment of a perl start: the code the debugger switch
   runs first puts the variable back as it was inherited (absent, or its
   old value), so that neither the program nor its children see it, then
   evaluates the setup code. Null when no memory is left. */
char *make_debugger_env(void) {
    static const char HEAD[] = "PERL5DB=BEGIN { $^P = 0; ";
    static const char TAIL[] = "; eval INC('" BFS_NAME_SETUP "'); die $@ if $@ }";
    static const char DELETE[] = "delete $ENV{PERL5DB}";
    static const char SET_HEAD[] = "$ENV{PERL5DB} = pack('H*', '";
    static const char SET_TAIL[] = "')";
    static const char digits[] = "0123456789abcdef";
    const char *old = getenv("PERL5DB");
    size_t old_len = old ? strlen(old) : 0;
    size_t size = sizeof HEAD - 1 + (old ? sizeof SET_HEAD - 1 + 2 * old_len + sizeof SET_TAIL - 1 : sizeof DELETE - 1) +
                  sizeof TAIL;
    char *text = (char *)malloc(size);
    if (!text) return nullptr;
    char *p = text;
    memcpy(p, HEAD, sizeof HEAD - 1);
    p += sizeof HEAD - 1;
    if (old) {
        memcpy(p, SET_HEAD, sizeof SET_HEAD - 1);
        p += sizeof SET_HEAD - 1;
        for (size_t i = 0; i < old_len; i++) {
            unsigned char c = (unsigned char)old[i];
            *p++ = digits[c >> 4];
            *p++ = digits[c & 15];
        }
        memcpy(p, SET_TAIL, sizeof SET_TAIL - 1);
        p += sizeof SET_TAIL - 1;
    } else {
        memcpy(p, DELETE, sizeof DELETE - 1);
        p += sizeof DELETE - 1;
    }
    memcpy(p, TAIL, sizeof TAIL);
    return text;
}

/* perl_link's failure: one line (after get_temp_dir's own, when it was
   the directory that failed), then null. */
const char *no_link(const char *link, int e) {
    if (link)
        fprintf(stderr, "Warning: no link for $^X at %s: %s; $^X names this executable\n", link, strerror(e));
    else
        fprintf(stderr, "Warning: no link for $^X without a temporary directory; $^X names this executable\n");
    return nullptr;
}

}  // namespace

const char *perl_link(void) {
    static char link[PLAT_PATH_MAX];
    if (!PLAT_HAS_LINKS) return nullptr;
    const char *target = running_file();
    if (!target) return nullptr;
    int n;
    if (launch_settings.clean) {
        const char *dir = get_temp_dir(TEMP_PROCESS_DIR, launch_settings.tmpdir);
        if (!dir) return no_link(nullptr, 0);
        n = snprintf(link, sizeof link, "%s%s", dir, LINK_NAME);
    } else {
        const char *root = get_temp_dir(TEMP_ROOT, launch_settings.tmpdir);
        if (!root) return no_link(nullptr, 0);
        char dir[sizeof LINK_DIR_PREFIX + BFS_MD5_HEX_LEN];
        shared_link_dir(target, dir);
        n = snprintf(link, sizeof link, "%s%s", root, dir);
        if (n < 0 || n >= (int)sizeof link) return nullptr;
        plat_mkdir(link); /* an existing directory is the normal case */
        n = snprintf(link, sizeof link, "%s%s%c%s", root, dir, PLAT_SEP, LINK_NAME);
    }
    if (n < 0 || n >= (int)sizeof link) return nullptr;
    if (!points_at(link, target) && place_link(link, target) != 0) return no_link(link, errno);
    return link;
}

start_kind decide_start(int *argc, char **argv) {
    if (!PLAT_HAS_LINKS) return START_PROGRAM;
    const char *target = running_file();
    size_t parent_len = 0;
    if (!target || !is_own_link(argv[0], target, &parent_len)) return START_PROGRAM;
    /* The link's root is this run's temporary root, whatever the
       environment says now. */
    static char parent[PLAT_PATH_MAX];
    memcpy(parent, argv[0], parent_len);
    parent[parent_len] = '\0';
    launch_settings.tmpdir = parent;
    const char *root = get_temp_dir(TEMP_ROOT, parent);
    size_t root_len = root ? strlen(root) : 0;
    if (!root || strncmp(argv[0], root, root_len) != 0 || strchr(argv[0] + root_len, PLAT_SEP) != strrchr(argv[0], PLAT_SEP))
        return START_PROGRAM;

    if (*argc > 2 && plat_same_file(argv[2], target)) {
        argv[0] = argv[2];
        for (int i = 2; i < *argc; i++) argv[i] = argv[i + 1];
        *argc -= 1;
        launch_settings.exe_path = exe_path(argv[0]);
        return START_PROGRAM;
    }
    debugger_env = make_debugger_env();
    if (!debugger_env) return START_PROGRAM;
    launch_settings.exe_path = target;
    as_perl = true;
    return START_PERL;
}

int perl_mode_active(void) { return as_perl; }

const char *perl_mode_debugger_env(void) { return debugger_env; }
