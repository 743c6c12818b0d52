// The executable as perl for its own children.
#include "perl_mode.h"

#include <stdio.h>
#include <string.h>

#include "bfs_md5.h"
#include "bfs_names.h"
#include "platform.h"
#include "settings.h"
#include "tempdir.h"

const char PERL_MODE_PERL5DB[] =
    "PERL5DB=BEGIN { $^P = 0; $Zandrel::perl_mode = 1; eval INC('" BFS_NAME_SETUP "'); die $@ if $@ }";

namespace {

const char LINK_NAME[] = "perl";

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

}  // namespace

const char *perl_link(void) {
    static char link[PLAT_PATH_MAX];
    if (!PLAT_HAS_LINKS) return nullptr;
    const char *target = running_file();
    if (!target) return nullptr;
    int n;
    if (launch_settings.clean) {
        const char *dir = get_temp_dir(TEMP_PROCESS_DIR, launch_settings.tmpdir);
        if (!dir) return nullptr;
        n = snprintf(link, sizeof link, "%s%s", dir, LINK_NAME);
    } else {
        const char *root = get_temp_dir(TEMP_ROOT, launch_settings.tmpdir);
        if (!root) return nullptr;
        char sum[BFS_MD5_HEX_LEN + 1];
        bfs_md5_hex(target, strlen(target), sum);
        n = snprintf(link, sizeof link, "%sperl-%s", root, sum);
        if (n < 0 || n >= (int)sizeof link) return nullptr;
        plat_mkdir(link); /* an existing directory is the normal case */
        n = snprintf(link, sizeof link, "%sperl-%s%c%s", root, sum, PLAT_SEP, LINK_NAME);
    }
    if (n < 0 || n >= (int)sizeof link) return nullptr;
    if (!points_at(link, target) && place_link(link, target) != 0) return nullptr;
    return link;
}

start_kind decide_start(int *argc, char **argv) {
    if (!PLAT_HAS_LINKS) return START_PROGRAM;
    const char *argv0 = argv[0];
    const char *base = strrchr(argv0, PLAT_SEP);
    if (!base || strcmp(base + 1, LINK_NAME) != 0) return START_PROGRAM;
    const char *target = running_file();
    if (!target || !points_at(argv0, target)) return START_PROGRAM;
    /* The link must stand in a directory of its own right below this
       executable's temporary root, where only this user makes entries. */
    const char *root = get_temp_dir(TEMP_ROOT, launch_settings.tmpdir);
    if (!root) return START_PROGRAM;
    size_t root_len = strlen(root);
    if (strncmp(argv0, root, root_len) != 0) return START_PROGRAM;
    const char *sep = strchr(argv0 + root_len, PLAT_SEP);
    if (sep != base || sep == argv0 + root_len) return START_PROGRAM;

    if (*argc > 2 && plat_same_file(argv[2], target)) {
        argv[0] = argv[2];
        for (int i = 2; i < *argc; i++) argv[i] = argv[i + 1];
        *argc -= 1;
        launch_settings.exe_path = exe_path(argv[0]);
        return START_PROGRAM;
    }
    launch_settings.exe_path = target;
    return START_PERL;
}
