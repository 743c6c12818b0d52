// Making the interpreter library available: one already in the process, the
// archive's copy written below the temporary root (shared, named by its
// checksum, or per-process in clean mode), or the system's own.
#include "provision.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bfs_md5.h"

#include "interp_api.h"
#include "interp_vars.h"
#include "mem_file.h"
#include "clean_guard.h"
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

/* Whether image holds the bytes the checksum text names (either letter
   case). */
static int matches_checksum(const char *image, size_t size, const char *md5_text) {
    char sum[BFS_MD5_HEX_LEN + 1];
    bfs_md5_hex(image, size, sum);
    return plat_strnicmp(sum, md5_text, BFS_MD5_HEX_LEN) == 0;
}

/* The library's bytes while they are inflated on one thread and read on
   others: the checksum is taken part by part by the threads that inflate
   them (where the archive carries the states between parts) or follows the
   inflation on a thread of its own, and the writing of the file follows
   it, so that both end soon after the last part is inflated. */
struct library_image {
    const bfs_iter *entry; /* the library entry */
    char *image;           /* its bytes, kept by write_library */
    size_t size;           /* their number */
    bfs_follow follow;     /* follow.ready: leading bytes of image inflated so far (atomic) */
    int outcome;           /* 0 while inflating, then 1 when every byte stands, -1 when none does (atomic) */
};

/* The inflation, on a thread of its own. The readers may take the bytes
   as they are counted ready, but conclude nothing before the outcome: the
   stream's check comes last. */
static void extract_run(void *arg) {
    library_image *l = static_cast<library_image *>(arg);
    int ok = bfs_extract_followed(l->entry, l->image, &l->follow) != nullptr;
    __atomic_store_n(&l->outcome, ok ? 1 : -1, __ATOMIC_RELEASE);
    bfs_follow_tell(&l->follow);
}

/* The checksum of the library: taken part by part (states set), on a
   thread of its own where one can be started (by write_library), or here;
   its answer taken by checksum_kept. */
struct checksum_job {
    library_image *lib;
    const char *md5_text;  /* the checksum text the bytes must match */
    size_t parts;          /* with states: the library's parts, else 0 */
    bfs_md5_state *states; /* states[k]: the MD5 state before part k (the archive's, k > 0) */
    unsigned char *part_ok; /* each part's verdict, written by the thread that inflated it */
    plat_thread *thread;   /* the thread computing it, null once joined or when none */
    int matches;           /* the answer, valid once thread is null (with states: once checksum_kept answered) */
};

/* The states between the library's parts from the archive's entry, into
   job: 0, or 1 (nothing set) when the entry is missing or not the states
   of a library of this size. */
static int read_part_states(checksum_job *job, size_t size) {
    bfs_iter st;
    size_t parts = bfs_part_count(size);
    if (!parts ||
        !bfs_find(launch_settings.archive, BFS_NAME_LIBRARY_STATES, BFS_NAME_LEN(BFS_NAME_LIBRARY_STATES), &st) ||
        bfs_entity_size(&st) != (parts - 1) * (BFS_MD5_HEX_LEN + 1))
        return 1;
    char *text = (char *)malloc(bfs_entity_size(&st));
    bfs_md5_state *states = (bfs_md5_state *)malloc(parts * sizeof *states);
    unsigned char *part_ok = (unsigned char *)calloc(parts, 1);
    int bad = !text || !states || !part_ok || !bfs_extract(&st, text);
    if (!bad) bfs_md5_begin(&states[0]);
    for (size_t k = 1; !bad && k < parts; ++k) {
        const char *line = text + (k - 1) * (BFS_MD5_HEX_LEN + 1);
        bad = line[BFS_MD5_HEX_LEN] != '\n' || bfs_md5_state_read(&states[k], line, (uint64_t)k * BFS_PART_SIZE);
    }
    free(text);
    if (bad) {
        free(states);
        free(part_ok);
        return 1;
    }
    job->parts = parts;
    job->states = states;
    job->part_ok = part_ok;
    return 0;
}

/* The n parts (full ones, none the last) at part[] with their bytes in
   piece[], hashed side by side, each from the state before it: its verdict
   is whether it ends in the state after it. */
static void check_side_by_side(checksum_job *j, const bfs_piece *piece, const size_t *part, int n) {
    if (n <= 0 || n > BFS_MOST_LANES) return;
    bfs_md5_state md5[BFS_MOST_LANES];
    bfs_md5_state *lane[BFS_MOST_LANES] = {};
    const void *bytes[BFS_MOST_LANES] = {};
    for (int l = 0; l < n; ++l) {
        md5[l] = j->states[part[l]];
        lane[l] = &md5[l];
        bytes[l] = piece[l].bytes;
    }
    bfs_md5_lanes(lane, bytes, n, BFS_PART_SIZE);
    for (int l = 0; l < n; ++l)
        j->part_ok[part[l]] = memcmp(md5[l].h, j->states[part[l] + 1].h, sizeof md5[l].h) == 0;
}

/* The check of finished parts, on one of the threads that inflate them,
   several at once where they were finished together: each is hashed from
   the state before it and must end in the state after it, the last part in
   the checksum text. The parts but the last are hashed side by side
   (bfs_md5_lanes): on a machine of two processors the sum took as much
   processor time as the inflation, and a first run took a fifth longer for
   it. A piece that is no part (the library inflated in one piece) gets no
   verdict, and the answer is then the whole sum's. */
static void check_parts(void *arg, const bfs_piece *piece, int count) {
    checksum_job *j = static_cast<checksum_job *>(arg);
    bfs_piece side[BFS_MOST_LANES];
    size_t part[BFS_MOST_LANES];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const size_t at = piece[i].at, len = piece[i].len;
        const size_t k = at / BFS_PART_SIZE;
        if (at % BFS_PART_SIZE || k >= j->parts ||
            (k + 1 < j->parts ? len != BFS_PART_SIZE : at + len != j->lib->size))
            continue;
        if (k + 1 == j->parts) {
            bfs_md5_state last = j->states[k];
            char sum[BFS_MD5_HEX_LEN + 1];
            bfs_md5_end(&last, piece[i].bytes, len, sum);
            j->part_ok[k] = plat_strnicmp(sum, j->md5_text, BFS_MD5_HEX_LEN) == 0;
            continue;
        }
        side[n] = piece[i];
        part[n++] = k;
        if (n == BFS_MOST_LANES) {
            check_side_by_side(j, side, part, n);
            n = 0;
        }
    }
    check_side_by_side(j, side, part, n);
}

static void checksum_run(void *job) {
    checksum_job *j = static_cast<checksum_job *>(job);
    library_image *l = j->lib;
    bfs_md5_state md5;
    bfs_md5_begin(&md5);
    size_t taken = 0;
    for (;;) {
        int seen = __atomic_load_n(&l->follow.news, __ATOMIC_ACQUIRE);
        int outcome = __atomic_load_n(&l->outcome, __ATOMIC_ACQUIRE);
        size_t ready = __atomic_load_n(&l->follow.ready, __ATOMIC_ACQUIRE);
        if (outcome < 0) {
            j->matches = 0;
            return;
        }
        size_t whole = (ready - taken) / BFS_MD5_BLOCK * BFS_MD5_BLOCK;
        if (whole) {
            bfs_md5_blocks(&md5, l->image + taken, whole);
            taken += whole;
        } else if (outcome > 0 && ready == l->size) {
            break;
        } else {
            plat_wait_while(&l->follow.news, seen);
        }
    }
    char sum[BFS_MD5_HEX_LEN + 1];
    bfs_md5_end(&md5, l->image + taken, l->size - taken, sum);
    j->matches = plat_strnicmp(sum, j->md5_text, BFS_MD5_HEX_LEN) == 0;
}

/* whole_file_write_kept's last word, once the library is inflated: whether
   the bytes match. With states, every part must have passed its check;
   where one did not (or the library came in one piece), the whole sum
   decides, so that wrong states never turn away a right library. */
static int checksum_kept(void *job) {
    checksum_job *j = static_cast<checksum_job *>(job);
    plat_thread_join(j->thread);
    j->thread = nullptr;
    if (j->parts) {
        int outcome = __atomic_load_n(&j->lib->outcome, __ATOMIC_ACQUIRE);
        /* A write that failed while the library was still being inflated
           asks too early: write_library asks again once it is. */
        if (outcome == 0) return 0;
        size_t k = 0;
        while (k < j->parts && j->part_ok[k]) ++k;
        j->matches = outcome > 0 && (k == j->parts || matches_checksum(j->lib->image, j->lib->size, j->md5_text));
        j->parts = 0; /* answered: a later attempt at another name asks again and gets the same */
    }
    return j->matches;
}

/* Writes the inflated library to open_path, with the checksum's word
   when job is not null (see write_library), the flush and rename perhaps
   handed off (handed_fd, see whole_file_write_handed). 0, or -1 with
   errno. */
static int write_image(const char *open_path, library_image *l, const whole_file_source *source, checksum_job *job,
                       int *handed_fd) {
    if (!job) return whole_file_write_handed(open_path, l->image, l->size, source, nullptr, nullptr, handed_fd);
    if (!job->thread && !job->parts) {
        /* With neither a thread nor states the sum comes first, and a
           mismatch is known before anything is written. */
        checksum_run(job);
        if (!job->matches) return -1;
    }
    int rc = whole_file_write_handed(open_path, l->image, l->size, source, checksum_kept, job, handed_fd);
    int e = errno;
    checksum_kept(job); /* a failed write did not ask */
    errno = e;
    return rc;
}

/* Extracts the library entry a and writes it to open_path (whole or not at
   all, see whole_file_write), messages naming shown; with a checksum text,
   only when the bytes match it, so that a damaged or mislabelled archive
   never leaves a library that other executables with the same checksum
   would load. Where threads serve, the inflation runs on its own threads,
   which also check each part against the archive's states between parts
   (else the checksum follows on a thread of its own), and this one writes
   the file and flushes it as the bytes come; the file is renamed into place
   only when they match. With handed_fd, the last flush and the rename may
   be left to a helper process (see whole_file_write_handed), and the file
   is then to be loaded through *handed_fd. 0, or 1 after its message. */
static int write_library(const bfs_iter *a, const char *open_path, const char *shown, const char *md5_text,
                         int *handed_fd = nullptr) {
    size_t size = bfs_entity_size(a);
    char *image = (char *)plat_big_alloc(size + 1);
    if (!image) {
        fprintf(stderr, "Panic: Can't allocate memory for " BFS_NAME_LIBRARY);
        return 1;
    }
    library_image lib = {a, image, size, {0, nullptr, nullptr, 0}, 0};
    checksum_job job = {&lib, md5_text, 0, nullptr, nullptr, nullptr, 0};
    checksum_job *checked = md5_text && PLAT_CACHE_IS_CHECKED ? &job : nullptr;
    if (checked && read_part_states(&job, size) == 0) {
        lib.follow.pieces = check_parts;
        lib.follow.ctx = &job;
    }
    bfs_md5_state *states = job.states;
    unsigned char *part_ok = job.part_ok;
    plat_thread *inflating = plat_thread_start(extract_run, &lib);
    int rc = -1;
    if (inflating) {
        if (checked && !job.parts) job.thread = plat_thread_start(checksum_run, &job);
        whole_file_source source = {&lib.follow.ready, &lib.outcome, &lib.follow.news};
        rc = write_image(open_path, &lib, &source, checked, handed_fd);
        int e = errno;
        plat_thread_join(inflating);
        if (job.parts) checksum_kept(&job);
        errno = e;
    }
    if (!inflating || lib.outcome < 0) {
        /* No thread, or a stream whose parts did not add up: in one piece
           first, then the sum and the file. */
        lib.follow.ready = 0;
        job.parts = 0;
        lib.outcome = bfs_extract(a, image) ? 1 : -1;
        if (lib.outcome < 0) {
            free(states);
            free(part_ok);
            plat_big_free(image, size + 1);
            fprintf(stderr, "Panic: Can't extract " BFS_NAME_LIBRARY);
            return 1;
        }
        lib.follow.ready = size;
        rc = write_image(open_path, &lib, nullptr, checked, handed_fd);
    }
    int e = errno;
    free(states);
    free(part_ok);
    plat_big_free(image, size + 1);
    if (checked && !job.matches) {
        fprintf(stderr, "Panic: " BFS_NAME_LIBRARY " does not match its checksum %.32s\n", md5_text);
        return 1;
    }
    if (rc != 0) {
        fprintf(stderr, "Panic: Can't create %s\n", shown);
        if (e) fprintf(stderr, "%s\n", strerror(e));
        return 1;
    }
    return 0;
}

/* Whether the file at path is the whole library entry a: the size the
   archive declares. A truncated or empty file would be loaded by no one
   (mapping it past its end kills the process). */
static int cached_file_is_whole(const char *path, const bfs_iter *a) {
    uint64_t size;
    if (plat_file_size(path, &size) != 0) return 0;
    return !PLAT_CACHE_IS_CHECKED || size == bfs_entity_size(a);
}

/* Whether the cached file at path holds what md5_text names: read only when
   it would not load, to tell a damaged file from a foreign one. */
static int cached_file_matches(const char *path, const char *md5_text) {
    FILE *f = fopen(path, "rb");
    if (!f) return 0;
    size_t cap = 1 << 20, used = 0;
    char *buf = (char *)malloc(cap);
    int ok = buf != nullptr;
    while (ok) {
        if (used == cap) {
            char *more = (char *)realloc(buf, cap * 2);
            if (!more) {
                ok = 0;
                break;
            }
            buf = more;
            cap *= 2;
        }
        size_t n = fread(buf + used, 1, cap - used, f);
        used += n;
        if (n == 0) break;
    }
    fclose(f);
    ok = ok && matches_checksum(buf, used, md5_text);
    free(buf);
    return ok;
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
   open (named from the temporary root's handle) in *open_out and whether it
   was written now in *written; or null after its message. */
static char *provide_file(bfs archive, int clean, const char *dir, const bfs_iter *a, char **open_out,
                          bool *written, int *handed_fd) {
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
    if (cached_file_is_whole(open, a)) {
        /* What writers that died beside it left. */
        if (!clean) whole_file_sweep(open);
    } else {
        /* In shared mode the last flush and the rename may go on in a
           helper while this run loads the written file by its descriptor. */
        if (write_library(a, open, path, clean ? nullptr : md5_text, clean ? nullptr : handed_fd)) {
            free(open);
            free(path);
            return nullptr;
        }
        *written = true;
        if (*handed_fd >= 0) {
            char by_fd[64];
            char *named = whole_file_handed_path(handed_fd, by_fd, sizeof by_fd) ? strdup(by_fd) : nullptr;
            if (named) {
                free(open);
                open = named;
            } else {
                whole_file_handed_wait(); /* loaded from its place, once it is there */
                plat_close(*handed_fd);
                *handed_fd = -1;
            }
        }
    }
    *open_out = open;
    return path;
}

/* A cached library at path that did not load or check: when its bytes are
   not what the checksum names, it is written again from the archive
   (atomically). 1 when rewritten, 0 when the file is what it should be (the
   caller's second try then reports why it does not serve), -1 after the
   message of a failed rewrite. */
static int repair_cached_library(bfs archive, const char *path, const char *shown) {
    char md5_text[MD5_LEN + 1];
    bfs_iter a;
    if (!PLAT_CACHE_IS_CHECKED || read_md5_text(archive, md5_text) ||
        !bfs_find(archive, LIB_ENTRY, ENTRY_NAME_LEN, &a))
        return 0;
    md5_text[MD5_LEN] = '\0';
    if (cached_file_matches(path, md5_text)) return 0;
    return write_library(&a, path, shown, md5_text) == 0 ? 1 : -1;
}

/* The loader's failure to load name: the panic line and the loader's
   reason (why, or null) on a line of its own. */
static void report_not_loaded(const char *name, const char *why) {
    fprintf(stderr, "Panic: Can't locate %s\n", name);
    if (why) fprintf(stderr, "%s\n", why);
}

/* Checks the loaded library: entry points and layout. The handle, or null;
   with report set, after the failure's panic lines (the missing entry
   point or the layout's explanation on a line of their own), which name
   name. */
static void *check_interpreter(const char *name, void *library, bool report) {
    if (!resolve_interp_api(library)) {
        if (report) {
            fprintf(stderr, "Panic: Some symbols not resolveable from %s\n", name);
            if (interp_api_missing()) fprintf(stderr, "the entry point %s is missing\n", interp_api_missing());
        }
        return nullptr;
    }
    char why[160];
    if (!interp_layout_check(library, why, sizeof why)) {
        if (report)
            fprintf(stderr, "Panic: %s is not a %s interpreter library with this layout\n%s\n", name,
                    interp_expected_name(), why);
        return nullptr;
    }
    return library;
}

/* Loads the library entry a from a memory file. The handle once loaded
   (checked, with its messages, by check_interpreter), or null: refused
   silently when no memory file can be made or loaded (memory files then
   count as refused), *loaded_but_bad set when it loaded and failed its
   checks (after their messages). With cached, the memory file is first
   a copy of that file (the library found whole below a root that cannot
   map it executable: cheaper than inflating it again); a copy that does
   not load and check gives way, silently, to the archive's bytes. */
static void *load_from_memory(const bfs_iter *a, bool *loaded_but_bad, const char *cached = nullptr) {
    char path[64];
    if (cached && mem_file_from_file(cached, bfs_entity_size(a), LIB_ENTRY, path, sizeof path) == 0) {
        void *library = plat_lib_load(path);
        void *checked = library ? check_interpreter(path, library, false) : nullptr;
        if (checked) {
            mem_debug("the interpreter library is loaded from a memory file (a copy of the cached file)");
            return checked;
        }
        if (library) plat_lib_free(library);
    }
    if (mem_file_from_entry(a, LIB_ENTRY, path, sizeof path) != 0) return nullptr;
    void *library = plat_lib_load(path);
    if (!library) {
        const char *why = plat_lib_last_error();
        mem_files_note_refused(why ? why : "the loader refused it");
        return nullptr;
    }
    mem_debug("the interpreter library is loaded from a memory file");
    /* In clean mode the reaper keeps it too, so that its pages are given
       back after this process, not while it ends. */
    clean_guard_keep(mem_file_descriptor(path));
    library = check_interpreter(path, library, true);
    if (!library) *loaded_but_bad = true;
    return library;
}

/* Loads the library at name (through open when given: the same file named
   from the temporary root's handle) and checks it. A file below the root
   that the system refuses to map executable is loaded from a memory file
   instead when a (the archive's entry) is given; the run's later files then
   go to memory files directly. The handle, or null; with report set, after
   the failure's panic lines (the loader's reason, the missing entry point
   or the layout's explanation on a line of their own), which name name.
   *refused_exec is set when the file was refused execution (its failure
   then is reported whatever report says). */
static void *open_interpreter(const char *name, const char *open, void *library, bool report,
                              const bfs_iter *a = nullptr, bool *refused_exec = nullptr) {
    if (!library) library = plat_lib_load(open ? open : name);
    if (!library) {
        const char *got = plat_lib_last_error();
        char why[1024];
        snprintf(why, sizeof why, "%s", got ? got : "");
        if (a && plat_lib_exec_refused(open ? open : name, got)) {
            if (refused_exec) *refused_exec = true;
            mem_files_note_root_refused();
            bool bad = false;
            void *from_memory = mem_files_first(0) ? load_from_memory(a, &bad, open ? open : name) : nullptr;
            if (from_memory || bad) return from_memory;
            report = true;
        }
        if (report) report_not_loaded(name, why[0] ? why : nullptr);
        return nullptr;
    }
    return check_interpreter(name, library, report);
}

/* load_interpreter_deferred_process_dir's answer. */
static bool process_dir_deferred = false;

int load_interpreter_deferred_process_dir(void) { return process_dir_deferred; }

void *load_interpreter(bfs archive, int clean) {
    const char *name = nullptr;
    void *library = find_loaded(&name);
    if (library) return open_interpreter(name, nullptr, library, true);

    bfs_iter a;
    if (!bfs_find(archive, LIB_ENTRY, ENTRY_NAME_LEN, &a))
        return open_interpreter(INTERP_SYSTEM_LIBRARY, nullptr, nullptr, true);
    if (clean && mem_files_first(clean)) {
        /* Nothing on disk: the temporary root and the per-process
           directory are made later only when something must be a real
           file, or the program asks for them; a run needs neither (the
           root may be read-only or missing). The root is looked at only
           when it is there, for what dead clean runs left in it. */
        bool bad = false;
        library = load_from_memory(&a, &bad);
        if (library || bad) {
            if (library) {
                process_dir_deferred = true;
                if (get_temp_root_if_present(launch_settings.tmpdir)) clean_guard_sweep();
            }
            return library;
        }
    }
    const char *dir = get_temp_dir(clean ? TEMP_PROCESS_DIR : TEMP_ROOT, launch_settings.tmpdir);
    if (!dir) {
        fprintf(stderr, "Panic: Can't find temp dir for zandrel");
        return nullptr;
    }
    bool written = false;
    char *open = nullptr;
    int handed_fd = -1;
    char *path = provide_file(archive, clean, dir, &a, &open, &written, &handed_fd);
    if (!path) return nullptr;
    /* A copy found in the shared cache that does not serve is written again
       when its bytes are not the checksum's, and tried once more. */
    bool retry = !written && !clean;
    bool refused_exec = false;
    library = open_interpreter(path, open, nullptr, !retry, &a, &refused_exec);
    if (!library && retry && !refused_exec) {
        if (repair_cached_library(archive, open, path) >= 0)
            library = open_interpreter(path, open, nullptr, true);
    }
    if (handed_fd >= 0) plat_close(handed_fd);
    free(open);
    free(path);
    return library;
}
