// The bundled modules as a real directory tree below the temporary root:
// the table's parser and the making of the tree (see lib_tree.h).
#include "lib_tree.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bfs_names.h"
#include "platform.h"
#include "rmtree.h"
#include "settings.h"
#include "tempdir.h"

namespace {

const char TABLE_ENTRY[] = BFS_NAME_TREE;
const char ROW_FILE[] = "file\t";
const char ROW_SCRIPT[] = "script\t";
const char ROW_WHY[] = "why\t";
const size_t SUM_LEN = 32;
/* The files of a tree are read-only: in shared mode one file of the store
   is a name in every tree that holds it, and none may change it for the
   others. */
const int TREE_FILE_MODE = 0400;

bool is_lower_hex(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

/* A name below the tree that cannot lead out of it or name the tree
   itself: relative, with no empty, "." or ".." component, no backslash (a
   separator on Windows). */
bool name_stays_inside(const char *name) {
    if (!*name) return false;
    const char *p = name;
    for (;;) {
        const char *end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
        if (memchr(p, '\\', n)) return false;
        if (!end) return true;
        p = end + 1;
    }
}

/* A decimal size that fits the archive's 32-bit sizes. */
bool parse_size(const char *s, size_t n, uint32_t *out) {
    if (n == 0 || n > 10) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (uint64_t)(s[i] - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *out = (uint32_t)v;
    return true;
}

/* One row "file<TAB>MD5<TAB>SIZE<TAB>NAME" or "script<TAB>..." (line: n
   bytes, NUL after it). */
bool parse_file_row(char *line, size_t n, lib_tree_file *f) {
    size_t head = sizeof ROW_FILE - 1;
    f->script = n >= sizeof ROW_SCRIPT - 1 && memcmp(line, ROW_SCRIPT, sizeof ROW_SCRIPT - 1) == 0;
    if (f->script)
        head = sizeof ROW_SCRIPT - 1;
    else if (n < head || memcmp(line, ROW_FILE, head) != 0)
        return false;
    if (n < head + SUM_LEN + 3) return false;
    char *md5 = line + head;
    if (!is_lower_hex(md5, SUM_LEN) || md5[SUM_LEN] != '\t') return false;
    char *size = md5 + SUM_LEN + 1;
    char *tab = (char *)memchr(size, '\t', n - (size_t)(size - line));
    if (!tab || !parse_size(size, (size_t)(tab - size), &f->size)) return false;
    md5[SUM_LEN] = '\0';
    f->md5 = md5;
    f->name = tab + 1;
    return name_stays_inside(f->name) && !(f->script && strchr(f->name, '/'));
}

/* A path assembled in a buffer of the platform's longest path. */
struct path_buf {
    char text[PLAT_PATH_MAX];
    size_t len;
};

/* Sets p to the pieces joined (a null ends the list); false with errno
   ENAMETOOLONG when they do not fit. */
bool path_set(path_buf *p, const char *a, const char *b = nullptr, const char *c = nullptr,
              const char *d = nullptr) {
    const char *parts[] = {a, b, c, d};
    p->len = 0;
    for (const char *s : parts) {
        if (!s) break;
        size_t n = strlen(s);
        if (p->len + n >= sizeof p->text) {
            errno = ENAMETOOLONG;
            return false;
        }
        memcpy(p->text + p->len, s, n);
        p->len += n;
    }
    p->text[p->len] = '\0';
    return true;
}

/* "Panic: Can't create PATH" and the system's reason for errno e. */
void cannot_create(const char *path, int e) {
    fprintf(stderr, "Panic: Can't create %s\n%s\n", path, strerror(e));
}

/* The directories above the file path that lie below its first base_len
   characters, made where missing. false after the panic lines. */
bool make_parents(char *path, size_t base_len) {
    for (char *p = path + base_len; (p = strchr(p, PLAT_SEP)) != nullptr; p++) {
        *p = '\0';
        int failed = plat_mkdir(path) != 0 && errno != EEXIST;
        int e = errno;
        if (failed) cannot_create(path, e);
        *p = PLAT_SEP;
        if (failed) return false;
    }
    return true;
}

/* The contents of the archive entries that make the file f, of its
   declared size, in a block the caller frees: the entry "lib/<name>", or
   for the script its entry and the data entry one after the other. Null
   after the panic line. */
char *extract_file(const lib_tree_file *f) {
    path_buf entry;
    bfs_iter it, data_it;
    bool found = path_set(&entry, f->script ? "" : "lib/", f->name) &&
                 bfs_find(launch_settings.archive, entry.text, entry.len, &it);
    uint32_t first = found ? bfs_entity_size(&it) : 0, rest = 0;
    if (found && f->script) {
        found = bfs_find(launch_settings.archive, BFS_NAME_DATA, BFS_NAME_LEN(BFS_NAME_DATA), &data_it);
        rest = found ? bfs_entity_size(&data_it) : 0;
    }
    char *data = nullptr;
    if (found && first <= f->size && rest == f->size - first) {
        data = (char *)malloc((size_t)f->size + 1);
        if (data && (!bfs_extract(&it, data) || (f->script && !bfs_extract(&data_it, data + first)))) {
            free(data);
            data = nullptr;
        }
    }
    if (!data) fprintf(stderr, "Panic: Can't extract %s\n", entry.text);
    return data;
}

/* Writes data as the new file path: read-only, never through a link, every
   step checked. A leftover of an earlier process of the same id at path is
   replaced. Not flushed to storage one by one: make_tree flushes the file
   system once before a shared tree goes in place. 0, or -1 with errno. */
int write_file(const char *path, const char *data, uint32_t size) {
    if (plat_write_new_file(path, data, size, TREE_FILE_MODE, 0) == 0) return 0;
    if (errno != EEXIST || plat_unlink(path) != 0) return -1;
    return plat_write_new_file(path, data, size, TREE_FILE_MODE, 0);
}

/* Puts the file's contents at the store path spath unless a whole copy is
   there: under a temporary name first, then renamed, so that a file at its
   store path is always whole. 0, or 1 after the panic lines. */
int fill_store(const char *spath, const lib_tree_file *f, char **data) {
    uint64_t have;
    if (plat_file_size(spath, &have) == 0 && have == f->size) return 0;
    if (!*data && !(*data = extract_file(f))) return 1;
    path_buf temp;
    char pid[24];
    snprintf(pid, sizeof pid, ".%d.tmp", plat_getpid());
    if (!path_set(&temp, spath, pid) || write_file(temp.text, *data, f->size) != 0) {
        cannot_create(temp.text, errno);
        return 1;
    }
    if (rename(temp.text, spath) != 0) {
        int e = errno;
        plat_unlink(temp.text);
        cannot_create(spath, e);
        return 1;
    }
    return 0;
}

/* Where a file system refuses a hard link, the file is written instead. */
bool link_refused(int e) {
    return e == EXDEV || e == EPERM || e == EMLINK || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP;
}

/* Puts every file of t below dir: in shared mode a link to its store file
   below store, in clean mode (store null) a copy of its own. 0, or 1 after
   the panic lines. */
int fill_tree(const lib_tree_table *t, const char *dir, const char *store) {
    path_buf path, spath;
    for (size_t i = 0; i < t->count; i++) {
        const lib_tree_file *f = &t->files[i];
        if (!path_set(&path, dir, f->script ? PLAT_SEP_STR : PLAT_SEP_STR "lib" PLAT_SEP_STR, f->name)) {
            cannot_create(dir, errno);
            return 1;
        }
        if (PLAT_SEP != '/')
            for (char *p = path.text + strlen(dir) + 1; *p; p++)
                if (*p == '/') *p = PLAT_SEP;
        if (!make_parents(path.text, strlen(dir) + 1)) return 1;
        char *data = nullptr;
        int rc = 0;
        if (store) {
            if (!path_set(&spath, store, PLAT_SEP_STR, f->md5)) {
                cannot_create(store, errno);
                return 1;
            }
            rc = fill_store(spath.text, f, &data);
            if (rc == 0 && plat_link(spath.text, path.text) != 0) {
                int e = errno;
                if (!link_refused(e)) {
                    cannot_create(path.text, e);
                    rc = 1;
                } else {
                    rc = -1;
                }
            }
        }
        if (rc == -1 || !store) {
            rc = 0;
            if (!data && !(data = extract_file(f))) {
                rc = 1;
            } else if (write_file(path.text, data, f->size) != 0) {
                cannot_create(path.text, errno);
                rc = 1;
            }
        }
        free(data);
        if (rc) return 1;
    }
    return 0;
}

/* A directory made fresh at path: whatever an earlier process of the same
   id left there is removed first (a real directory with its contents, links
   unlinked and never followed; anything else unlinked). false after the
   panic lines. */
bool make_fresh_dir(const char *path) {
    if (plat_mkdir(path) == 0) return true;
    uint64_t dev, ino;
    int e = errno;
    if (e == EEXIST) {
        int gone = plat_dir_identity(path, &dev, &ino) == 0 ? rmtree(path) : plat_unlink(path);
        e = errno;
        if (gone == 0 && plat_mkdir(path) == 0) return true;
        if (gone == 0) e = errno;
    }
    cannot_create(path, e);
    return false;
}

/* The tree's path once made. */
path_buf tree_path;
bool tree_made;

/* Makes the tree of table t at final. Clean mode: right there, in the
   per-process directory that no other process uses (what a dead process of
   the same id left there is removed first). Shared mode: with the store
   below root, under a temporary name, renamed into place. 0, or 1 after
   the panic lines. */
int make_tree(const lib_tree_table *t, const char *root, bool clean, const char *final) {
    if (clean) {
        if (!make_fresh_dir(final)) return 1;
        if (fill_tree(t, final, nullptr) == 0) return 0;
        rmtree(final);
        return 1;
    }
    path_buf store, temp;
    char suffix[24];
    snprintf(suffix, sizeof suffix, ".%d.tmp", plat_getpid());
    if (!path_set(&temp, final, suffix)) {
        cannot_create(final, errno);
        return 1;
    }
    uint64_t dev, ino;
    if (!path_set(&store, root, "store")) {
        cannot_create(root, errno);
        return 1;
    }
    if (plat_mkdir(store.text) != 0 && errno != EEXIST) {
        cannot_create(store.text, errno);
        return 1;
    }
    if (plat_dir_identity(store.text, &dev, &ino) != 0) {
        cannot_create(store.text, ENOTDIR);
        return 1;
    }
    if (!make_fresh_dir(temp.text)) return 1;
    if (fill_tree(t, temp.text, store.text) != 0) {
        rmtree(temp.text);
        return 1;
    }
    /* A shared tree outlives the process: its files reach the storage
       device before it is put in place, so that a system crash cannot
       leave a tree of empty files for later runs. */
    if (plat_sync_file_system(temp.text) != 0) {
        int e = errno;
        rmtree(temp.text);
        cannot_create(final, e);
        return 1;
    }
    if (rename(temp.text, final) != 0) {
        int e = errno;
        rmtree(temp.text);
        /* Another first run has put its whole tree in place: that one
           serves. */
        if (plat_dir_identity(final, &dev, &ino) == 0) return 0;
        cannot_create(final, e);
        return 1;
    }
    return 0;
}

}  // namespace

int lib_tree_parse(char *text, size_t len, lib_tree_table *out, char *why, size_t size) {
    out->files = nullptr;
    out->count = 0;
    size_t rows = 0;
    for (size_t i = 0; i < len; i++)
        if (text[i] == '\n') rows++;
    out->files = (lib_tree_file *)malloc((rows + 1) * sizeof(lib_tree_file));
    if (!out->files) {
        snprintf(why, size, "no memory for %zu rows", rows);
        return -1;
    }
    char *p = text, *end = text + len;
    int scripts = 0;
    for (size_t line_no = 1; p < end; line_no++) {
        char *nl = (char *)memchr(p, '\n', (size_t)(end - p));
        size_t n = nl ? (size_t)(nl - p) : (size_t)(end - p);
        p[n] = '\0';
        bool ok;
        if (strlen(p) != n) {
            ok = false;
        } else if (line_no == 1 && n == 1 && p[0] == '-') {
            snprintf(why, size, "the build left the module tree out");
            lib_tree_table_free(out);
            return -1;
        } else if (line_no == 1) {
            ok = n == SUM_LEN && is_lower_hex(p, SUM_LEN);
            if (ok) memcpy(out->sum, p, SUM_LEN + 1);
        } else if (n >= sizeof ROW_WHY - 1 && memcmp(p, ROW_WHY, sizeof ROW_WHY - 1) == 0) {
            ok = true;
        } else {
            ok = parse_file_row(p, n, &out->files[out->count]);
            if (ok && out->files[out->count].script) ok = !scripts++;
            if (ok) out->count++;
        }
        if (!ok) {
            snprintf(why, size, "line %zu is not a row of the table", line_no);
            lib_tree_table_free(out);
            return -1;
        }
        p += n + 1;
    }
    if (len == 0) {
        snprintf(why, size, "it is empty");
        lib_tree_table_free(out);
        return -1;
    }
    return 0;
}

void lib_tree_table_free(lib_tree_table *t) {
    free(t->files);
    t->files = nullptr;
    t->count = 0;
}

const char *lib_tree(void) {
    if (tree_made) return tree_path.text;
    bfs_iter it;
    char *text = nullptr;
    uint32_t len = 0;
    if (bfs_find(launch_settings.archive, TABLE_ENTRY, BFS_NAME_LEN(BFS_NAME_TREE), &it)) {
        len = bfs_entity_size(&it);
        text = (char *)malloc((size_t)len + 1);
        if (text && !bfs_extract(&it, text)) {
            free(text);
            text = nullptr;
        }
    }
    if (!text) {
        fprintf(stderr, "Panic: Can't extract %s\n", TABLE_ENTRY);
        return nullptr;
    }
    text[len] = '\0';
    lib_tree_table t;
    char why[96];
    if (lib_tree_parse(text, len, &t, why, sizeof why) != 0) {
        fprintf(stderr, "Panic: Can't read %s: %s\n", TABLE_ENTRY, why);
        free(text);
        return nullptr;
    }
    bool clean = launch_settings.clean;
    const char *dir = get_temp_dir(clean ? TEMP_PROCESS_DIR : TEMP_ROOT, launch_settings.tmpdir);
    int rc = 1;
    path_buf root;
    if (!dir) {
        fprintf(stderr, "Panic: Can't find temp dir for zandrel\n");
    } else if (!path_set(&root, dir) ||
               !(clean ? path_set(&tree_path, dir, "tree") : path_set(&tree_path, dir, "tree-", t.sum))) {
        cannot_create(dir, errno);
    } else {
        uint64_t dev, ino;
        /* In shared mode a tree at its final path is whole: it was renamed
           there only after its last file. */
        rc = !clean && plat_dir_identity(tree_path.text, &dev, &ino) == 0
                 ? 0
                 : make_tree(&t, root.text, clean, tree_path.text);
    }
    lib_tree_table_free(&t);
    free(text);
    if (rc) return nullptr;
    tree_made = true;
    return tree_path.text;
}
