// POSIX implementation of the platform layer (Linux).
#include "platform.h"

#include <dlfcn.h>
#include <link.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

/* ---- the running executable ---------------------------------------- */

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

int plat_open_read(const char *path) { return open(path, O_RDONLY | O_CLOEXEC); }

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

void *plat_lib_load(const char *path) { return dlopen(path, RTLD_NOW | RTLD_GLOBAL); }

void *plat_lib_symbol(void *lib, const char *name) { return dlsym(lib, name); }

void plat_lib_free(void *lib) {
    if (lib) dlclose(lib);
}

const char *plat_lib_last_error(void) { return dlerror(); }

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

int plat_sync_stream(FILE *stream) {
    if (fflush(stream) != 0) return -1;
    return fsync(fileno(stream));
}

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

/* A descriptor moved above the standard ones (a closed standard stream
   makes the next descriptor 0, 1 or 2), close-on-exec; -1 on failure. */
int above_standard(int fd) {
    if (fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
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
    closefrom(4);
    return keep;
}

}  // namespace

int plat_helper_start(int *fd) {
    int fds[2];
    /* A socket pair rather than a pipe: a write to a closed reader then
       fails with EPIPE under MSG_NOSIGNAL instead of raising SIGPIPE. */
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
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
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == ENOTSOCK) w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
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
    size_t path_len;
    char path[PLAT_PATH_MAX + 260];
};

/* Fills out from one readdir entry, with lstat for the attributes. */
void fill_entry(posix_search *s, const struct dirent *de, plat_find_data *out) {
    snprintf(out->name, sizeof out->name, "%s", de->d_name);
    out->attributes = 0;
    out->size_low = 0;
    if (s->path_len + strlen(de->d_name) + 1 >= sizeof s->path) return;
    strcpy(s->path + s->path_len, de->d_name);
    struct stat st;
    if (lstat(s->path, &st) != 0) return;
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
}  // namespace

void *plat_find_first(const char *path, plat_find_data *out, int *err) {
    size_t n = strlen(path);
    if (n + 2 > PLAT_PATH_MAX) {
        *err = ENAMETOOLONG;
        return NULL;
    }
    posix_search *s = (posix_search *)malloc(sizeof *s);
    if (!s) {
        *err = ENOMEM;
        return NULL;
    }
    s->dir = opendir(path);
    if (!s->dir) {
        *err = errno;
        free(s);
        return NULL;
    }
    memcpy(s->path, path, n);
    if (n == 0 || path[n - 1] != '/') s->path[n++] = '/';
    s->path[n] = '\0';
    s->path_len = n;
    if (read_next(s, out, err) != 0) {
        closedir(s->dir);
        free(s);
        return NULL;
    }
    return s;
}

int plat_find_next(void *search, plat_find_data *out, int *err) {
    return read_next((posix_search *)search, out, err);
}

void plat_find_close(void *search) {
    posix_search *s = (posix_search *)search;
    closedir(s->dir);
    free(s);
}
