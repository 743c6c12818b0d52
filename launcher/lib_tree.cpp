// The bundled modules as a real directory tree below the temporary root:
// the table's parser and the making of the tree (see lib_tree.h).
#include "lib_tree.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bfs_md5.h"
#include "bfs_names.h"
#include "dir_enum.h"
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

/* Whether the file at path holds the bytes of f: its size and its sum. */
bool holds_bytes_of(const char *path, const lib_tree_file *f) {
    plat_file_info info;
    if (plat_file_info_of(path, &info) != 0 || info.size != f->size) return false;
    int fd = plat_open_read(path);
    if (fd < 0) return false;
    char *bytes = (char *)malloc((size_t)f->size + 1);
    size_t got = 0;
    while (bytes && got < f->size) {
        unsigned chunk = f->size - got > (1u << 20) ? (1u << 20) : (unsigned)(f->size - got);
        int n = plat_read(fd, bytes + got, chunk);
        if (n <= 0) break;
        got += (size_t)n;
    }
    plat_close(fd);
    char sum[BFS_MD5_HEX_LEN + 1];
    bool same = bytes && got == f->size;
    if (same) bfs_md5_hex(bytes, got, sum);
    free(bytes);
    return same && memcmp(sum, f->md5, SUM_LEN) == 0;
}

/* ---- the makers of shared trees, and what dead ones leave ----

   A maker (a first run that makes a tree, or a later run that mends one)
   has a token "<pid>-<16 random hex digits>" ("<pid>" alone where no random
   bytes can be had). Its lock file "tree.<token>.lock" below the root is
   made first and removed last, and held, exclusively, for as long as it
   works; its temporary directory is "tree-<sum>.<token>.tmp" below the
   root, its new store files "store/<md5>.<token>.tmp". Whoever can take
   the lock, or finds no lock file, knows that the maker is gone and that
   what carries its token is a leftover. Leftovers with "<pid>" alone (of
   earlier versions, or a platform with no random bytes) are a dead maker's
   once no process of that id exists. */

const char LOCK_HEAD[] = "tree.";
const char LOCK_TAIL[] = ".lock";
const char TEMP_TAIL[] = ".tmp";
const char TREE_HEAD[] = "tree-";
const char STORE_DIR[] = "store";
/* The file at a tree's top whose time is that of the tree's last making
   or mending: no file of a whole tree has changed since. */
const char STAMP[] = ".made";
/* The file at a tree's top that every run of the tree holds a shared lock
   on for as long as it lives: whoever removes an unused tree (a prune, or
   `zandrel cache --clear`) first takes it exclusively. Never replaced. */
const char USED[] = ".used";
const char USED_TEXT[] = "locked (shared) by every process that uses this tree\n";
const size_t TOKEN_MAX = 10 + 1 + 16;

struct maker {
    char token[TOKEN_MAX + 1];
    char lock_name[sizeof LOCK_HEAD + TOKEN_MAX + sizeof LOCK_TAIL];
    plat_dir *root = nullptr; /* the root's handle (tempdir's; not closed here) */
    int lock = -1;            /* the lock file, held while it is open */
    path_buf store;           /* ROOT/store */
    bool clones = true;       /* tree files are clones of store files, until the file system refuses */
};

/* The form of the token tok (len characters) that a maker's names carry:
   2 for "<pid>-<16 hex>", 1 for "<pid>" (*pid set either way), 0 for
   neither. */
int token_form(const char *tok, size_t len, int *pid) {
    size_t i = 0;
    long long v = 0;
    while (i < len && i < 10 && tok[i] >= '0' && tok[i] <= '9') v = v * 10 + (tok[i++] - '0');
    if (i == 0 || v <= 0 || v > 0x7fffffff) return 0;
    *pid = (int)v;
    if (i == len) return 1;
    if (tok[i] != '-' || len - i - 1 != 16 || !is_lower_hex(tok + i + 1, 16)) return 0;
    return 2;
}

/* Whether the maker of token (len characters) is gone: its lock can be
   taken, or it has none. */
bool maker_gone(plat_dir *root, const char *tok, size_t len) {
    char lock[sizeof LOCK_HEAD + TOKEN_MAX + sizeof LOCK_TAIL];
    snprintf(lock, sizeof lock, "%s%.*s%s", LOCK_HEAD, (int)len, tok, LOCK_TAIL);
    int claim = plat_lock_claim(root, lock, 0);
    if (claim >= 0) {
        plat_close(claim);
        return true;
    }
    return errno == ENOENT;
}

/* Whether name is "<head><32 hex><sep>" and then a token and tail, with
   the token of a dead maker (self's never is). */
bool left_by_dead_maker(plat_dir *root, const char *name, const char *head, const char *tail, int self) {
    size_t head_len = strlen(head), tail_len = strlen(tail), n = strlen(name);
    if (n < head_len + SUM_LEN + 1 + 1 + tail_len || strncmp(name, head, head_len) != 0) return false;
    const char *sum = name + head_len;
    if (!is_lower_hex(sum, SUM_LEN) || sum[SUM_LEN] != '.' || strcmp(name + n - tail_len, tail) != 0) return false;
    const char *tok = sum + SUM_LEN + 1;
    size_t len = (size_t)(name + n - tail_len - tok);
    int pid = 0;
    switch (token_form(tok, len, &pid)) {
    case 1:
        return pid != self && !plat_process_alive(pid);
    case 2:
        return maker_gone(root, tok, len);
    default:
        return false;
    }
}

/* Removes what dead makers left below the root: their temporary trees and
   their lock files, and with store their store files. The root is private
   to this user (checked when it was set up). */
void sweep_dead_makers(plat_dir *root, bool store_too) {
    int self = plat_getpid();
    if (dir_enum *e = dir_open_in(root)) {
        for (dir_enum *x; (x = dir_read(e)) != NULL;) {
            const char *name = x->entry_name;
            size_t n = strlen(name);
            int pid = 0;
            if (left_by_dead_maker(root, name, TREE_HEAD, TEMP_TAIL, self)) {
                rmtree_in(root, name);
            } else if (n > sizeof LOCK_HEAD - 1 + sizeof LOCK_TAIL - 1 &&
                       strncmp(name, LOCK_HEAD, sizeof LOCK_HEAD - 1) == 0 &&
                       strcmp(name + n - (sizeof LOCK_TAIL - 1), LOCK_TAIL) == 0 &&
                       token_form(name + sizeof LOCK_HEAD - 1, n - (sizeof LOCK_HEAD - 1) - (sizeof LOCK_TAIL - 1),
                                  &pid) == 2) {
                int claim = plat_lock_claim(root, name, 0);
                if (claim >= 0) {
                    plat_unlink_in(root, name);
                    plat_close(claim);
                }
            }
        }
        dir_close(e);
    }
    plat_dir *store = store_too ? plat_dir_open_in(root, STORE_DIR) : nullptr;
    if (!store) return;
    if (dir_enum *e = dir_open_in(store)) {
        for (dir_enum *x; (x = dir_read(e)) != NULL;)
            if (!(x->entry_attributes & 0x10u) && left_by_dead_maker(root, x->entry_name, "", TEMP_TAIL, self))
                plat_unlink_in(store, x->entry_name);
        dir_close(e);
    }
    plat_dir_close(store);
}

/* Starts a maker below the root root_path (ending in the separator): its
   lock taken, what dead makers left swept, and (unless it only removes)
   the store directory there. false after the panic lines. */
bool maker_begin(maker *m, const char *root_path, bool removes_only = false) {
    m->root = temp_root_handle();
    if (!m->root) {
        cannot_create(root_path, ENOENT);
        return false;
    }
    for (int attempt = 0; attempt < 8 && m->lock < 0; ++attempt) {
        unsigned char r[8];
        if (plat_random(r, sizeof r) == 0)
            snprintf(m->token, sizeof m->token, "%d-%02x%02x%02x%02x%02x%02x%02x%02x", plat_getpid(), r[0], r[1],
                     r[2], r[3], r[4], r[5], r[6], r[7]);
        else
            snprintf(m->token, sizeof m->token, "%d", plat_getpid());
        snprintf(m->lock_name, sizeof m->lock_name, "%s%s%s", LOCK_HEAD, m->token, LOCK_TAIL);
        m->lock = plat_create_locked(m->root, m->lock_name);
        if (m->lock < 0 && errno != EEXIST && errno != EAGAIN) break;
    }
    if (m->lock < 0) {
        cannot_create(m->lock_name, errno);
        return false;
    }
    sweep_dead_makers(m->root, true);
    if (removes_only) return true;
    uint64_t dev, ino;
    if (!path_set(&m->store, root_path, STORE_DIR) ||
        (plat_mkdir(m->store.text) != 0 && errno != EEXIST)) {
        cannot_create(m->store.text, errno);
    } else if (plat_dir_identity(m->store.text, &dev, &ino) != 0) {
        cannot_create(m->store.text, ENOTDIR);
    } else {
        return true;
    }
    plat_unlink_in(m->root, m->lock_name);
    plat_close(m->lock);
    m->lock = -1;
    return false;
}

/* Ends a maker: the lock file goes last, after everything it named. */
void maker_end(maker *m) {
    if (m->lock < 0) return;
    plat_unlink_in(m->root, m->lock_name);
    plat_close(m->lock);
    m->lock = -1;
}

/* Puts the file f at path, a file of its own that no other tree shares:
   with a maker whose file system clones files, a clone of the store's copy
   (which shares its blocks until either is written) once the clone is
   found to hold f's bytes by its sum, else written from the archive, and
   then cloned into the store for the trees to come. Without a maker (clean
   mode) written from the archive. 0, or 1 after the panic lines. */
int put_file(const lib_tree_file *f, const char *path, maker *m) {
    path_buf spath;
    bool to_store = false;
    if (m && m->clones) {
        if (!path_set(&spath, m->store.text, PLAT_SEP_STR, f->md5)) {
            cannot_create(m->store.text, errno);
            return 1;
        }
        if (plat_clone_new_file(spath.text, path, TREE_FILE_MODE) == 0) {
            if (holds_bytes_of(path, f)) return 0;
            plat_unlink(path);
            to_store = true; /* the store's copy was changed: replaced below */
        } else if (errno == EOPNOTSUPP) {
            m->clones = false;
        } else {
            to_store = errno == ENOENT || errno == ELOOP;
        }
    }
    char *data = extract_file(f);
    if (!data) return 1;
    int rc = write_file(path, data, f->size);
    int e = errno;
    free(data);
    if (rc != 0) {
        cannot_create(path, e);
        return 1;
    }
    if (to_store) {
        /* Not needed for this tree: a store file that cannot be made is
           only a loss for later ones. */
        path_buf temp;
        char tail[TOKEN_MAX + 8];
        snprintf(tail, sizeof tail, ".%s%s", m->token, TEMP_TAIL);
        if (path_set(&temp, spath.text, tail)) {
            if (plat_clone_new_file(path, temp.text, TREE_FILE_MODE) == 0) {
                if (rename(temp.text, spath.text) != 0) plat_unlink(temp.text);
            } else if (errno == EOPNOTSUPP) {
                m->clones = false;
            }
        }
    }
    return 0;
}

/* The path of f below the tree dir into path: "dir/lib/NAME" (the script:
   "dir/NAME"), with the platform's separators. */
bool tree_file_path(path_buf *path, const char *dir, const lib_tree_file *f) {
    if (!path_set(path, dir, f->script ? PLAT_SEP_STR : PLAT_SEP_STR "lib" PLAT_SEP_STR, f->name)) return false;
    if (PLAT_SEP != '/')
        for (char *p = path->text + strlen(dir) + 1; *p; p++)
            if (*p == '/') *p = PLAT_SEP;
    return true;
}

/* Where the directories still to be made for a file begin in its path
   (parent: the length of its directory's path), when made is the
   directory made for the file before it: past the deepest directory the
   two share, which is there already; never before base. */
size_t made_below(const char *path, size_t parent, const path_buf &made, size_t base) {
    if (made.len == 0) return base;
    size_t n = 0, most = parent < made.len ? parent : made.len;
    while (n < most && path[n] == made.text[n]) n++;
    size_t from = 0;
    if (n == made.len && (n == parent || path[n] == PLAT_SEP)) {
        from = n + 1; /* below the directory made before (or in it) */
    } else {
        /* The deepest directory above both: a separator before the first
           byte where they differ stands in both. */
        for (size_t m = n; m-- > 0;)
            if (path[m] == PLAT_SEP) {
                from = m + 1;
                break;
            }
    }
    return from > base ? from : base;
}

/* Puts every file of t below dir (see put_file). 0, or 1 after the panic
   lines. */
int fill_tree(const lib_tree_table *t, const char *dir, maker *m) {
    path_buf path;
    /* The directory of the last file: the table lists a directory's files
       one after the other, so most files need no look at their parents. */
    path_buf made;
    made.len = 0;
    made.text[0] = '\0';
    for (size_t i = 0; i < t->count; i++) {
        const lib_tree_file *f = &t->files[i];
        if (!tree_file_path(&path, dir, f)) {
            cannot_create(dir, errno);
            return 1;
        }
        size_t parent = (size_t)(strrchr(path.text, PLAT_SEP) - path.text);
        if (parent != made.len || memcmp(path.text, made.text, parent) != 0) {
            if (!make_parents(path.text, made_below(path.text, parent, made, strlen(dir) + 1))) return 1;
            memcpy(made.text, path.text, parent);
            made.len = parent;
        }
        if (put_file(f, path.text, m) != 0) return 1;
    }
    return 0;
}

/* Writes the stamp at the top of the tree dir (its time: now, after every
   file of the tree). 0, or 1 after the panic line. */
int write_stamp(const char *dir) {
    path_buf stamp;
    if (path_set(&stamp, dir, PLAT_SEP_STR, STAMP) && write_file(stamp.text, "", 0) == 0) return 0;
    cannot_create(stamp.text, errno);
    return 1;
}

/* Writes the use lock's file at the top of the tree dir. 0, or 1 after the
   panic line. */
int write_used(const char *dir) {
    path_buf used;
    if (path_set(&used, dir, PLAT_SEP_STR, USED) && write_file(used.text, USED_TEXT, sizeof USED_TEXT - 1) == 0)
        return 0;
    cannot_create(used.text, errno);
    return 1;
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

/* The maker's temporary directory for the tree at final into temp, made
   fresh. false after the panic lines. */
bool make_temp_dir(const maker *m, const char *final, path_buf *temp) {
    char tail[TOKEN_MAX + 8];
    snprintf(tail, sizeof tail, ".%s%s", m->token, TEMP_TAIL);
    if (!path_set(temp, final, tail)) {
        cannot_create(final, errno);
        return false;
    }
    return make_fresh_dir(temp->text);
}

/* The tree's path once made. */
path_buf tree_path;
bool tree_made;

/* Makes the tree of table t at final. Clean mode: right there, in the
   per-process directory that no other process uses (what a dead process of
   the same id left there is removed first). Shared mode: by a maker below
   root, under its temporary name, renamed into place. 0, or 1 after the
   panic lines. */
int make_tree(const lib_tree_table *t, const char *root, bool clean, const char *final) {
    if (clean) {
        if (!make_fresh_dir(final)) return 1;
        if (fill_tree(t, final, nullptr) == 0) return 0;
        rmtree(final);
        return 1;
    }
    maker m;
    path_buf temp;
    if (!maker_begin(&m, root)) return 1;
    int rc = 1;
    uint64_t dev, ino;
    if (!make_temp_dir(&m, final, &temp)) {
        /* rc stays 1 */
    } else if (fill_tree(t, temp.text, &m) != 0 || write_used(temp.text) != 0 || write_stamp(temp.text) != 0) {
        rmtree(temp.text);
    } else if (plat_sync_file_system(temp.text) != 0) {
        /* A shared tree outlives the process: its files reach the storage
           device before it is put in place, so that a system crash cannot
           leave a tree of empty files for later runs. */
        int e = errno;
        rmtree(temp.text);
        cannot_create(final, e);
    } else if (rename(temp.text, final) != 0) {
        int e = errno;
        rmtree(temp.text);
        /* Another first run has put its whole tree in place: that one
           serves. */
        if (plat_dir_identity(final, &dev, &ino) == 0)
            rc = 0;
        else
            cannot_create(final, e);
    } else {
        rc = 0;
    }
    maker_end(&m);
    return rc;
}

/* How long a warm start trusts a look at the directories alone: once the
   stamp is older, the next one looks at every file, and stamps the tree
   anew when it is whole. */
const int64_t FULL_LOOK_EVERY = (int64_t)24 * 3600 * 1000000000;

/* The look that every warm start takes at the shared tree at dir, a few
   calls whatever its size: the stamp is there and less than a day old, no
   directory below the top has changed since it (a file removed, added or
   renamed there changes its directory: a cleaner of old files, or a
   program that replaces a module), and the script's file at the top is
   as it was made. false: every file is to be looked at. */
bool tree_looks_whole(const lib_tree_table *t, const char *dir) {
    path_buf path, last;
    plat_file_info stamp, info;
    if (!path_set(&path, dir, PLAT_SEP_STR, STAMP) || plat_file_info_of(path.text, &stamp) != 0) return false;
    int64_t now = (int64_t)time(nullptr) * 1000000000;
    if (now - stamp.modified > FULL_LOOK_EVERY || stamp.modified - now > FULL_LOOK_EVERY) return false;
    last.len = 0;
    for (size_t i = 0; i < t->count; i++) {
        const lib_tree_file *f = &t->files[i];
        if (!tree_file_path(&path, dir, f)) return false;
        if (f->script) {
            if (plat_file_info_of(path.text, &info) != 0 || info.size != f->size || info.links != 1 ||
                info.changed > stamp.modified)
                return false;
            continue;
        }
        size_t parent = (size_t)(strrchr(path.text, PLAT_SEP) - path.text);
        if (parent == last.len && memcmp(path.text, last.text, parent) == 0) continue;
        memcpy(last.text, path.text, parent);
        last.len = parent;
        path.text[parent] = '\0';
        int64_t changed;
        if (plat_dir_changed(path.text, &changed) != 0 || changed > stamp.modified) return false;
    }
    return true;
}

/* The files of the shared tree at dir that are not as its making left
   them: missing, not a regular file, of another size, with a second name
   (a hard link that another tree, or anyone, could write through), or
   changed after the stamp. Their indexes go to bad (t->count entries);
   their count, or t->count when the tree has no stamp. One look at each
   file, nothing read. */
size_t damaged_files(const lib_tree_table *t, const char *dir, size_t *bad) {
    path_buf path;
    plat_file_info stamp, info;
    if (!path_set(&path, dir, PLAT_SEP_STR, STAMP) || plat_file_info_of(path.text, &stamp) != 0) {
        for (size_t i = 0; i < t->count; i++) bad[i] = i;
        return t->count;
    }
    size_t n = 0;
    for (size_t i = 0; i < t->count; i++) {
        const lib_tree_file *f = &t->files[i];
        if (!tree_file_path(&path, dir, f) || plat_file_info_of(path.text, &info) != 0 || info.size != f->size ||
            info.links != 1 || info.changed > stamp.modified)
            bad[n++] = i;
    }
    return n;
}

/* Mends the shared tree at final: each of its n damaged files (indexes in
   bad) is made anew in a maker's temporary directory and renamed over its
   place, and the stamp after them, so that a program running from the tree
   meanwhile finds every file whole at every moment. 0, or 1 after the
   panic lines. */
int mend_tree(const lib_tree_table *t, const char *root, const char *final, const size_t *bad, size_t n) {
    maker m;
    path_buf temp, from, to;
    if (!maker_begin(&m, root)) return 1;
    bool made = make_temp_dir(&m, final, &temp);
    int rc = made ? 0 : 1;
    for (size_t k = 0; rc == 0 && k < n; k++) {
        const lib_tree_file *f = &t->files[bad[k]];
        char name[24];
        snprintf(name, sizeof name, "%s%zu", PLAT_SEP_STR, k);
        if (!path_set(&from, temp.text, name) || !tree_file_path(&to, final, f)) {
            cannot_create(final, errno);
            rc = 1;
        } else if (put_file(f, from.text, &m) != 0 || !make_parents(to.text, strlen(final) + 1)) {
            rc = 1;
        } else if (rename(from.text, to.text) != 0) {
            cannot_create(to.text, errno);
            rc = 1;
        }
    }
    /* A tree of an earlier version has no use lock's file: one is put
       there, unless another run's is there first. */
    if (rc == 0 && path_set(&to, final, PLAT_SEP_STR, USED) && plat_entry_kind(to.text) == 0) {
        rc = write_used(temp.text);
        if (rc == 0 && path_set(&from, temp.text, PLAT_SEP_STR, USED) && plat_entry_kind(to.text) == 0 &&
            rename(from.text, to.text) != 0) {
            cannot_create(to.text, errno);
            rc = 1;
        }
    }
    if (rc == 0) rc = write_stamp(temp.text);
    if (rc == 0) {
        if (!path_set(&from, temp.text, PLAT_SEP_STR, STAMP) || !path_set(&to, final, PLAT_SEP_STR, STAMP) ||
            rename(from.text, to.text) != 0) {
            cannot_create(to.text, errno);
            rc = 1;
        }
    }
    if (made) rmtree(temp.text);
    maker_end(&m);
    return rc;
}

/* This process's hold on the use lock of its shared tree (kept until the
   process ends or execs). */
void *used_hold;

/* Holds the use lock of the shared tree at tree_path. 0, or -1 with errno
   (EWOULDBLOCK: the tree is being removed; ENOENT: it has no such file,
   or is gone). */
int hold_use(void) {
    path_buf used;
    if (!path_set(&used, tree_path.text, PLAT_SEP_STR, USED)) return -1;
    used_hold = plat_lock_hold_file(used.text);
    return used_hold ? 0 : -1;
}

/* Finds, mends or makes the shared tree of table t at tree_path below
   root, and holds its use lock. 0, or 1 after the panic lines. */
int use_shared_tree(const lib_tree_table *t, const char *root) {
    for (int attempt = 0;; ++attempt) {
        uint64_t dev, ino;
        if (plat_dir_identity(tree_path.text, &dev, &ino) != 0) {
            if (make_tree(t, root, false, tree_path.text) != 0) return 1;
            hold_use();
            return 0;
        }
        bool held = hold_use() == 0;
        /* A remover has taken the lock: the tree goes away at once (it is
           renamed first), and is then made anew. */
        if (!held && errno == EWOULDBLOCK && attempt < 2000) {
            plat_sleep_ms(1);
            continue;
        }
        if (held && tree_looks_whole(t, tree_path.text)) {
            /* A maker killed after its tree went in place leaves its lock
               file: a look at the root (a few entries) finds it. */
            if (plat_dir *handle = temp_root_handle()) sweep_dead_makers(handle, false);
            return 0;
        }
        /* A shared tree at its final path was whole when it was renamed
           there; since then a cleaner of old files, or a program writing to
           its own modules, may have changed it: every file is looked at,
           those no longer as they were are made anew, and the tree is
           stamped again (also when none was). */
        size_t *bad = (size_t *)malloc((t->count + 1) * sizeof(size_t));
        if (!bad) {
            fprintf(stderr, "Panic: Can't allocate memory for %s\n", TABLE_ENTRY);
            return 1;
        }
        int rc = mend_tree(t, root, tree_path.text, bad, damaged_files(t, tree_path.text, bad));
        free(bad);
        if (rc == 0 && !held) hold_use();
        return rc;
    }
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
        rc = clean ? make_tree(&t, root.text, clean, tree_path.text) : use_shared_tree(&t, root.text);
    }
    lib_tree_table_free(&t);
    free(text);
    if (rc) return nullptr;
    tree_made = true;
    return tree_path.text;
}

void lib_tree_prune(const char *root_path, int64_t cutoff) {
    maker m;
    if (!maker_begin(&m, root_path, true)) return;
    path_buf path;
    if (dir_enum *e = dir_open_in(m.root)) {
        for (dir_enum *x; (x = dir_read(e)) != NULL;) {
            const char *name = x->entry_name;
            if (!dir_entry_is_real_directory(x->entry_attributes) || strlen(name) != sizeof TREE_HEAD - 1 + SUM_LEN ||
                strncmp(name, TREE_HEAD, sizeof TREE_HEAD - 1) != 0 || !is_lower_hex(name + sizeof TREE_HEAD - 1, SUM_LEN))
                continue;
            plat_file_info stamp;
            int64_t made;
            if (!path_set(&path, root_path, name, PLAT_SEP_STR, STAMP)) continue;
            if (plat_file_info_of(path.text, &stamp) == 0)
                made = stamp.modified;
            else if (!path_set(&path, root_path, name) || plat_dir_changed(path.text, &made) != 0)
                continue;
            if (made >= cutoff) continue;
            plat_dir *tree = plat_dir_open_in(m.root, name);
            if (!tree) continue;
            /* A tree of an earlier version has no use lock: its age alone
               tells. */
            int claim = plat_lock_claim(tree, USED, 0);
            if (claim >= 0 || errno == ENOENT) {
                char doomed[sizeof TREE_HEAD + SUM_LEN + TOKEN_MAX + 8];
                /* name is a tree's (its length checked above). */
                int n = snprintf(doomed, sizeof doomed, "%.*s.%s%s", (int)(sizeof TREE_HEAD - 1 + SUM_LEN), name,
                                 m.token, TEMP_TAIL);
                if (n > 0 && (size_t)n < sizeof doomed && plat_rename_in(m.root, name, doomed) == 0)
                    rmtree_in(m.root, doomed);
            }
            if (claim >= 0) plat_close(claim);
            plat_dir_close(tree);
        }
        dir_close(e);
    }
    plat_dir *store = plat_dir_open_in(m.root, STORE_DIR);
    if (dir_enum *e = store ? dir_open_in(store) : nullptr) {
        for (dir_enum *x; (x = dir_read(e)) != NULL;) {
            const char *name = x->entry_name;
            plat_file_info info;
            if (strlen(name) == SUM_LEN && is_lower_hex(name, SUM_LEN) &&
                path_set(&path, root_path, STORE_DIR, PLAT_SEP_STR, name) &&
                plat_file_info_of(path.text, &info) == 0 && info.modified < cutoff)
                plat_unlink_in(store, name);
        }
        dir_close(e);
    }
    plat_dir_close(store);
    maker_end(&m);
}
