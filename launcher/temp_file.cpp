// Files written below the temporary root, and the XS loader's extraction.
#include "temp_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bfs.h"
#include "dir_enum.h"
#include "mem_file.h"
#include "settings.h"

namespace {

/* The part of a temporary name between "<name>." and ".tmp": the writer's
   process id, then "-" and 16 hex digits in the form that is locked. 1 for
   the locked form, 2 for the process id alone (*pid set), 0 for neither. */
int temp_form(const char *mid, size_t len, int *pid) {
    size_t i = 0;
    long long v = 0;
    while (i < len && i < 10 && mid[i] >= '0' && mid[i] <= '9') v = v * 10 + (mid[i++] - '0');
    if (i == 0 || v <= 0 || v > 0x7fffffff) return 0;
    *pid = (int)v;
    if (i == len) return 2;
    if (mid[i] != '-' || len - i - 1 != 16) return 0;
    for (size_t k = i + 1; k < len; ++k)
        if (!((mid[k] >= '0' && mid[k] <= '9') || (mid[k] >= 'a' && mid[k] <= 'f'))) return 0;
    return 1;
}

/* Removes the temporary files for base whose writers have died: in d, or
   with sub ("SUB/", a directory below d) in d's directory SUB, where
   every name is "SUB/NAME" relative to d. */
void remove_dead_temps(plat_dir *d, const char *sub, const char *base) {
    size_t sub_len = strlen(sub);
    dir_enum *e;
    if (sub_len) {
        char dir[PLAT_PATH_MAX];
        snprintf(dir, sizeof dir, "%.*s", (int)(sub_len - 1), sub);
        e = dir_open_below(d, dir);
    } else {
        e = dir_open_in(d);
    }
    if (!e) return;
    size_t base_len = strlen(base);
    int self = plat_getpid();
    for (dir_enum *x; (x = dir_read(e)) != NULL;) {
        const char *entry = x->entry_name;
        if (x->entry_attributes & (0x10u | 0x400u)) continue; /* directories and links are not ours */
        if (strncmp(entry, base, base_len) != 0 || entry[base_len] != '.') continue;
        const char *mid = entry + base_len + 1;
        size_t mid_len = strlen(mid);
        if (mid_len < 5 || strcmp(mid + mid_len - 4, ".tmp") != 0) continue;
        char name[PLAT_PATH_MAX];
        if (snprintf(name, sizeof name, "%s%s", sub, entry) >= (int)sizeof name) continue;
        int pid = 0;
        int form = temp_form(mid, mid_len - 4, &pid);
        if (form == 2 && pid != self && !plat_process_alive(pid)) {
            plat_unlink_in(d, name);
        } else if (form == 1) {
            int claim = plat_lock_claim(d, name, 0);
            if (claim >= 0) {
                plat_unlink_in(d, name);
                plat_close(claim);
            }
        }
    }
    dir_close(e);
}

bool one_component(const char *name) {
    return name[0] && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '/') &&
           !strchr(name, PLAT_SEP);
}

/* A name relative to a directory handle as the writers use them: NAME, or
   SUB/NAME, each part one component. */
bool relative_name(const char *name) {
    const char *slash = strchr(name, '/');
    if (!slash) return one_component(name);
    if (slash == name || (size_t)(slash - name) >= PLAT_PATH_MAX) return false;
    char sub[PLAT_PATH_MAX];
    memcpy(sub, name, (size_t)(slash - name));
    sub[slash - name] = '\0';
    return one_component(sub) && one_component(slash + 1);
}

/* Writes the size bytes at data to fd: at once, or with a source, each run
   as it is counted ready, with its writeback started, until the outcome
   says that they all stand. 0, or -1 with errno. */
int write_out(int fd, const char *data, size_t size, const whole_file_source *source) {
    if (!source) return plat_write_all(fd, data, size);
    size_t written = 0;
    for (;;) {
        /* Read before what it announces: a change after the look below
           then makes the wait return at once. */
        int seen = source->news ? __atomic_load_n(source->news, __ATOMIC_ACQUIRE) : 0;
        int outcome = __atomic_load_n(source->outcome, __ATOMIC_ACQUIRE);
        size_t ready = __atomic_load_n(source->ready, __ATOMIC_ACQUIRE);
        if (outcome < 0) {
            errno = ECANCELED;
            return -1;
        }
        if (ready > written) {
            if (plat_write_all(fd, data + written, ready - written) != 0) return -1;
            plat_start_writeback(fd, written, ready - written);
            written = ready;
        } else if (outcome > 0 && written == size) {
            return 0;
        } else if (source->news) {
            plat_wait_while(source->news, seen);
        } else {
            plat_yield();
        }
    }
}

/* The names a handed-off file travels with: "<temporary name>\0<name>\0". */
const size_t HANDED_NAMES_MAX = 2 * 256;

/* The tag of the message that carries the file itself. */
const char HANDED_FILE_TAG[] = "file";

/* The run's last message to the helper: no more files. */
const char HANDED_END[] = "end";

/* The most files one run hands off: each stays open until the run ends,
   for the loader that loads it by its descriptor. */
const int MOST_HANDED = 64;

/* The helper that takes written files over (start_helper):
   the channel to it (-1 when none), the channel's identity, the process
   that started it (a forked child neither hands off nor waits for its
   parent's), and how many files have gone to it. */
struct {
    int channel = -1;
    uint64_t dev = 0, ino = 0;
    int owner = 0;
    int files = 0;
} handed;

/* Puts the flushed temporary file tmp in place as base, in d, with its lock
   still held. true when base now stands for a whole file. */
bool put_in_place(plat_dir *d, const char *tmp, const char *base) {
    if (plat_rename_in(d, tmp, base) == 0) return true;
    return plat_entry_kind_in(d, base) == 'f';
}

/* Receives one handed file: the directory with both names ("<temporary
   name>\0<name>\0"), then the file; flushes it and renames it into place.
   A file that cannot be flushed, or a message that is not what it should
   be, leaves the temporary file removed (or, had the writer died first,
   for the next writer's sweep). false at the end of the channel. */
bool finish_one(int channel) {
    plat_dir *d = nullptr, *none = nullptr;
    char names[HANDED_NAMES_MAX + 1];
    char tag[sizeof HANDED_FILE_TAG];
    int file = -1;
    int n = plat_recv_dir(channel, &d, names, HANDED_NAMES_MAX, nullptr);
    if (n == (int)sizeof HANDED_END && !d && memcmp(names, HANDED_END, sizeof HANDED_END) == 0) return false;
    int m = n > 0 ? plat_recv_dir(channel, &none, tag, sizeof tag, &file) : 0;
    plat_dir_close(none);
    if (d && file >= 0 && n > 0 && m == (int)sizeof tag && memcmp(tag, HANDED_FILE_TAG, sizeof tag) == 0) {
        names[n] = '\0';
        const char *tmp = names;
        size_t tmp_len = strlen(tmp);
        const char *base = tmp_len + 1 < (size_t)n ? names + tmp_len + 1 : "";
        if (relative_name(tmp) && relative_name(base)) {
            /* Renamed before it is closed: the lock then guards it from
               other writers' sweeps until its name is final. */
            if (plat_sync_fd(file) != 0 || !put_in_place(d, tmp, base)) plat_unlink_in(d, tmp);
        }
    }
    if (file >= 0) plat_close(file);
    plat_dir_close(d);
    return n > 0 && m > 0;
}

/* The helper's whole life: every file handed to it, in turn, until the
   run says that no more come or the channel ends (an exec, or the end of
   the process). */
[[noreturn]] void finish_handed_files(int channel) {
    while (finish_one(channel)) {
    }
    plat_exit_now(0);
}

/* The fewest descriptors a process may have for a helper to be started. */
const int HELPER_MIN_DESCRIPTORS = 64;

/* Starts the helper that takes this run's written files. Started when the
   first file (the interpreter library) is written, not before its
   inflation: with a helper forked first, a first run on two processors
   took a third more processor time and 1.3 times as long (as measured;
   not in page faults, whose count was lower). false when none can be
   started. */
bool start_helper(void) {
    /* The channel to the helper takes a descriptor for the whole run: where
       a program may have only a few, the run keeps them for the program
       (with a helper a first run needed two more than perl; without, one). */
    if (plat_descriptor_limit() < HELPER_MIN_DESCRIPTORS) {
        mem_debug("no helper process (%d descriptors at most): the run flushes what it writes itself",
                  plat_descriptor_limit());
        return false;
    }
    int channel = -1;
    int role = plat_helper_start(&channel);
    if (role == 1) finish_handed_files(channel);
    if (role < 0) {
        mem_debug("no helper process (%s): the run flushes what it writes itself", strerror(errno));
        return false;
    }
    mem_debug("a helper process flushes what this run writes and puts it in place");
    handed.channel = channel;
    handed.owner = plat_getpid();
    handed.files = 0;
    if (plat_fd_identity(channel, &handed.dev, &handed.ino) == 0) return true;
    plat_close(channel);
    handed.channel = -1;
    return false;
}

/* Hands the written temporary file fd (tmp in d, to become base) to this
   run's helper (started now when there is none), which flushes it and
   renames it into place while this process goes on. 0 when the helper has
   it (fd stays open for the caller), -1 when none serves (nothing was
   handed over). */
int hand_off(plat_dir *d, int fd, const char *tmp, const char *base) {
    if (!whole_file_handing() && !start_helper()) return -1;
    if (handed.files >= MOST_HANDED) return -1;
    size_t tmp_len = strlen(tmp), base_len = strlen(base);
    char names[HANDED_NAMES_MAX];
    if (tmp_len + base_len + 2 > HANDED_NAMES_MAX) return -1;
    memcpy(names, tmp, tmp_len + 1);
    memcpy(names + tmp_len + 1, base, base_len + 1);
    if (plat_send_dir(handed.channel, d, names, tmp_len + base_len + 2) == 0 &&
        plat_send_file(handed.channel, fd, HANDED_FILE_TAG, sizeof HANDED_FILE_TAG) == 0) {
        ++handed.files;
        return 0;
    }
    /* The channel no longer serves (the helper is gone): whatever was
       handed before is in place once the helper ends. */
    whole_file_handed_wait();
    return -1;
}

}  // namespace

int whole_file_write(const char *path, const void *data, size_t size) {
    return whole_file_write_kept(path, data, size, nullptr, nullptr);
}

int whole_file_write_kept(const char *path, const void *data, size_t size, int (*keep)(void *ctx), void *ctx) {
    return whole_file_write_followed(path, data, size, nullptr, keep, ctx);
}

int whole_file_write_followed(const char *path, const void *data, size_t size, const whole_file_source *source,
                              int (*keep)(void *ctx), void *ctx) {
    return whole_file_write_handed(path, data, size, source, keep, ctx, nullptr);
}

namespace {

/* Where the file at path is written: the directory handle d that its
   names are relative to, sub ("SUB/" or "") in front of every name, and
   its last component base (within path). A file in a directory right below
   the temporary root (a path named from the root's handle, where the root
   is kept by descriptor) is written through the root's own handle, so that
   writing it takes no descriptor but the file's own (a first run then needs
   at most one more than perl); elsewhere its directory is opened. */
struct write_place {
    plat_dir *d = nullptr;
    bool own = false; /* d was opened here */
    char sub[PLAT_PATH_MAX] = "";
    const char *base = nullptr;
};

/* Fills place for path: true, or false with errno. */
bool open_place(const char *path, write_place *place) {
    const char *slash = strrchr(path, '/');
    const char *sep = strrchr(path, PLAT_SEP);
    if (!slash || (sep && sep > slash)) slash = sep;
    if (!slash || !slash[1] || (size_t)(slash - path) >= PLAT_PATH_MAX) {
        errno = EINVAL;
        return false;
    }
    place->base = slash + 1;
    plat_dir *root = plat_dirs_by_descriptor() ? temp_root_handle() : nullptr;
    char prefix[PLAT_PATH_MAX];
    int p = root ? plat_dir_path(root, prefix, sizeof prefix) : -1;
    if (p > 0 && strncmp(path, prefix, (size_t)p) == 0) {
        const char *sub = path + p;
        size_t sub_len = (size_t)(slash - sub) + 1; /* with the separator */
        if (slash > sub && memchr(sub, '/', sub_len - 1) == nullptr && memchr(sub, PLAT_SEP, sub_len - 1) == nullptr) {
            memcpy(place->sub, sub, sub_len - 1);
            place->sub[sub_len - 1] = '/';
            place->sub[sub_len] = '\0';
            char one[PLAT_PATH_MAX];
            memcpy(one, sub, sub_len - 1);
            one[sub_len - 1] = '\0';
            if (one_component(one)) {
                place->d = root;
                place->own = false;
                return true;
            }
            place->sub[0] = '\0';
        }
    }
    char dir[PLAT_PATH_MAX];
    size_t dir_len = slash == path ? 1 : (size_t)(slash - path);
    memcpy(dir, path, dir_len);
    dir[dir_len] = '\0';
    place->d = plat_dir_open(dir, 0);
    place->own = true;
    return place->d != nullptr;
}

void close_place(write_place *place) {
    if (place->own) plat_dir_close(place->d);
    place->d = nullptr;
}

}  // namespace

void whole_file_sweep(const char *path) {
    write_place place;
    if (!open_place(path, &place)) return;
    remove_dead_temps(place.d, place.sub, place.base);
    close_place(&place);
}

int whole_file_write_handed(const char *path, const void *data, size_t size, const whole_file_source *source,
                            int (*keep)(void *ctx), void *ctx, int *handed_fd) {
    if (handed_fd) *handed_fd = -1;
    write_place place;
    if (!open_place(path, &place)) return -1;
    plat_dir *d = place.d;
    remove_dead_temps(d, place.sub, place.base);
    char base[PLAT_PATH_MAX];
    if (snprintf(base, sizeof base, "%s%s", place.sub, place.base) >= (int)sizeof base) {
        close_place(&place);
        errno = ENAMETOOLONG;
        return -1;
    }

    int rc = -1, e = EEXIST;
    for (int attempt = 0; attempt < 8; ++attempt) {
        char tmp[PLAT_PATH_MAX + 48]; /* base and ".<pid>-<16 hex digits>.tmp" */
        unsigned char r[8];
        if (plat_random(r, sizeof r) == 0)
            snprintf(tmp, sizeof tmp, "%s.%d-%02x%02x%02x%02x%02x%02x%02x%02x.tmp", base, plat_getpid(), r[0], r[1],
                     r[2], r[3], r[4], r[5], r[6], r[7]);
        else if (attempt == 0)
            snprintf(tmp, sizeof tmp, "%s.%d.tmp", base, plat_getpid());
        else
            snprintf(tmp, sizeof tmp, "%s.%d-%d.tmp", base, plat_getpid(), attempt);
        int fd = plat_create_locked(d, tmp);
        if (fd < 0) {
            e = errno;
            if (e == EEXIST || e == EAGAIN) continue;
            break;
        }
        bool ok = write_out(fd, (const char *)data, size, source) == 0;
        e = errno;
        if (ok && handed_fd) {
            /* The bytes are all written: once they are known to be kept, a
               helper may flush and rename the file while the caller loads
               it through its descriptor. */
            if (keep && !keep(ctx)) {
                plat_close(fd);
                plat_unlink_in(d, tmp);
                e = EINVAL;
                break;
            }
            keep = nullptr;
            if (hand_off(d, fd, tmp, base) == 0) {
                *handed_fd = fd;
                rc = 0;
                break;
            }
        }
        /* Flushed to storage before the rename, so that the name never
           stands for a file a crash cut short. */
        ok = ok && plat_sync_fd(fd) == 0;
        if (!ok) e = errno;
        if (plat_close_checked(fd) != 0 && ok) {
            ok = false;
            e = errno;
        }
        if (ok && keep && !keep(ctx)) {
            ok = false;
            e = EINVAL;
        }
        if (!ok) {
            plat_unlink_in(d, tmp);
            break;
        }
        if (plat_rename_in(d, tmp, base) == 0) {
            rc = 0;
            break;
        }
        e = errno;
        plat_unlink_in(d, tmp);
        /* Where a rename cannot replace a file, another process has just
           put its whole copy in place, and that one serves. */
        if (plat_entry_kind_in(d, base) == 'f') {
            rc = 0;
            break;
        }
        /* Another writer's clean-up took the finished copy: once more. */
        if (e != ENOENT) break;
    }
    close_place(&place);
    errno = e;
    return rc;
}

int whole_file_handing(void) { return handed.channel >= 0 && handed.owner == plat_getpid(); }

bool whole_file_handed_path(int *fd, char *buf, size_t size) {
    char by_fd[64];
    int n = plat_memfile_path(fd, by_fd, sizeof by_fd);
    if (n > 0 && (size_t)n < size) {
        memcpy(buf, by_fd, (size_t)n + 1);
        return true;
    }
    /* Not to be named by its descriptor: loaded from its place, once it is
       there. */
    whole_file_handed_wait();
    return false;
}

void whole_file_handed_wait(void) {
    if (!whole_file_handing()) return;
    /* A channel that the program closed (its number perhaps reused) is
       neither waited on nor closed. */
    if (handed.files == 0 ||
        plat_helper_finish(handed.channel, handed.dev, handed.ino, HANDED_END, sizeof HANDED_END))
        plat_close(handed.channel);
    handed.channel = -1;
}

namespace {

/* The descriptors behind the paths temp_file_provide gave out
   ("/proc/self/fd/N": a memory file, or a written file whose flush a
   helper took): open until the loader has loaded from them
   (temp_file_loaded); -1 marks a free slot. */
const int OPEN_FOR_LOADER_MOST = 128;
int open_for_loader[OPEN_FOR_LOADER_MOST];
int open_for_loader_count = 0;

/* Records fd as open for the loader (beyond the table's room it stays
   open for the run, as before there was one). */
void note_open_for_loader(int fd) {
    if (fd < 0) return;
    for (int i = 0; i < open_for_loader_count; ++i)
        if (open_for_loader[i] < 0) {
            open_for_loader[i] = fd;
            return;
        }
    if (open_for_loader_count < OPEN_FOR_LOADER_MOST) open_for_loader[open_for_loader_count++] = fd;
}

}  // namespace

void temp_file_loaded(const char *path) {
    int fd = mem_file_descriptor(path);
    if (fd < 0) return;
    for (int i = 0; i < open_for_loader_count; ++i)
        if (open_for_loader[i] == fd) {
            open_for_loader[i] = -1;
            plat_close(fd);
            return;
        }
}

int temp_file_provide(const char *entry, size_t entry_len, const char *subdir, const char *name,
                      temp_dir_kind kind, temp_file_result *r) {
    r->open[0] = '\0';
    r->text[0] = '\0';
    if (mem_files_first(kind != TEMP_ROOT) && one_component(name)) {
        if (mem_file_take(entry, entry_len, r->open, sizeof r->open) == 0) {
            snprintf(r->text, sizeof r->text, "%s", r->open);
            note_open_for_loader(mem_file_descriptor(r->open));
            return 1;
        }
        bfs_iter m;
        if (bfs_find(launch_settings.archive, entry, entry_len, &m) &&
            mem_file_from_entry(&m, name, r->open, sizeof r->open) == 0) {
            snprintf(r->text, sizeof r->text, "%s", r->open);
            note_open_for_loader(mem_file_descriptor(r->open));
            return 1;
        }
    }
    const char *dir = get_temp_dir(kind, launch_settings.tmpdir);
    if (!dir) {
        snprintf(r->text, sizeof r->text, "Can't find temp directory");
        return 0;
    }
    char shown_dir[PLAT_PATH_MAX];
    int n = snprintf(shown_dir, sizeof shown_dir, "%s%s", dir, subdir);
    if (n < 0 || (size_t)n >= sizeof shown_dir || !one_component(subdir) || !one_component(name)) {
        snprintf(r->text, sizeof r->text, "Can't write %s%s/%s: %s", dir, subdir, name, strerror(EINVAL));
        return 0;
    }
    char *open_dir = temp_open_path(shown_dir);
    if (!open_dir) {
        snprintf(r->text, sizeof r->text, "Can't find temp directory");
        return 0;
    }
    int open_len = snprintf(r->open, sizeof r->open, "%s/%s", open_dir, name);
    snprintf(r->text, sizeof r->text, "%s/%s", shown_dir, name);
    if (open_len < 0 || (size_t)open_len >= sizeof r->open) {
        free(open_dir);
        snprintf(r->text, sizeof r->text, "Can't write %s/%s: %s", shown_dir, name, strerror(ENAMETOOLONG));
        return 0;
    }
    /* A later run finds the file: one look at its size, no more. A file of
       another size (cut short by a crash) is written again. */
    uint64_t have = 0;
    bfs_iter found_it;
    if (plat_file_size(r->open, &have) == 0 &&
        (!PLAT_CACHE_IS_CHECKED ||
         (bfs_find(launch_settings.archive, entry, entry_len, &found_it) && have == bfs_entity_size(&found_it)))) {
        free(open_dir);
        whole_file_sweep(r->open);
        return 1;
    }
    /* An existing directory is the normal case. */
    int e = plat_mkdir_private(open_dir) == 0 ? 0 : errno;
    int found = plat_entry_kind(open_dir);
    free(open_dir);
    if (found != 'd') {
        snprintf(r->text, sizeof r->text, "Can't create directory %s: %s", shown_dir, strerror(e ? e : ENOTDIR));
        return 0;
    }

    bfs_iter it;
    void *image = nullptr;
    uint32_t size = 0;
    bool extracted = bfs_find(launch_settings.archive, entry, entry_len, &it) != 0;
    if (extracted) {
        size = bfs_entity_size(&it);
        image = malloc((size_t)size + 1);
        extracted = image && bfs_extract(&it, image);
    }
    if (!extracted) {
        free(image);
        snprintf(r->text, sizeof r->text, "Can't extract %.*s from %s", (int)entry_len, entry,
                 launch_settings.exe_path ? launch_settings.exe_path : "");
        return 0;
    }
    /* In a run whose helper flushes files (a first run, writing the
       interpreter library too), the loader takes the written file through
       its descriptor, which stays open for the rest of the run. */
    int handed_fd = -1;
    int rc = whole_file_write_handed(r->open, image, size, nullptr, nullptr, nullptr,
                                     whole_file_handing() ? &handed_fd : nullptr);
    e = errno;
    free(image);
    if (rc != 0) {
        snprintf(r->text, sizeof r->text, "Can't write %s/%s: %s", shown_dir, name, strerror(e));
        return 0;
    }
    if (handed_fd >= 0) {
        if (whole_file_handed_path(&handed_fd, r->open, sizeof r->open))
            note_open_for_loader(handed_fd);
        else
            plat_close(handed_fd);
    }
    return 1;
}

int temp_file_again(const char *entry, size_t entry_len, const char *subdir, const char *name, temp_dir_kind kind,
                    const char *path, const char *why, temp_file_result *r) {
    r->open[0] = '\0';
    r->text[0] = '\0';
    if (!plat_lib_exec_refused(path, why)) return -1;
    if (mem_file_is_ours(path)) {
        mem_files_note_refused(why ? why : "the loader refused it");
    } else {
        if (!mem_files_first(1)) return -1; /* memory files were refused already */
        mem_files_note_root_refused();
    }
    return temp_file_provide(entry, entry_len, subdir, name, kind, r);
}
