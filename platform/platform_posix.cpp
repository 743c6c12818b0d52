// POSIX implementation of the platform layer (Linux).
#include "platform.h"

#include <dlfcn.h>
#include <link.h>
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/futex.h>
#endif
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <gnu/libc-version.h>
#endif

/* ---- descriptors ------------------------------------------------------ */

namespace {

/* A descriptor moved above the standard ones (a closed standard stream
   makes the next descriptor 0, 1 or 2, which the interpreter and the
   script take for a standard stream), close-on-exec; -1 on failure (also
   for fd -1, so that an open's result can be passed straight in). */
int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int e = errno;
    close(fd);
    errno = e;
    return moved;
}

}  // namespace

void plat_standard_streams_open(void) {
    int e = errno;
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            /* The lowest free descriptor: this one, the lower ones being open. */
            int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null_fd >= 0 && null_fd != fd) close(null_fd);
        }
    errno = e;
}

/* ---- the running executable ---------------------------------------- */

const char *plat_c_library_version(void) {
#ifdef __GLIBC__
    return gnu_get_libc_version();
#else
    return NULL;
#endif
}

void plat_module_file_name(char *buf, size_t size) {
    if (size == 0) return;
    ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    if (n < 0) n = 0;
    buf[n] = '\0';
}

int plat_path_is_absolute(const char *path) {
    return path && path[0] == '/' && path[1] != '\0';
}

/* ---- low-level file access ------------------------------------------ */

int plat_open_read(const char *path) { return above_standard(open(path, O_RDONLY | O_CLOEXEC)); }

int plat_open_running_file(void) {
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    const char *execfn = (const char *)getauxval(AT_EXECFN);
    return execfn ? open(execfn, O_RDONLY | O_CLOEXEC) : -1;
}

int64_t plat_seek_end(int fd, int64_t back) { return (int64_t)lseek(fd, (off_t)-back, SEEK_END); }

int plat_read(int fd, void *buf, unsigned n) {
    unsigned got = 0;
    while (got < n) {
        ssize_t r = read(fd, (char *)buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return got ? (int)got : -1;
        if (r == 0) break;
        got += (unsigned)r;
    }
    return (int)got;
}

void plat_close(int fd) { close(fd); }

int plat_close_checked(int fd) { return close(fd); }

/* ---- mapping --------------------------------------------------------- */

size_t plat_granularity(void) {
    long g = sysconf(_SC_PAGESIZE);
    return g > 0 ? (size_t)g : 4096;
}

int plat_map_view(int fd, uint64_t offset, size_t length, plat_view *out) {
    if (length == 0) return -1;
    void *p = mmap(NULL, length, PROT_READ, MAP_PRIVATE, fd, (off_t)offset);
    if (p == MAP_FAILED) return -1;
    out->base = (const unsigned char *)p;
    out->length = length;
    out->os_handle = NULL;
    return 0;
}

void plat_unmap_view(plat_view *view) {
    if (view->base) munmap((void *)view->base, view->length);
    view->base = NULL;
    view->length = 0;
}

/* ---- diagnostics ------------------------------------------------------ */

void plat_debug_output(const char *text) { syslog(LOG_USER | LOG_DEBUG, "%s", text); }

/* ---- shared libraries ------------------------------------------------ */

namespace {
/* A loaded object whose file name is `want` (a path) or ends in "/want" (a
   bare name); its full path goes to `found`. */
struct loaded_search {
    const char *want;
    size_t want_len;
    const char *found;
};

int match_loaded(struct dl_phdr_info *info, size_t, void *data) {
    loaded_search *q = (loaded_search *)data;
    const char *path = info->dlpi_name;
    if (!path || !*path) return 0;
    size_t n = strlen(path);
    if (strcmp(path, q->want) == 0 ||
        (n > q->want_len && path[n - q->want_len - 1] == '/' && strcmp(path + n - q->want_len, q->want) == 0)) {
        q->found = path;
        return 1;
    }
    return 0;
}
}  // namespace

/* Looks only among the objects already mapped into the process: a
   RTLD_NOLOAD dlopen of a bare name would first search the library path on
   disk, on every start. */
void *plat_lib_find_loaded(const char *name) {
    loaded_search q = {name, strlen(name), NULL};
    dl_iterate_phdr(match_loaded, &q);
    if (!q.found) return NULL;
    return dlopen(q.found, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
}

/* Lazy binding, as perl's own loader binds: the interpreter library's functions
   are resolved when first called, not all at start-up. */
void *plat_lib_load(const char *path) { return dlopen(path, RTLD_LAZY | RTLD_GLOBAL); }

void *plat_lib_symbol(void *lib, const char *name) { return dlsym(lib, name); }

void plat_lib_free(void *lib) {
    if (lib) dlclose(lib);
}

const char *plat_lib_last_error(void) { return dlerror(); }

/* ---- memory files ----------------------------------------------------- */

#ifndef MFD_CLOEXEC
#define MFD_CLOEXEC 0x0001U
#endif
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

int plat_memfile_create(const char *name) {
#ifdef SYS_memfd_create
    /* Where the system's default is a memory file that may not be run
       (vm.memfd_noexec), MFD_EXEC asks for one that may; kernels before 6.3
       do not know the flag, and their memory files always may. */
    int fd = (int)syscall(SYS_memfd_create, name, MFD_CLOEXEC | MFD_EXEC);
    if (fd < 0 && errno == EINVAL) fd = (int)syscall(SYS_memfd_create, name, MFD_CLOEXEC);
    return above_standard(fd);
#else
    (void)name;
    errno = ENOSYS;
    return -1;
#endif
}

namespace {

/* Large pages are 2 MiB on x86-64; a block is aligned to that so that the
   system can back whole runs of it with them. */
const size_t BIG_PAGE = (size_t)2 << 20;

size_t big_length(size_t size) { return (size + BIG_PAGE - 1) / BIG_PAGE * BIG_PAGE; }

}  // namespace

void *plat_big_alloc(size_t size) {
    if (size == 0) size = 1;
    if (size > SIZE_MAX - 2 * BIG_PAGE) return NULL;
    size_t length = big_length(size);
    /* Room to align the start, then the parts outside the aligned block are
       given back. */
    size_t span = length + BIG_PAGE;
    void *p = mmap(NULL, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return NULL;
    uintptr_t start = (uintptr_t)p;
    uintptr_t aligned = (start + BIG_PAGE - 1) / BIG_PAGE * BIG_PAGE;
    if (aligned > start) munmap(p, aligned - start);
    if (aligned + length < start + span) munmap((void *)(aligned + length), start + span - aligned - length);
#ifdef MADV_HUGEPAGE
    madvise((void *)aligned, length, MADV_HUGEPAGE); /* a hint: refused, small pages serve */
#endif
    return (void *)aligned;
}

void plat_big_free(void *block, size_t size) {
    if (block) munmap(block, big_length(size ? size : 1));
}

typedef int (*thread_create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
typedef int (*thread_join_fn)(pthread_t, void **);

struct plat_thread {
    pthread_t id;
    void (*fn)(void *);
    void *arg;
    thread_join_fn join; /* the C library's, found when the thread started */
};

namespace {

void *thread_main(void *t) {
    plat_thread *self = static_cast<plat_thread *>(t);
    self->fn(self->arg);
    return NULL;
}

/* The C library's thread functions, looked up when needed: where
   they live in a thread library of their own that the process has not
   loaded (C libraries before 2.34), there are none, and callers do the
   work themselves. So the launcher links no thread library and names no
   thread function's version. */
bool thread_functions(thread_create_fn *create, thread_join_fn *join) {
    *create = reinterpret_cast<thread_create_fn>(dlsym(RTLD_DEFAULT, "pthread_create"));
    *join = reinterpret_cast<thread_join_fn>(dlsym(RTLD_DEFAULT, "pthread_join"));
    return *create && *join;
}

}  // namespace

plat_thread *plat_thread_start(void (*fn)(void *arg), void *arg) {
    thread_create_fn create;
    thread_join_fn join;
    if (!thread_functions(&create, &join)) return NULL;
    plat_thread *t = static_cast<plat_thread *>(malloc(sizeof *t));
    if (!t) return NULL;
    t->fn = fn;
    t->arg = arg;
    t->join = join;
    /* The new thread inherits the mask in force when it starts. */
    sigset_t all, was;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &was);
    int rc = create(&t->id, NULL, thread_main, t);
    sigprocmask(SIG_SETMASK, &was, NULL);
    if (rc != 0) {
        free(t);
        return NULL;
    }
    return t;
}

void plat_thread_join(plat_thread *thread) {
    if (!thread) return;
    thread->join(thread->id, NULL);
    free(thread);
}

int plat_cpu_count(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

void plat_yield(void) { sched_yield(); }

void plat_sleep_ms(unsigned ms) {
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void plat_wait_while(int *word, int seen) {
#if defined(SYS_futex) && defined(FUTEX_WAIT_PRIVATE)
    if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == seen)
        syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, seen, NULL, NULL, 0);
#else
    if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == seen) sched_yield();
#endif
}

void plat_wake_all(int *word) {
#if defined(SYS_futex) && defined(FUTEX_WAKE_PRIVATE)
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 0x7fffffff, NULL, NULL, 0);
#else
    (void)word;
#endif
}

void plat_start_writeback(int fd, uint64_t off, size_t n) {
#ifdef SYNC_FILE_RANGE_WRITE
    sync_file_range(fd, (off_t)off, (off_t)n, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)off;
    (void)n;
#endif
}

void *plat_memfile_map(int fd, size_t size) {
    if (size == 0 || ftruncate(fd, (off_t)size) != 0) return NULL;
    void *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? NULL : p;
}

void plat_memfile_unmap(void *base, size_t size) {
    if (base) munmap(base, size);
}

int plat_descriptor_limit(void) {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur > (rlim_t)INT_MAX)
        return INT_MAX;
    return (int)r.rlim_cur;
}

int plat_memfile_path(int *fd, char *buf, size_t size) {
    /* Each loaded object named by a number (one whose descriptor was
       closed once it was loaded) moves the file one number on, at most. */
    for (int attempt = 0; attempt < 4096; ++attempt) {
        int n = snprintf(buf, size, "/proc/self/fd/%d", *fd);
        if (n < 0 || (size_t)n >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (access(buf, R_OK) != 0) return -1;
        loaded_search q = {buf, (size_t)n, NULL};
        dl_iterate_phdr(match_loaded, &q);
        if (!q.found || strcmp(q.found, buf) != 0) return n;
        int higher = fcntl(*fd, F_DUPFD_CLOEXEC, *fd + 1);
        if (higher < 0) return -1;
        close(*fd);
        *fd = higher;
    }
    errno = EEXIST;
    return -1;
}

int plat_lib_exec_refused(const char *path, const char *why) {
    struct statvfs fs;
    if (statvfs(path, &fs) == 0 && (fs.f_flag & ST_NOEXEC)) return 1;
    /* The loader's words when mmap with PROT_EXEC is refused (a sealed
       memory file, a security policy). They also stand for a mapping that
       failed for want of memory; the caller's other form then fails too,
       and the first failure is the one reported. */
    return why && strstr(why, "failed to map segment from shared object") != NULL;
}

/* ---- environment ----------------------------------------------------- */

int plat_putenv(const char *assignment) {
    const char *eq = strchr(assignment, '=');
    if (!eq || eq == assignment) {
        errno = EINVAL;
        return -1;
    }
    size_t n = (size_t)(eq - assignment);
    char small[256];
    char *name = n < sizeof small ? small : (char *)malloc(n + 1);
    if (!name) return -1;
    memcpy(name, assignment, n);
    name[n] = '\0';
    int rc = eq[1] == '\0' ? unsetenv(name) : setenv(name, eq + 1, 1);
    if (name != small) free(name);
    return rc;
}

int plat_strnicmp(const char *a, const char *b, size_t n) { return strncasecmp(a, b, n); }

/* ---- temporary directories and files --------------------------------- */

unsigned plat_system_temp_dir(char *buf, unsigned size) {
    const char *t = getenv("TMPDIR");
    if (!t || t[0] != '/') t = "/tmp";
    size_t n = strlen(t);
    int need_sep = t[n - 1] != '/';
    size_t total = n + (size_t)need_sep;
    if (total + 1 > size) return (unsigned)(total + 1);
    memcpy(buf, t, n);
    if (need_sep) buf[n] = '/';
    buf[total] = '\0';
    return (unsigned)total;
}

int plat_temp_root_name(char *buf, size_t size) {
    return snprintf(buf, size, "zdr-%u/", (unsigned)geteuid());
}

int plat_temp_root_name_extra(void) {
    char buf[32];
    return plat_temp_root_name(buf, sizeof buf) - 4; /* beyond "zdr/" */
}

int plat_mkdir(const char *path) { return mkdir(path, 0700); }

int plat_temp_root_after_create(const char *path) {
    (void)path;
    return 0;
}

int plat_temp_root_check(const char *path) {
    struct stat st;
    const char *reason = NULL;
    if (lstat(path, &st) != 0)
        reason = strerror(errno);
    else if (S_ISLNK(st.st_mode))
        reason = "it is a symbolic link";
    else if (!S_ISDIR(st.st_mode))
        reason = "it is not a directory";
    else if (st.st_uid != geteuid())
        reason = "it belongs to another user";
    else if (st.st_mode & 077)
        reason = "it is open to group or others";
    if (!reason) return 0;
    fprintf(stderr, "Panic: unsafe temporary root %s: %s\n", path, reason);
    return -1;
}

int plat_make_removable(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return 0;
    return chmod(path, 0700);
}

int plat_file_size(const char *path, uint64_t *size) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    *size = (uint64_t)st.st_size;
    return 0;
}

int plat_sync_fd(int fd) { return fsync(fd); }

int plat_unlink(const char *path) { return unlink(path); }

int plat_rmdir(const char *path) { return rmdir(path); }

int plat_readlink(const char *path, char *buf, size_t size) {
    if (size == 0) return -1;
    ssize_t n = readlink(path, buf, size);
    if (n < 0 || (size_t)n >= size) return -1;
    buf[n] = '\0';
    return (int)n;
}

int plat_symlink(const char *target, const char *path) { return symlink(target, path); }

int plat_same_file(const char *a, const char *b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int plat_getpid(void) { return (int)getpid(); }

/* ---- directories by handle ------------------------------------------- */

struct plat_dir {
    int fd;       /* O_PATH descriptor, above the standard ones */
    dev_t dev;    /* identity of the directory it was opened on */
    ino_t ino;
    int proc_ok;  /* -1 not yet known; 1 when /proc/self/fd/N names it */
    char *path;   /* the path it was opened with, or null */
};

namespace {

/* A handle for the directory open on fd (taken over), or null. */
plat_dir *make_dir(int fd, const char *path) {
    fd = above_standard(fd);
    if (fd < 0) return NULL;
    struct stat st;
    plat_dir *d = NULL;
    if (fstat(fd, &st) != 0) goto fail;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        goto fail;
    }
    d = (plat_dir *)calloc(1, sizeof *d);
    if (!d || (path && !(d->path = strdup(path)))) {
        free(d);
        errno = ENOMEM;
        goto fail;
    }
    d->fd = fd;
    d->dev = st.st_dev;
    d->ino = st.st_ino;
    d->proc_ok = -1;
    return d;
fail:
    int e = errno;
    close(fd);
    errno = e;
    return NULL;
}

/* 1 when the entry name below d is the file open on fd. */
bool same_entry(plat_dir *d, const char *name, int fd) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && fstatat(d->fd, name, &b, AT_SYMLINK_NOFOLLOW) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int plat_dirs_by_descriptor(void) { return 1; }

plat_dir *plat_dir_open(const char *path, int nofollow) {
    char buf[PLAT_PATH_MAX];
    size_t n = strlen(path);
    if (n == 0 || n >= sizeof buf) {
        /* An empty path names nothing (as for opendir), not the working
           directory. */
        errno = n ? ENAMETOOLONG : ENOENT;
        return NULL;
    }
    memcpy(buf, path, n + 1);
    if (nofollow)
        while (n > 1 && buf[n - 1] == '/') buf[--n] = '\0';
    int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0);
    return make_dir(open(buf, flags), path);
}

plat_dir *plat_dir_open_in(plat_dir *d, const char *name) {
    return make_dir(openat(d->fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), NULL);
}

int plat_dir_still_open(plat_dir *d) {
    struct stat st;
    return fstat(d->fd, &st) == 0 && st.st_dev == d->dev && st.st_ino == d->ino;
}

void plat_dir_close(plat_dir *d) {
    if (!d) return;
    if (plat_dir_still_open(d)) close(d->fd);
    free(d->path);
    free(d);
}

int plat_dir_same(plat_dir *a, plat_dir *b) { return a->dev == b->dev && a->ino == b->ino; }

int plat_dir_path(plat_dir *d, char *buf, size_t size) {
    char proc[32];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", d->fd);
    if (d->proc_ok < 0) {
        struct stat st;
        d->proc_ok = stat(proc, &st) == 0 && st.st_dev == d->dev && st.st_ino == d->ino;
    }
    int n;
    if (d->proc_ok) {
        n = snprintf(buf, size, "%s/", proc);
    } else if (d->path) {
        size_t len = strlen(d->path);
        n = snprintf(buf, size, "%s%s", d->path, len && d->path[len - 1] == '/' ? "" : "/");
    } else {
        errno = ENOENT;
        return -1;
    }
    if (n < 0 || (size_t)n >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return n;
}

int plat_mkdir_in(plat_dir *d, const char *name) {
    if (mkdirat(d->fd, name, 0700) != 0) return -1;
    /* The umask may have taken owner bits away. */
    return fchmodat(d->fd, name, 0700, 0);
}

int plat_mkdir_private(const char *path) {
    if (mkdir(path, 0700) != 0) return -1;
    return chmod(path, 0700);
}

int plat_unlink_in(plat_dir *d, const char *name) { return unlinkat(d->fd, name, 0); }

int plat_rmdir_in(plat_dir *d, const char *name) { return unlinkat(d->fd, name, AT_REMOVEDIR); }

int plat_make_removable_in(plat_dir *d, const char *name) {
    struct stat st;
    if (fstatat(d->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return 0;
    return fchmodat(d->fd, name, 0700, 0);
}

int plat_rename_in(plat_dir *d, const char *from, const char *to) {
    return renameat(d->fd, from, d->fd, to);
}

int plat_dir_identity_in(plat_dir *d, const char *name, uint64_t *dev, uint64_t *ino) {
    struct stat st;
    if (fstatat(d->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return -1;
    *dev = (uint64_t)st.st_dev;
    *ino = (uint64_t)st.st_ino;
    return 0;
}

namespace {
int kind_of(const struct stat &st) {
    if (S_ISDIR(st.st_mode)) return 'd';
    if (S_ISREG(st.st_mode)) return 'f';
    if (S_ISLNK(st.st_mode)) return 'l';
    return 'o';
}
}  // namespace

int plat_entry_kind_in(plat_dir *d, const char *name) {
    struct stat st;
    return fstatat(d->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of(st) : 0;
}

int plat_entry_kind(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 ? kind_of(st) : 0;
}

namespace {

/* "uid N (name)" for the owner of a refused root. */
void describe_owner(uid_t uid, char *buf, size_t size) {
    struct passwd pw, *found = NULL;
    char text[1024];
    if (getpwuid_r(uid, &pw, text, sizeof text, &found) == 0 && found)
        snprintf(buf, size, "uid %u (%s)", (unsigned)uid, found->pw_name);
    else
        snprintf(buf, size, "uid %u", (unsigned)uid);
}

/* The root below pfd, open on fd, passes or is repaired: 0, or the reason. */
const char *check_root(int pfd, const char *name, int fd, const struct stat &st, char *owner,
                       size_t owner_size) {
    if (st.st_uid != geteuid()) {
        describe_owner(st.st_uid, owner, owner_size);
        return "it belongs to another user";
    }
    if (st.st_mode & 077) return "it is open to group or others";
    if ((st.st_mode & 0700) == 0700) return NULL;
    /* Ours, but created under a narrow umask or changed since: the owner
       gets back what every later step needs. Through the descriptor where
       /proc allows it, so that the very directory checked is changed. */
    char proc[32];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (chmod(proc, 0700) != 0 && fchmodat(pfd, name, 0700, 0) != 0)
        return "its owner permissions are missing and cannot be restored";
    struct stat now;
    if (fstat(fd, &now) != 0 || (now.st_mode & 0777) != 0700)
        return "its owner permissions are missing and cannot be restored";
    return NULL;
}

}  // namespace

/* Room for a reason that names a directory. */
const size_t WHY_TEXT_MAX = PLAT_PATH_MAX + 160;

plat_dir *plat_temp_root_open(const char *path, size_t parent_len, char *why, size_t why_size,
                              char *owner, size_t owner_size) {
    why[0] = '\0';
    owner[0] = '\0';
    size_t len = strlen(path);
    char parent[PLAT_PATH_MAX], name[PLAT_PATH_MAX];
    if (len >= sizeof parent || parent_len > len) {
        snprintf(why, why_size, "%s", strerror(ENAMETOOLONG));
        return NULL;
    }
    memcpy(parent, path, parent_len);
    parent[parent_len] = '\0';
    snprintf(name, sizeof name, "%s", path + parent_len);
    size_t name_len = strlen(name);
    while (name_len > 1 && name[name_len - 1] == '/') name[--name_len] = '\0';

    int pfd = above_standard(open(parent_len ? parent : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (pfd < 0) {
        /* As the creation of the root below it would have failed. */
        int e = errno;
        fprintf(stderr, "mkdir(\"%s\") failed, errno=%d\n", path, e);
        snprintf(why, why_size, PLAT_ROOT_NOT_MADE "%s (in %s); set TMPDIR to a directory of yours", strerror(e),
                 parent_len ? parent : ".");
        return NULL;
    }
    struct stat pst;
    if (fstat(pfd, &pst) != 0) {
        snprintf(why, why_size, "%s", strerror(errno));
        close(pfd);
        return NULL;
    }
    if ((pst.st_mode & S_IWOTH) && !(pst.st_mode & S_ISVTX)) {
        /* Anyone could rename the root away and put another in its place. */
        snprintf(why, why_size, "the directory %s is writable by others and not sticky",
                 parent_len ? parent : ".");
        close(pfd);
        return NULL;
    }
    int made_errno = 0;
    if (mkdirat(pfd, name, 0700) != 0 && errno != EEXIST) {
        made_errno = errno;
        fprintf(stderr, "mkdir(\"%s\") failed, errno=%d\n", path, made_errno);
    }
    int fd = above_standard(openat(pfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    const char *reason = NULL;
    char not_made[WHY_TEXT_MAX];
    if (fd < 0) {
        int e = errno;
        if (fstatat(pfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            /* Nothing there, and it could not be made (a read-only or full
               file system, no permission). */
            snprintf(not_made, sizeof not_made, PLAT_ROOT_NOT_MADE "%s (in %s); set TMPDIR to a directory of yours",
                     strerror(made_errno ? made_errno : errno), parent_len ? parent : ".");
            reason = not_made;
        } else {
            reason = S_ISLNK(st.st_mode) ? "it is a symbolic link"
                     : !S_ISDIR(st.st_mode) ? "it is not a directory"
                                            : strerror(e);
            if (st.st_uid != geteuid()) describe_owner(st.st_uid, owner, owner_size);
        }
    } else if (fstat(fd, &st) != 0) {
        reason = strerror(errno);
    } else {
        reason = check_root(pfd, name, fd, st, owner, owner_size);
    }
    close(pfd);
    if (reason) {
        snprintf(why, why_size, "%s", reason);
        if (fd >= 0) close(fd);
        return NULL;
    }
    plat_dir *d = make_dir(fd, path);
    if (!d) snprintf(why, why_size, "%s", strerror(errno));
    return d;
}

int plat_dir_is_private(const char *path) {
    int fd = above_standard(open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0) return 0;
    struct stat st;
    int ok = fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) == 0700;
    close(fd);
    return ok;
}

int plat_dir_is_own(plat_dir *d) {
    struct stat st;
    return fstat(d->fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

int plat_own_link_in(plat_dir *d, const char *name, char *buf, size_t size) {
    struct stat st;
    if (fstatat(d->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISLNK(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (st.st_uid != geteuid()) {
        errno = EPERM;
        return -1;
    }
    ssize_t n = size ? readlinkat(d->fd, name, buf, size) : -1;
    if (n < 0) return -1;
    if ((size_t)n >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    buf[n] = '\0';
    return (int)n;
}

/* ---- liveness locks --------------------------------------------------- */

void *plat_lock_hold(plat_dir *d, const char *name) {
    int fd = above_standard(
        openat(d->fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd < 0) return NULL;
    /* A remover that opened the new file before this lock was taken holds
       it exclusively (then this fails) or has removed it (then the entry
       is no longer this file): either way, another name is needed. */
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        int e = errno == EWOULDBLOCK ? EAGAIN : errno;
        close(fd);
        if (e != EAGAIN) unlinkat(d->fd, name, 0); /* no remover has it: it is ours to take back */
        errno = e;
        return NULL;
    }
    if (!same_entry(d, name, fd)) {
        close(fd);
        errno = EAGAIN;
        return NULL;
    }
    /* Whoever finds the file can tell which process made it. */
    char text[16];
    int n = snprintf(text, sizeof text, "%d\n", (int)getpid());
    if (fchmod(fd, 0600) != 0 || write(fd, text, (size_t)n) != n) {
        /* the mapping below needs no content; the lock is what counts */
    }
    /* The mapping keeps the open file, and with it the lock, for as long as
       this process or a forked child of it lives without exec. */
    void *map = mmap(NULL, 1, PROT_READ, MAP_SHARED, fd, 0);
    int e = errno;
    close(fd);
    if (map == MAP_FAILED) {
        unlinkat(d->fd, name, 0);
        errno = e;
        return NULL;
    }
    return map;
}

void *plat_lock_hold_file(const char *path) {
    int fd = above_standard(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0) return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        close(fd);
        errno = EINVAL;
        return NULL;
    }
    while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        close(fd);
        errno = e;
        return NULL;
    }
    void *map = mmap(NULL, 1, PROT_READ, MAP_SHARED, fd, 0);
    int e = errno;
    close(fd);
    if (map == MAP_FAILED) {
        errno = e;
        return NULL;
    }
    return map;
}

void plat_lock_release(void *hold) {
    if (hold) munmap(hold, 1);
}

/* Closes fd and fails with errno e: -1. */
static int closed_with(int fd, int e) {
    close(fd);
    errno = e;
    return -1;
}

int plat_lock_claim(plat_dir *d, const char *name, int wait) {
    int fd = above_standard(openat(d->fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        return closed_with(fd, errno);
    }
    if (!same_entry(d, name, fd)) return closed_with(fd, ENOENT);
    return fd;
}

int plat_create_locked(plat_dir *d, const char *name) {
    int fd = above_standard(
        openat(d->fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno == EWOULDBLOCK ? EAGAIN : errno;
        close(fd);
        if (e != EAGAIN) unlinkat(d->fd, name, 0);
        errno = e;
        return -1;
    }
    if (!same_entry(d, name, fd)) return closed_with(fd, EAGAIN);
    if (fchmod(fd, 0600) != 0) {
        int e = errno;
        close(fd);
        unlinkat(d->fd, name, 0);
        errno = e;
        return -1;
    }
    return fd;
}

int plat_random(void *buf, size_t n) {
    unsigned char *p = (unsigned char *)buf;
    while (n > 0) {
        ssize_t got = getrandom(p, n, GRND_NONBLOCK);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        p += got;
        n -= (size_t)got;
    }
    return 0;
}

int plat_link(const char *existing, const char *path) { return linkat(AT_FDCWD, existing, AT_FDCWD, path, 0); }

int plat_write_new_file(const char *path, const void *data, size_t size, int mode, int sync) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
    if (fd < 0) return -1;
    const char *p = (const char *)data;
    size_t left = size;
    int ok = 1;
    while (ok && left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            ok = 0;
            break;
        }
        p += w;
        left -= (size_t)w;
    }
    if (ok && sync && fsync(fd) != 0) ok = 0;
    int e = errno;
    if (close(fd) != 0 && ok) {
        ok = 0;
        e = errno;
    }
    if (ok) return 0;
    unlink(path);
    errno = e;
    return -1;
}

int plat_file_info_of(const char *path, plat_file_info *out) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    out->size = (uint64_t)st.st_size;
    out->links = (uint32_t)st.st_nlink;
    out->changed = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    out->modified = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    out->accessed = (int64_t)st.st_atim.tv_sec * 1000000000 + st.st_atim.tv_nsec;
    return 0;
}

int plat_path_in_use(const char *dir_path) {
    /* The processes' paths name the directory as the kernel resolves it. */
    char dir[PLAT_PATH_MAX];
    char *real = realpath(dir_path, NULL);
    if (!real) return errno == ENOENT ? 0 : 1;
    int fits = snprintf(dir, sizeof dir, "%s/", real) < (int)sizeof dir;
    free(real);
    if (!fits) return 1;
    size_t n = strlen(dir);
    DIR *proc = opendir("/proc");
    if (!proc) return 1;
    int found = 0;
    char path[64], line[PLAT_PATH_MAX + 256], target[PLAT_PATH_MAX];
    for (struct dirent *e; !found && (e = readdir(proc)) != NULL;) {
        char *end;
        long pid = strtol(e->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        snprintf(path, sizeof path, "/proc/%ld/maps", pid);
        FILE *maps = fopen(path, "re");
        while (maps && !found && fgets(line, sizeof line, maps)) {
            char *slash = strchr(line, '/');
            found = slash && strncmp(slash, dir, n) == 0;
        }
        if (maps) fclose(maps);
        snprintf(path, sizeof path, "/proc/%ld/fd", pid);
        DIR *fds = found ? NULL : opendir(path);
        for (struct dirent *f; fds && !found && (f = readdir(fds)) != NULL;) {
            char link[64 + 256];
            snprintf(link, sizeof link, "/proc/%ld/fd/%s", pid, f->d_name);
            ssize_t k = readlink(link, target, sizeof target - 1);
            found = k > 0 && (size_t)k >= n && strncmp(target, dir, n) == 0;
        }
        if (fds) closedir(fds);
    }
    closedir(proc);
    return found;
}

int plat_dir_changed(const char *path, int64_t *changed) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    *changed = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    return 0;
}

int plat_clone_new_file(const char *src, const char *path, int mode) {
    int in = open(src, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return -1;
    int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
    if (out < 0) return closed_with(in, errno);
#ifdef FICLONE
    int rc = ioctl(out, FICLONE, in);
    int e = errno;
#else
    int rc = -1, e = EOPNOTSUPP;
#endif
    close(in);
    if (close(out) != 0 && rc == 0) {
        rc = -1;
        e = errno;
    }
    if (rc == 0) return 0;
    unlink(path);
    /* Every way a file system says that it makes no clones. */
    if (e == EXDEV || e == EINVAL || e == ENOTTY || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP) e = EOPNOTSUPP;
    errno = e;
    return -1;
}

int plat_sync_file_system(const char *path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = syncfs(fd);
    int e = errno;
    close(fd);
    errno = e;
    return rc;
}

/* ---- processes -------------------------------------------------------- */

namespace {

/* Closes every descriptor from lowest on: close_range where the kernel has
   it, else each one /proc/self/fd lists (older C libraries have no
   closefrom). */
void close_descriptors_from(int lowest) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, (unsigned)lowest, ~0u, 0u) == 0) return;
#endif
    DIR *d = opendir("/proc/self/fd");
    if (!d) {
        for (int fd = lowest; fd < 1024; ++fd) close(fd);
        return;
    }
    int own = dirfd(d);
    for (struct dirent *de; (de = readdir(d)) != NULL;) {
        int fd = atoi(de->d_name);
        if (fd >= lowest && fd != own) close(fd);
    }
    closedir(d);
}

/* The helper's side of plat_helper_start, in the detached process. */
int become_helper(int read_end) {
    setsid();
    static const int quiet[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE,
                                SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2};
    for (int s : quiet) signal(s, SIG_IGN);
    if (chdir("/") != 0) {
        /* nothing else to stand in: the start directory stays */
    }
    int keep = read_end == 3 ? 3 : dup2(read_end, 3);
    if (keep < 0) _exit(1);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        for (int std = 0; std <= 2; ++std) dup2(null_fd, std);
    }
    close_descriptors_from(4);
    return keep;
}

}  // namespace

namespace {

/* Whether orphaned processes are given back to this one: the first process
   of a pid namespace (a container's entry point) or a child subreaper. */
bool orphans_come_back(void) {
    if (getpid() == 1) return true;
#ifdef PR_GET_CHILD_SUBREAPER
    int subreaper = 0;
    if (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper) return true;
#endif
    return false;
}

}  // namespace

int plat_helper_start(int *fd) {
    /* There the helper would become a child of this process again once the
       intermediate process ends, and a program that waits for all its
       children would wait for the helper, which waits for the program. */
    if (orphans_come_back()) {
        errno = ENOTSUP;
        return -1;
    }
    int fds[2];
    /* A socket pair rather than a pipe: a write to a closed reader then
       fails with EPIPE under MSG_NOSIGNAL instead of raising SIGPIPE, each
       message keeps its bounds, and a directory's descriptor can travel
       with it. */
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    fds[0] = above_standard(fds[0]);
    fds[1] = above_standard(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
        return -1;
    }
    pid_t mid = fork();
    if (mid == 0) {
        if (fork() == 0) {
            close(fds[1]);
            *fd = become_helper(fds[0]);
            return 1;
        }
        _exit(0);
    }
    close(fds[0]);
    if (mid < 0) {
        close(fds[1]);
        return -1;
    }
    while (waitpid(mid, NULL, 0) < 0 && errno == EINTR) {
    }
    shutdown(fds[1], SHUT_RD);
    *fd = fds[1];
    return 0;
}

void plat_exit_now(int status) { _exit(status); }

int plat_write_all(int fd, const void *buf, size_t n) {
    const char *p = (const char *)buf;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

namespace {

/* A message of n bytes at buf with room for one descriptor beside it. Not
   copied: its header points into it. */
struct fd_message {
    struct iovec iov;
    struct msghdr msg;
    union {
        char space[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control; /* last: a control header ends in a flexible array */
    fd_message(void *buf, size_t n) {
        iov.iov_base = buf;
        iov.iov_len = n;
        memset(&control, 0, sizeof control);
        memset(&msg, 0, sizeof msg);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.space;
        msg.msg_controllen = sizeof control.space;
    }
    fd_message(const fd_message &) = delete;
};

}  // namespace

int plat_send_dir(int fd, plat_dir *d, const void *buf, size_t n) { return plat_send_file(fd, d->fd, buf, n); }

int plat_send_file(int fd, int file, const void *buf, size_t n) {
    fd_message m((void *)buf, n);
    struct msghdr &msg = m.msg;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &file, sizeof(int));
    for (;;) {
        ssize_t w = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        return w == (ssize_t)n ? 0 : -1;
    }
}

int plat_recv_dir(int fd, plat_dir **d, void *buf, size_t n, int *file) {
    *d = NULL;
    if (file) *file = -1;
    fd_message m(buf, n);
    struct msghdr &msg = m.msg;
    ssize_t got;
    while ((got = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got < 0) return -1;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        int passed;
        memcpy(&passed, CMSG_DATA(c), sizeof passed);
        struct stat st;
        if (!*d && fstat(passed, &st) == 0 && S_ISDIR(st.st_mode))
            *d = make_dir(passed, NULL);
        else if (file && *file < 0)
            *file = passed;
        else
            close(passed);
    }
    return (int)got;
}

int plat_fd_identity(int fd, uint64_t *dev, uint64_t *ino) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    *dev = (uint64_t)st.st_dev;
    *ino = (uint64_t)st.st_ino;
    return 0;
}

int plat_helper_finish(int fd, uint64_t dev, uint64_t ino, const void *last, size_t n) {
    uint64_t d, i;
    if (fd < 0 || plat_fd_identity(fd, &d, &i) != 0 || d != dev || i != ino) return 0;
    /* Not a shutdown for writing: with this end already shut for reading,
       that would hang the channel up at once. A helper already gone makes
       the send fail, and the hang-up is there. */
    while (send(fd, last, n, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    /* With no events asked for, poll answers only the hang-up: the caller's
       end was shut for reading, so it comes once the helper's end closes. */
    struct pollfd p = {fd, 0, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return 1;
}

int plat_process_alive(int pid) { return kill((pid_t)pid, 0) == 0 || errno != ESRCH; }

int plat_dir_identity(const char *path, uint64_t *dev, uint64_t *ino) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    *dev = (uint64_t)st.st_dev;
    *ino = (uint64_t)st.st_ino;
    return 0;
}

/* ---- directory enumeration ------------------------------------------- */

namespace {
struct posix_search {
    DIR *dir;
};

/* Fills out from one readdir entry, with the attributes from fstatat on
   the open directory (a link is not followed, and no path is built). */
void fill_entry(posix_search *s, const struct dirent *de, plat_find_data *out) {
    snprintf(out->name, sizeof out->name, "%s", de->d_name);
    out->attributes = 0;
    out->size_low = 0;
    struct stat st;
    if (fstatat(dirfd(s->dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISLNK(st.st_mode)) out->attributes |= 0x400;
    else if (S_ISDIR(st.st_mode)) out->attributes |= 0x10;
    if (!(st.st_mode & S_IWUSR)) out->attributes |= 0x01;
    out->size_low = (uint32_t)((uint64_t)st.st_size & 0xFFFFFFFFu);
}

int read_next(posix_search *s, plat_find_data *out, int *err) {
    errno = 0;
    struct dirent *de = readdir(s->dir);
    if (!de) {
        *err = errno ? errno : ENOENT;
        return -1;
    }
    fill_entry(s, de, out);
    return 0;
}

/* The search over the directory open for reading on fd (taken over). */
void *search_from(int fd, plat_find_data *out, int *err) {
    fd = above_standard(fd);
    if (fd < 0) {
        *err = errno;
        return NULL;
    }
    posix_search *s = (posix_search *)malloc(sizeof *s);
    if (!s) {
        close(fd);
        *err = ENOMEM;
        return NULL;
    }
    s->dir = fdopendir(fd);
    if (!s->dir) {
        *err = errno;
        close(fd);
        free(s);
        return NULL;
    }
    if (read_next(s, out, err) != 0) {
        closedir(s->dir);
        free(s);
        return NULL;
    }
    return s;
}
}  // namespace

void *plat_find_first(const char *path, plat_find_data *out, int *err) {
    return search_from(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), out, err);
}

void *plat_find_first_in(plat_dir *d, plat_find_data *out, int *err) {
    return search_from(openat(d->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), out, err);
}

void *plat_find_first_below(plat_dir *d, const char *name, plat_find_data *out, int *err) {
    return search_from(openat(d->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), out, err);
}

int plat_find_next(void *search, plat_find_data *out, int *err) {
    return read_next((posix_search *)search, out, err);
}

void plat_find_close(void *search) {
    posix_search *s = (posix_search *)search;
    closedir(s->dir);
    free(s);
}
