// Making the interpreter library available: one already in the process, the
// archive's copy written below the temporary root (shared, named by its
// checksum, or per-process in clean mode), or the system's own.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "provision.h"

#include "interp_api.h"
#include "interp_vars.h"
#include "platform.h"
#include "settings.h"
#include "temp_file.h"
#include "tempdir.h"
#include "bfs_names.h"

/* The archive contract: the library entry, its checksum entry, and the file
   name the library is written under, the same on every platform. */
static const char LIB_ENTRY[] = BFS_NAME_LIBRARY;
static const char MD5_ENTRY[] = BFS_NAME_LIBRARY_MD5;
enum { ENTRY_NAME_LEN = BFS_NAME_LEN(BFS_NAME_LIBRARY), MD5_LEN = 32 };

static int is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/* The checksum text names a directory: 32 hexadecimal digits, nothing that
   could lead the path elsewhere. 0 when md5_text holds them. */
static int read_md5_text(bfs archive, char md5_text[MD5_LEN]) {
    bfs_iter b;
    if (!bfs_find(archive, MD5_ENTRY, ENTRY_NAME_LEN, &b) || bfs_entity_size(&b) != MD5_LEN ||
        !bfs_extract(&b, md5_text))
        return 1;
    for (int i = 0; i < MD5_LEN; i++)
        if (!is_hex_digit(md5_text[i])) return 1;
    return 0;
}

/* Extracts the library entry a and writes it to open_path (whole or not at
   all, see whole_file_write); messages name shown. 0, or 1 after its
   message. */
static int write_library(const bfs_iter *a, const char *open_path, const char *shown) {
    uint32_t size = bfs_entity_size(a);
    char *image = (char *)malloc((size_t)size + 1);
    if (!image) {
        fprintf(stderr, "Panic: Can't allocate memory for " BFS_NAME_LIBRARY);
        return 1;
    }
    if (!bfs_extract(a, image)) {
        free(image);
        fprintf(stderr, "Panic: Can't extract " BFS_NAME_LIBRARY);
        return 1;
    }
    int rc = whole_file_write(open_path, image, size) == 0 ? 0 : 1;
    free(image);
    if (rc) fprintf(stderr, "Panic: Can't create %s\n", shown);
    return rc;
}

/* The library at open_path, or null after the loader's panic line (naming
   shown) and its reason. */
static void *load_library(const char *open_path, const char *shown) {
    void *library = plat_lib_load(open_path);
    if (!library) {
        fprintf(stderr, "Panic: Can't locate %s\n", shown);
        const char *why = plat_lib_last_error();
        if (why) fprintf(stderr, "%s\n", why);
    }
    return library;
}

/* A library already in the process: one loaded under the archive's file
   name, or the system's interpreter library by its own name (a second copy
   of that one would fight the first over every symbol). Sets *name to the
   name it was found under. */
static void *find_loaded(const char **name) {
    static const char *const names[] = {LIB_ENTRY, INTERP_SYSTEM_LIBRARY};
    for (const char *candidate : names) {
        void *library = plat_lib_find_loaded(candidate);
        if (library) {
            *name = candidate;
            return library;
        }
    }
    return nullptr;
}

/* Builds the library's path below the temporary directory dir and makes
   sure a whole file is there. The path block to show, with the path to
   open (named from the temporary root's handle) in *open_out; or null
   after its message. */
static char *provide_file(bfs archive, int clean, const char *dir, const bfs_iter *a, char **open_out) {
    char md5_text[MD5_LEN];
    size_t dir_len = strlen(dir);
    size_t len = dir_len + ENTRY_NAME_LEN;
    if (!clean) {
        if (read_md5_text(archive, md5_text)) {
            fprintf(stderr, "Panic: Can't extract MD5 checksum for perl56.lib\n");
            return nullptr;
        }
        len += MD5_LEN + 1;
    }
    char *path = (char *)malloc(len + 1);
    if (!path) {
        fprintf(stderr, "Panic: Can't malloc name (%d)\n", (int)len);
        return nullptr;
    }
    memcpy(path, dir, dir_len);
    char *end = path + dir_len;
    if (!clean) {
        memcpy(end, md5_text, MD5_LEN);
        end += MD5_LEN;
        *end++ = PLAT_SEP;
    }
    memcpy(end, LIB_ENTRY, ENTRY_NAME_LEN + 1);
    /* Every step below the root goes through the root's handle. */
    char *open = temp_open_path(path);
    if (!open) {
        fprintf(stderr, "Panic: Can't find temp dir for zandrel\n");
        free(path);
        return nullptr;
    }
    if (!clean) {
        char *sep = open + strlen(open) - ENTRY_NAME_LEN - 1;
        *sep = '\0';
        plat_mkdir_private(open); /* an existing directory is the normal case */
        *sep = PLAT_SEP;
    }

    FILE *existing = fopen(open, "rb");
    if (existing) {
        fclose(existing);
        *open_out = open;
        return path;
    }
    if (write_library(a, open, path)) {
        free(open);
        free(path);
        return nullptr;
    }
    *open_out = open;
    return path;
}

void *load_interpreter(bfs archive, int clean) {
    const char *name = nullptr;
    char *path = nullptr, *open = nullptr;
    void *library = find_loaded(&name);
    if (!library) {
        bfs_iter a;
        if (!bfs_find(archive, LIB_ENTRY, ENTRY_NAME_LEN, &a)) {
            name = INTERP_SYSTEM_LIBRARY;
        } else {
            const char *dir = get_temp_dir(clean ? TEMP_PROCESS_DIR : TEMP_ROOT, launch_settings.tmpdir);
            if (!dir) {
                fprintf(stderr, "Panic: Can't find temp dir for zandrel");
                return nullptr;
            }
            path = provide_file(archive, clean, dir, &a, &open);
            if (!path) return nullptr;
            name = path;
        }
        library = load_library(open ? open : name, name);
        if (!library) return nullptr;
    }
    if (!resolve_interp_api(library)) {
        fprintf(stderr, "Panic: Some symbols not resolveable from %s\n", name);
        return nullptr;
    }
    char why[160];
    if (!interp_layout_check(library, why, sizeof why)) {
        fprintf(stderr, "Panic: %s is not a %s interpreter library with this layout\n%s\n", name,
                interp_expected_name(), why);
        return nullptr;
    }
    free(open);
    free(path);
    return library;
}
