// Memory files for what clean mode, or a temporary root whose files cannot
// be mapped executable, would otherwise write below the temporary root.
#include "mem_file.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>

#include "memfile_seam.h"
#include "platform.h"

namespace {

/* What this run has learnt, for the rest of the process. */
struct mem_state {
    bool root_refused; /* a file below the root could not be mapped executable */
    bool refused;      /* memory files do not serve here */
};
mem_state mem;

/* The prefix of the paths plat_memfile_path gives. */
const char OUR_PREFIX[] = "/proc/self/fd/";

}  // namespace

void mem_debug(const char *fmt, ...) {
    const char *d = getenv("ZANDREL_DEBUG");
    if (!d || !*d || strcmp(d, "0") == 0) return;
    va_list ap;
    va_start(ap, fmt);
    fputs("zandrel: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

bool mem_files_first(int clean) { return !mem.refused && (clean || mem.root_refused); }

void mem_files_note_root_refused(void) {
    if (!mem.root_refused) mem_debug("files below the temporary root cannot be mapped executable: memory files");
    mem.root_refused = true;
}

void mem_files_note_refused(const char *why) {
    if (!mem.refused) mem_debug("memory files do not serve (%s): files below the temporary root", why);
    mem.refused = true;
}

int mem_file_is_ours(const char *path) {
    return strncmp(path, OUR_PREFIX, sizeof OUR_PREFIX - 1) == 0 &&
           strchr(path + sizeof OUR_PREFIX - 1, '/') == nullptr;
}

int mem_file_descriptor(const char *path) {
    if (!mem_file_is_ours(path)) return -1;
    const char *p = path + sizeof OUR_PREFIX - 1;
    long v = 0;
    for (; *p >= '0' && *p <= '9' && v < 0x7fffffff; ++p) v = v * 10 + (*p - '0');
    return *p || p == path + sizeof OUR_PREFIX - 1 || v > 0x7fffffff ? -1 : (int)v;
}

int mem_file_from_file(const char *file, size_t bytes, const char *name, char *path, size_t size) {
    uint64_t have = 0;
    if (!bytes || plat_file_size(file, &have) != 0 || have != bytes) return -1;
    int in = plat_open_read(file);
    if (in < 0) return -1;
    plat_view view;
    int mapped = plat_map_view(in, 0, bytes, &view);
    plat_close(in);
    if (mapped != 0) return -1;
    int fd = memfile_seam_create(name);
    if (fd < 0) {
        plat_unmap_view(&view);
        mem_files_note_refused(strerror(errno));
        return -1;
    }
    /* Written, not copied into a mapping of the memory file: the system
       then makes its pages without a fault, or clearing, for each. */
    int rc = plat_write_all(fd, view.base, bytes);
    plat_unmap_view(&view);
    if (rc != 0 || plat_memfile_path(&fd, path, size) < 0) {
        plat_close(fd);
        return -1;
    }
    return 0;
}

namespace {

/* write for bfs_write_stored: to the descriptor at ctx. */
int write_to_fd(void *ctx, const void *bytes, size_t len) { return plat_write_all(*(int *)ctx, bytes, len); }

/* Puts the archive entry a into a new memory file named name: its
   descriptor, or -1 with *why saying why. Safe on any thread: it changes
   nothing of the run's state and takes none of the loader's locks. */
int make_from_entry(const bfs_iter *a, const char *name, const char **why) {
    size_t bytes = bfs_entity_size(a);
    int fd = memfile_seam_create(name);
    if (fd < 0) {
        *why = strerror(errno);
        return -1;
    }
    *why = nullptr;
    /* An entry stored as it is is written (see mem_file_from_file); one
       compressed is inflated into the file's own pages: no copy in
       between. */
    int stored = bytes ? bfs_write_stored(a, write_to_fd, &fd) : 0;
    if (stored < 0) {
        *why = strerror(errno);
    } else if (stored == 0) {
        void *image = bytes ? plat_memfile_map(fd, bytes) : nullptr;
        if (!image) {
            *why = bytes ? strerror(errno) : "an empty entry";
        } else {
            if (!bfs_extract(a, image)) *why = "the entry cannot be extracted";
            plat_memfile_unmap(image, bytes);
        }
    }
    if (*why) {
        plat_close(fd);
        return -1;
    }
    return fd;
}

/* Memory files made ahead, on a helper thread, for the XS objects of the
   modules the script loads: the module is compiled first, so by the time
   its loader asks for the object it is there, and the run waits for
   neither its inflation nor the system's work for the file's pages. */
enum ahead_state { AHEAD_QUEUED, AHEAD_WORKING, AHEAD_READY, AHEAD_FAILED, AHEAD_TAKEN };

struct ahead_slot {
    bfs_iter entry;      /* the archive entry; set before the slot is counted */
    char entry_name[256];
    char name[64];       /* the memory file's name */
    int fd;              /* the memory file, once ready */
    int state;           /* an ahead_state (atomic): the helper sets WORKING, READY and FAILED */
};

/* The most objects made ahead in one run; later ones are made when asked
   for, as without a helper. */
const int AHEAD_MOST = 64;

struct ahead_table {
    ahead_slot slot[AHEAD_MOST];
    int count;           /* slots queued (atomic) */
    int owner;           /* the process whose helper serves the table: 0 until one starts; a
                            forked child is not it, and makes its files itself */
    bool no_helper;      /* no helper can be had here: one processor, or no thread */
    bool said;           /* the debug line on objects made ahead was written */
    int stop;            /* set (atomic) once the run has ended: the helper then ends too */
    int news;            /* raised (atomic) after each slot queued and at the stop: the helper waits on it */
};
ahead_table ahead;

/* The helper: makes the queued files in order and waits for more, until
   the run ends (mem_file_ahead_end) or the process does. */
void ahead_run(void *) {
    int done = 0;
    for (;;) {
        int seen = __atomic_load_n(&ahead.news, __ATOMIC_ACQUIRE);
        int count = __atomic_load_n(&ahead.count, __ATOMIC_ACQUIRE);
        if (__atomic_load_n(&ahead.stop, __ATOMIC_ACQUIRE)) return;
        if (done == count) {
            plat_wait_while(&ahead.news, seen);
            continue;
        }
        ahead_slot *s = &ahead.slot[done++];
        int queued = AHEAD_QUEUED;
        if (!__atomic_compare_exchange_n(&s->state, &queued, AHEAD_WORKING, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE))
            continue; /* taken by the run before the helper came to it */
        const char *why = nullptr;
        s->fd = make_from_entry(&s->entry, s->name, &why);
        __atomic_store_n(&s->state, s->fd >= 0 ? AHEAD_READY : AHEAD_FAILED, __ATOMIC_RELEASE);
        plat_wake_all(&s->state);
    }
}

/* The slot for entry in this process's table, or null. */
ahead_slot *ahead_find(const char *entry, size_t len) {
    if (ahead.owner != plat_getpid()) return nullptr;
    int count = __atomic_load_n(&ahead.count, __ATOMIC_ACQUIRE);
    for (int i = 0; i < count; i++)
        if (strlen(ahead.slot[i].entry_name) == len && memcmp(ahead.slot[i].entry_name, entry, len) == 0)
            return &ahead.slot[i];
    return nullptr;
}

}  // namespace

int mem_file_from_entry(const bfs_iter *a, const char *name, char *path, size_t size) {
    const char *why = nullptr;
    int fd = make_from_entry(a, name, &why);
    if (fd >= 0 && plat_memfile_path(&fd, path, size) < 0) {
        why = strerror(errno);
        plat_close(fd);
        fd = -1;
    }
    if (fd < 0) {
        mem_files_note_refused(why);
        return -1;
    }
    return 0;
}

void mem_file_ahead(bfs archive, const char *entry, size_t len, const char *name) {
    if (ahead.no_helper || len >= sizeof ahead.slot[0].entry_name || strlen(name) >= sizeof ahead.slot[0].name) return;
    /* Most modules have no object: those start no helper. */
    bfs_iter found;
    if (!bfs_find(archive, entry, len, &found)) return;
    int self = plat_getpid();
    if (ahead.owner != self) {
        /* The first object of this process (or of a forked child, whose
           parent's helper did not come along): a helper of its own, where
           a second processor can run it. */
        if (plat_cpu_count() < 2) {
            ahead.no_helper = true;
            return;
        }
        __atomic_store_n(&ahead.count, 0, __ATOMIC_RELEASE);
        if (!plat_thread_start(ahead_run, nullptr)) {
            ahead.no_helper = true;
            return;
        }
        ahead.owner = self;
    }
    int count = __atomic_load_n(&ahead.count, __ATOMIC_ACQUIRE);
    if (count >= AHEAD_MOST || ahead_find(entry, len)) return;
    ahead_slot *s = &ahead.slot[count];
    s->entry = found;
    memcpy(s->entry_name, entry, len);
    s->entry_name[len] = '\0';
    snprintf(s->name, sizeof s->name, "%s", name);
    s->state = AHEAD_QUEUED;
    __atomic_store_n(&ahead.count, count + 1, __ATOMIC_RELEASE);
    __atomic_fetch_add(&ahead.news, 1, __ATOMIC_RELEASE);
    plat_wake_all(&ahead.news);
}

void mem_file_ahead_end(void) {
    if (ahead.owner != plat_getpid()) return;
    ahead.no_helper = true;
    __atomic_store_n(&ahead.stop, 1, __ATOMIC_RELEASE);
    __atomic_fetch_add(&ahead.news, 1, __ATOMIC_RELEASE);
    plat_wake_all(&ahead.news);
}

int mem_file_take(const char *entry, size_t len, char *path, size_t size) {
    ahead_slot *s = ahead_find(entry, len);
    if (!s) return -1;
    int state = AHEAD_QUEUED;
    /* Not begun yet: the caller makes it now rather than wait. */
    if (__atomic_compare_exchange_n(&s->state, &state, AHEAD_TAKEN, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return -1;
    while (state == AHEAD_WORKING) {
        plat_wait_while(&s->state, AHEAD_WORKING);
        state = __atomic_load_n(&s->state, __ATOMIC_ACQUIRE);
    }
    if (state != AHEAD_READY) return -1;
    __atomic_store_n(&s->state, AHEAD_TAKEN, __ATOMIC_RELEASE);
    /* Named here, on the run's own thread: the name must not be one the
       loader already knows. */
    if (plat_memfile_path(&s->fd, path, size) < 0) {
        plat_close(s->fd);
        return -1;
    }
    if (!ahead.said) mem_debug("XS objects are made ahead in memory files, on a helper thread");
    ahead.said = true;
    return 0;
}
