// 32-bit Windows implementation of the platform layer, over the kernel
// services and the C runtime that the launcher names.
#include "platform.h"

#include <windows.h>

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* ---- the running executable ---------------------------------------- */

const char *plat_c_library_version(void) { return NULL; }

// Writes the executable's path into buf, always terminated when size is above 0. A path that does
// not fit is cut: with size 260, n comes back as 260 and is lowered to 259, the last index. On
// failure n is 0 and buf becomes an empty string.
void plat_module_file_name(char *buf, size_t size) {
    if (size == 0) return;
    DWORD n = GetModuleFileNameA(NULL, buf, (DWORD)size);
    /* Older systems leave a cut name unterminated; a failure reports 0. */
    if (n >= size) n = (DWORD)size - 1;
    buf[n] = '\0';
}

// True only for a drive letter path with something after the root: "C:\a" has the required 4
// characters, while "C:\" has 3 and gives 0. "C:/a" and a path starting with two backslashes give
// 0 too. The length test comes first so that path[1] and path[2] exist.
int plat_path_is_absolute(const char *path) {
    return path && strlen(path) >= 4 && path[1] == ':' && path[2] == '\\';
}

/* ---- low-level file access ------------------------------------------ */

int plat_open_read(const char *path) { return _open(path, _O_RDONLY | _O_BINARY); }

/* File offsets are 32-bit here, as _lseek gives them. */
int64_t plat_seek_end(int fd, int64_t back) { return (int64_t)_lseek(fd, (long)-back, SEEK_END); }

int plat_open_running_file(void) {
    errno = ENOSYS;
    return -1;
}

int plat_read(int fd, void *buf, unsigned n) { return _read(fd, buf, n); }

void plat_close(int fd) { _close(fd); }

// Unlike plat_close, this hands on the result, so a caller that has written data can notice a
// failed close.
int plat_close_checked(int fd) { return _close(fd); }

/* ---- mapping --------------------------------------------------------- */

size_t plat_granularity(void) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    // MapViewOfFile accepts only file offsets that are multiples of this value, which is larger
    // than a page, so offsets for plat_map_view must be rounded down to it.
    return si.dwAllocationGranularity;
}

// Maps length bytes read-only from offset, which must be a multiple of plat_granularity(). On
// failure it returns -1 and leaves out untouched; on success out owns both the view and the
// mapping handle until plat_unmap_view.
int plat_map_view(int fd, uint64_t offset, size_t length, plat_view *out) {
    intptr_t os = _get_osfhandle(fd);
    if (os == -1) return -1;
    // The two zero sizes make the mapping as large as the file is now; Windows refuses this for an
    // empty file, which ends in -1 here.
    HANDLE mapping = CreateFileMappingA((HANDLE)os, NULL, PAGE_READONLY, 0, 0, NULL);
    if (!mapping) return -1;
    // The offset goes in as two 32-bit halves: 0x123450000 becomes high 1 and low 0x23450000.
    void *p = MapViewOfFile(mapping, FILE_MAP_READ, (DWORD)(offset >> 32),
                            (DWORD)(offset & 0xFFFFFFFFu), length);
    if (!p) {
        CloseHandle(mapping);
        return -1;
    }
    out->base = (const unsigned char *)p;
    out->length = length;
    out->os_handle = mapping;
    return 0;
}

// Releases what plat_map_view stored. The fields are cleared afterwards, so a second call on the
// same view does nothing.
void plat_unmap_view(plat_view *view) {
    if (view->base) UnmapViewOfFile((void *)view->base);
    if (view->os_handle) CloseHandle((HANDLE)view->os_handle);
    view->base = NULL;
    view->length = 0;
    view->os_handle = NULL;
}

/* ---- diagnostics ------------------------------------------------------ */

void plat_debug_output(const char *text) { OutputDebugStringA(text); }

/* ---- shared libraries ------------------------------------------------ */

void *plat_lib_find_loaded(const char *name) {
    if (!GetModuleHandleA(name)) return NULL;
    // The module is already in the process, so LoadLibraryA only raises its reference count. That
    // gives the caller a reference of its own, which plat_lib_free can drop without unloading the
    // library under its other users.
    return (void *)LoadLibraryA(name);
}

namespace {
/* The system's error of the last failed LoadLibraryA; 0 when it worked. */
DWORD last_load_error = 0;
}  // namespace

void *plat_lib_load(const char *path) {
    HMODULE m = LoadLibraryA(path);
    // GetLastError has to be read before any other system call can replace it. A success resets
    // the value, so plat_lib_last_error speaks only of the latest plat_lib_load.
    last_load_error = m ? 0 : GetLastError();
    return (void *)m;
}

void *plat_lib_symbol(void *lib, const char *name) {
    return (void *)GetProcAddress((HMODULE)lib, name);
}

void plat_lib_free(void *lib) {
    if (lib) FreeLibrary((HMODULE)lib);
}

// Returns NULL when the latest plat_lib_load worked or none was made. Otherwise the text lies in a
// static buffer that the next call overwrites, so a caller that keeps it must copy it.
const char *plat_lib_last_error(void) {
    if (last_load_error == 0) return NULL;
    static char text[512];
    // IGNORE_INSERTS is needed because some system messages hold placeholders such as %1 and no
    // arguments are passed for them.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                             last_load_error, 0, text, sizeof text, NULL);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) n--;
    // System messages usually end in a line break, which the loop above strips. With no text left,
    // the bare error number is reported instead.
    if (n == 0) snprintf(text, sizeof text, "system error %lu", (unsigned long)last_load_error);
    else text[n] = '\0';
    return text;
}

/* ---- environment ----------------------------------------------------- */

int plat_putenv(const char *assignment) { return _putenv(assignment) == 0 ? 0 : -1; }

int plat_strnicmp(const char *a, const char *b, size_t n) { return _strnicmp(a, b, n); }

/* ---- temporary directories and files --------------------------------- */

unsigned plat_system_temp_dir(char *buf, unsigned size) { return GetTempPathA(size, buf); }

// Returns 4, the length of the name with its trailing backslash. As usual with snprintf, a result
// not below size means that the name was cut.
int plat_temp_root_name(char *buf, size_t size) { return snprintf(buf, size, "zdr\\"); }

int plat_temp_root_name_extra(void) { return 0; }

int plat_mkdir(const char *path) { return _mkdir(path); }

// Only the write permission counts on Windows, so mode 0777 amounts to clearing the read-only
// attribute.
int plat_temp_root_after_create(const char *path) { return _chmod(path, 0777); }

int plat_temp_root_check(const char *path) {
    (void)path;
    return 0;
}

// Clears the read-only attribute, since _unlink refuses a file that has it.
int plat_make_removable(const char *path) { return _chmod(path, 0777); }

int plat_unlink(const char *path) {
    if (_unlink(path) == 0) return 0;
    /* A directory junction (a reparse point) is removed as the link it is:
       RemoveDirectoryA takes the link away and never touches its target. */
    int e = errno;
    DWORD a = GetFileAttributesA(path);
    // The invalid value has all bits set and would pass both bit tests, so it is excluded first. A
    // plain directory lacks the reparse bit and is left alone, with the error of _unlink reported.
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // RemoveDirectoryA refuses a directory marked read-only, so the mark goes first.
        SetFileAttributesA(path, a & ~(DWORD)FILE_ATTRIBUTE_READONLY);
        if (RemoveDirectoryA(path)) return 0;
    }
    // The calls above may change errno; the caller gets the reason why _unlink failed.
    errno = e;
    return -1;
}

int plat_rmdir(const char *path) { return _rmdir(path); }

// Succeeds for regular files only; a directory gives -1. *size is written only on success.
int plat_file_size(const char *path, uint64_t *size) {
    struct _stat64 st;
    if (_stat64(path, &st) != 0 || !(st.st_mode & _S_IFREG)) return -1;
    *size = (uint64_t)st.st_size;
    return 0;
}

int plat_sync_fd(int fd) { return _commit(fd); }

// malloc may return NULL for size 0; asking for 1 byte instead makes NULL mean out of memory and
// nothing else.
void *plat_big_alloc(size_t size) { return malloc(size ? size : 1); }

void plat_big_free(void *block, size_t size) {
    (void)size;
    free(block);
}

/* The launcher runs on one thread here: callers do the work themselves. */
plat_thread *plat_thread_start(void (*fn)(void *arg), void *arg) {
    (void)fn;
    (void)arg;
    return NULL;
}

void plat_thread_join(plat_thread *thread) { (void)thread; }

int plat_cpu_count(void) { return 1; }

void plat_yield(void) { SwitchToThread(); }

void plat_sleep_ms(unsigned ms) { Sleep(ms); }

/* No second thread is ever started here (plat_thread_start), so nobody
   waits long: giving the processor away serves. */
void plat_wait_while(int *word, int seen) {
    // Yields at most once and returns even if *word still equals seen, so a caller must test the
    // word again in its own loop.
    if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == seen) SwitchToThread();
}

void plat_wake_all(int *word) { (void)word; }

void plat_start_writeback(int fd, uint64_t off, size_t n) {
    (void)fd;
    (void)off;
    (void)n;
}

/* No links here: the launcher's perl link and the mode it starts are POSIX
   only. */
int plat_readlink(const char *path, char *buf, size_t size) {
    (void)path;
    (void)buf;
    (void)size;
    return -1;
}

int plat_symlink(const char *target, const char *path) {
    (void)target;
    (void)path;
    errno = ENOSYS;
    return -1;
}

int plat_same_file(const char *a, const char *b) {
    (void)a;
    (void)b;
    return 0;
}

int plat_getpid(void) { return _getpid(); }

/* ---- directories by handle ------------------------------------------- */

/* Here a directory handle is its path: names are joined to it. */
struct plat_dir {
    // A copy made by _strdup in dir_of and owned by the handle; plat_dir_close frees it.
    char *path;
};

namespace {

/* Longest joined path, as tree removal has always built them. */
const size_t JOIN_MAX = 1024;

bool is_separator(char c) { return c == '/' || c == '\\'; }

/* d's path and name joined ('/' between unless the path ends in a
   separator) into buf; false (ENAMETOOLONG) when it does not fit. */
bool join(const plat_dir *d, const char *name, char *buf) {
    size_t n = strlen(d->path), m = strlen(name);
    // The test for n == 0 must come first, or an empty path would read the byte before its start.
    bool sep = n == 0 || !is_separator(d->path[n - 1]);
    // The sum counts the separator and the terminator. A path of 1000 characters without a final
    // separator takes a name of 22 (1000 + 1 + 22 + 1 = 1024), but not one of 23. Each buf passed
    // in must therefore hold JOIN_MAX bytes.
    if (n + (sep ? 1 : 0) + m + 1 > JOIN_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(buf, d->path, n);
    if (sep) buf[n++] = '/';
    memcpy(buf + n, name, m + 1);
    return true;
}

// Copies the path and does not touch the disk, so a handle to a missing directory can be made; the
// error shows up when the handle is used.
plat_dir *dir_of(const char *path) {
    plat_dir *d = (plat_dir *)malloc(sizeof *d);
    if (!d || !(d->path = _strdup(path))) {
        free(d);
        errno = ENOMEM;
        return NULL;
    }
    return d;
}

}  // namespace

int plat_dirs_by_descriptor(void) { return 0; }

plat_dir *plat_dir_open(const char *path, int nofollow) {
    (void)nofollow;
    return dir_of(path);
}

plat_dir *plat_dir_open_in(plat_dir *d, const char *name) {
    char p[JOIN_MAX];
    return join(d, name, p) ? dir_of(p) : NULL;
}

void plat_dir_close(plat_dir *d) {
    if (!d) return;
    free(d->path);
    free(d);
}

int plat_dir_still_open(plat_dir *d) {
    (void)d;
    return 1;
}

// Compares the spelling, not the directories: "C:\t" and "C:/t" count as different.
int plat_dir_same(plat_dir *a, plat_dir *b) { return strcmp(a->path, b->path) == 0; }

// Writes the path with a separator at its end, adding one if needed, and returns the length.
// "C:\t" becomes 5 characters and so needs a size of at least 6.
int plat_dir_path(plat_dir *d, char *buf, size_t size) {
    size_t n = strlen(d->path);
    bool sep = n == 0 || !is_separator(d->path[n - 1]);
    int len = snprintf(buf, size, "%s%s", d->path, sep ? "\\" : "");
    if (len < 0 || (size_t)len >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return len;
}

int plat_mkdir_in(plat_dir *d, const char *name) {
    char p[JOIN_MAX];
    return join(d, name, p) ? _mkdir(p) : -1;
}

int plat_mkdir_private(const char *path) { return _mkdir(path); }

int plat_unlink_in(plat_dir *d, const char *name) {
    char p[JOIN_MAX];
    return join(d, name, p) ? _unlink(p) : -1;
}

int plat_rmdir_in(plat_dir *d, const char *name) {
    char p[JOIN_MAX];
    return join(d, name, p) ? _rmdir(p) : -1;
}

int plat_make_removable_in(plat_dir *d, const char *name) {
    char p[JOIN_MAX];
    return join(d, name, p) ? _chmod(p, 0777) : -1;
}

// Both names are joined before anything is renamed, so one that is too long changes nothing. The
// Windows rename fails when the target exists.
int plat_rename_in(plat_dir *d, const char *from, const char *to) {
    char a[JOIN_MAX], b[JOIN_MAX];
    return join(d, from, a) && join(d, to, b) ? rename(a, b) : -1;
}

int plat_dir_identity_in(plat_dir *d, const char *name, uint64_t *dev, uint64_t *ino) {
    (void)d;
    (void)name;
    (void)dev;
    (void)ino;
    return -1;
}

// A name too long to join gives 0 like a missing entry; errno tells them apart, ENAMETOOLONG
// against ENOENT.
int plat_entry_kind_in(plat_dir *d, const char *name) {
    char p[JOIN_MAX];
    return join(d, name, p) ? plat_entry_kind(p) : 0;
}

int plat_entry_kind(const char *p) {
    DWORD a = GetFileAttributesA(p);
    if (a == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return 0;
    }
    // Tested before the directory bit because a junction carries both: it must come out as 'l', so
    // that a caller descending into 'd' entries does not walk into its target.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return 'l';
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? 'd' : 'f';
}

plat_dir *plat_temp_root_open(const char *path, size_t parent_len, char *why, size_t why_size,
                              char *owner, size_t owner_size) {
    (void)parent_len;
    if (why_size) why[0] = '\0';
    if (owner_size) owner[0] = '\0';
    // A directory that already exists (EEXIST) is accepted quietly and keeps its mode; only a
    // newly made one goes through plat_temp_root_after_create.
    if (plat_mkdir(path) == 0) {
        if (plat_temp_root_after_create(path) != 0) {
            // Saved first, since fprintf may itself change errno.
            int e = errno;
            fprintf(stderr, "chmod(\"%s\", 0777) failed, errno=%d\n", path, e);
            return NULL;
        }
    } else if (errno != EEXIST) {
        int e = errno;
        fprintf(stderr, "mkdir(\"%s\") failed, errno=%d\n", path, e);
    }
    if (plat_temp_root_check(path) != 0) return NULL;
    return dir_of(path);
}

int plat_dir_is_private(const char *path) {
    (void)path;
    return 0;
}

int plat_dir_is_own(plat_dir *d) {
    (void)d;
    return 0;
}

int plat_own_link_in(plat_dir *d, const char *name, char *buf, size_t size) {
    (void)d;
    (void)name;
    (void)buf;
    (void)size;
    errno = ENOSYS;
    return -1;
}

/* ---- liveness locks: none here ----------------------------------------- */

void *plat_lock_hold(plat_dir *d, const char *name) {
    (void)d;
    (void)name;
    errno = ENOSYS;
    return NULL;
}

void *plat_lock_hold_file(const char *path) {
    (void)path;
    errno = ENOSYS;
    return NULL;
}

void plat_lock_release(void *hold) { (void)hold; }

int plat_lock_claim(plat_dir *d, const char *name, int wait) {
    (void)d;
    (void)name;
    (void)wait;
    errno = ENOSYS;
    return -1;
}

/* The module tree is not made on Windows (its native function is not
   registered there), so neither is needed. */
int plat_link(const char *existing, const char *path) {
    (void)existing;
    (void)path;
    errno = ENOSYS;
    return -1;
}

// Creates the file without taking a lock. _O_EXCL makes it fail with EEXIST if the name is taken,
// and _O_BINARY keeps line feeds from being expanded. The caller closes the descriptor.
int plat_create_locked(plat_dir *d, const char *name) {
    char p[JOIN_MAX];
    if (!join(d, name, p)) return -1;
    return _open(p, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int plat_random(void *buf, size_t n) {
    (void)buf;
    (void)n;
    errno = ENOSYS;
    return -1;
}

int plat_write_new_file(const char *path, const void *data, size_t size, int mode, int sync) {
    (void)path;
    (void)data;
    (void)size;
    (void)mode;
    (void)sync;
    errno = ENOSYS;
    return -1;
}

int plat_file_info_of(const char *path, plat_file_info *out) {
    struct _stat64 st;
    if (_stat64(path, &st) != 0 || !(st.st_mode & _S_IFREG)) return -1;
    out->size = (uint64_t)st.st_size;
    out->links = 1;
    /* st_ctime is the creation time here: the last write stands for both. */
    out->changed = (int64_t)st.st_mtime * 1000000000;
    out->modified = out->changed;
    out->accessed = (int64_t)st.st_atime * 1000000000;
    return 0;
}

int plat_path_in_use(const char *dir) {
    (void)dir;
    return 1;
}

int plat_dir_changed(const char *path, int64_t *changed) {
    struct _stat64 st;
    if (_stat64(path, &st) != 0 || !(st.st_mode & _S_IFDIR)) return -1;
    *changed = (int64_t)st.st_mtime * 1000000000;
    return 0;
}

int plat_clone_new_file(const char *src, const char *path, int mode) {
    (void)src;
    (void)path;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
}

int plat_sync_file_system(const char *path) {
    (void)path;
    errno = ENOSYS;
    return -1;
}

/* ---- processes -------------------------------------------------------- */

/* A process cannot fork here: end_script removes the per-process directory
   itself, so no helper is needed. */
int plat_helper_start(int *fd) {
    (void)fd;
    errno = ENOSYS;
    return -1;
}

int plat_fd_identity(int fd, uint64_t *dev, uint64_t *ino) {
    (void)fd;
    (void)dev;
    (void)ino;
    errno = ENOSYS;
    return -1;
}

int plat_helper_finish(int fd, uint64_t dev, uint64_t ino, const void *last, size_t n) {
    (void)fd;
    (void)dev;
    (void)ino;
    (void)last;
    (void)n;
    // plat_helper_start never yields a helper, so there is nothing to finish and this counts as
    // success.
    return 0;
}

// Ends the process without running atexit handlers or flushing stdio buffers.
void plat_exit_now(int status) { _exit(status); }

int plat_write_all(int fd, const void *buf, size_t n) {
    const char *p = (const char *)buf;
    while (n > 0) {
        // _write returns an int, so one call must not ask for more than that can hold:
        // 3,000,000,000 bytes start with a request for 2,147,483,647.
        int w = _write(fd, p, n > 0x7fffffffu ? 0x7fffffffu : (unsigned)n);
        // A result of 0 counts as failure too, as the loop could otherwise spin forever. Part of
        // the data may already be written when -1 is returned.
        if (w <= 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int plat_send_dir(int fd, plat_dir *d, const void *buf, size_t n) {
    (void)d;
    return plat_send_file(fd, -1, buf, n);
}

int plat_send_file(int fd, int file, const void *buf, size_t n) {
    (void)fd;
    (void)file;
    (void)buf;
    (void)n;
    errno = ENOSYS;
    return -1;
}

int plat_recv_dir(int fd, plat_dir **d, void *buf, size_t n, int *file) {
    (void)fd;
    (void)buf;
    (void)n;
    *d = NULL;
    // Both outputs get harmless values, so cleanup code can pass *d to plat_dir_close, which
    // accepts NULL.
    if (file) *file = -1;
    errno = ENOSYS;
    return -1;
}

int plat_process_alive(int pid) {
    (void)pid;
    return 1;
}

int plat_dir_identity(const char *path, uint64_t *dev, uint64_t *ino) {
    (void)path;
    (void)dev;
    (void)ino;
    return -1;
}

/* ---- directory enumeration ------------------------------------------- */

namespace {
/* The system error of the last find call, as errno. */
int find_errno(void) {
    // Must run straight after the failed find call. ENOENT stands both for a missing path and for
    // the normal end of a listing.
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:   /* 2 */
    case ERROR_PATH_NOT_FOUND:   /* 3 */
    case ERROR_NO_MORE_FILES:    /* 18 */
        return ENOENT;
    case ERROR_NOT_ENOUGH_MEMORY: /* 8 */
        return ENOMEM;
    default:
        return EINVAL;
    }
}

void fill_entry(const WIN32_FIND_DATAA *fd, plat_find_data *out) {
    // FILE_ATTRIBUTE_NORMAL means that no other attribute is set; turning it into 0 leaves callers
    // with only real attribute bits to test.
    out->attributes = fd->dwFileAttributes == FILE_ATTRIBUTE_NORMAL ? 0 : fd->dwFileAttributes;
    // The low 32 bits only: a file of 5 GiB shows 1 GiB here. plat_file_size gives the full size.
    out->size_low = fd->nFileSizeLow;
    snprintf(out->name, sizeof out->name, "%s", fd->cFileName);
}
}  // namespace

// Starts a listing and already delivers the first entry in out, so the caller handles that one
// before calling plat_find_next. The entries "." and ".." are listed like others. The result must
// go to plat_find_close.
void *plat_find_first(const char *path, plat_find_data *out, int *err) {
    size_t n = strlen(path);
    // Three more bytes hold the backslash, the star and the terminator, all copied by the second
    // memcpy.
    char *pattern = (char *)malloc(n + 3);
    if (!pattern) {
        *err = ENOMEM;
        return NULL;
    }
    memcpy(pattern, path, n);
    memcpy(pattern + n, "\\*", 3);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) {
        *err = find_errno();
        // Freed only after find_errno has run, because free may change the system's last error.
        free(pattern);
        return NULL;
    }
    free(pattern);
    fill_entry(&fd, out);
    return (void *)h;
}

// At the end of the listing it returns -1 with *err set to ENOENT; another value means a real
// error. The search stays open either way and still needs plat_find_close.
int plat_find_next(void *search, plat_find_data *out, int *err) {
    WIN32_FIND_DATAA fd;
    if (!FindNextFileA((HANDLE)search, &fd)) {
        *err = find_errno();
        return -1;
    }
    fill_entry(&fd, out);
    return 0;
}

void plat_find_close(void *search) { FindClose((HANDLE)search); }

void *plat_find_first_in(plat_dir *d, plat_find_data *out, int *err) {
    // The path is used only to start the search, so d may be closed while the listing goes on.
    return plat_find_first(d->path, out, err);
}

void *plat_find_first_below(plat_dir *d, const char *name, plat_find_data *out, int *err) {
    size_t n = strlen(d->path), m = strlen(name);
    char *path = (char *)malloc(n + m + 2);
    if (!path) {
        *err = ENOMEM;
        return NULL;
    }
    memcpy(path, d->path, n);
    size_t at = n;
    if (n && d->path[n - 1] != '\\' && d->path[n - 1] != '/') path[at++] = '\\';
    memcpy(path + at, name, m + 1);
    void *search = plat_find_first(path, out, err);
    free(path);
    return search;
}

int plat_descriptor_limit(void) { return _getmaxstdio(); }

/* ---- memory files: none here ------------------------------------------ */

int plat_memfile_create(const char *name) {
    (void)name;
    errno = ENOSYS;
    return -1;
}

void *plat_memfile_map(int fd, size_t size) {
    (void)fd;
    (void)size;
    errno = ENOSYS;
    return NULL;
}

void plat_memfile_unmap(void *base, size_t size) {
    (void)base;
    (void)size;
}

// Leaves *fd as it was and empties buf, so a caller that prints the path after a failure finds a
// terminated string.
int plat_memfile_path(int *fd, char *buf, size_t size) {
    (void)fd;
    if (size) buf[0] = '\0';
    errno = ENOSYS;
    return -1;
}

int plat_lib_exec_refused(const char *path, const char *why) {
    (void)path;
    (void)why;
    return 0;
}

void plat_standard_streams_open(void) {}
