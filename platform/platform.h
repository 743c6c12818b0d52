// The ground floor: every operating-system service the archive module, the
// launcher and the build tool use. Two implementations exist:
// platform_posix.cpp (Linux) and platform_win32.cpp (32-bit Windows).
// This header holds no OS types, so both sides compile the same callers.
//
// Conventions: functions returning int give 0 for success and -1 (with errno
// set) for failure unless the contract says otherwise; pointers are null on
// failure. Nothing here prints, except where a contract says so.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* PLAT_HAS_LINKS: 1 where symbolic links can be made (plat_symlink).
   PLAT_CACHE_IS_CHECKED: 1 where a library found in the shared cache is
   checked before it is loaded (its size against the archive's entry, and
   its checksum when it will not load) and written only when its bytes match
   the checksum text; 0 where a file at the cache path is used as it is.
   PLAT_DLEXT: the extension of an XS module's shared object, as the
   interpreter names it. */
#ifdef _WIN32
#define PLAT_PATH_MAX 260 /* longest path, terminator included */
#define PLAT_SEP '\\'
#define PLAT_SEP_STR "\\"
#define PLAT_CACHE_IS_CHECKED 0
#define PLAT_HAS_LINKS 0
#define PLAT_DLEXT "dll"
#else
#define PLAT_PATH_MAX 4096
#define PLAT_SEP '/'
#define PLAT_SEP_STR "/"
#define PLAT_CACHE_IS_CHECKED 1
#define PLAT_HAS_LINKS 1
#define PLAT_DLEXT "so"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the running executable ---------------------------------------- */

/* Writes the running module's file name into buf (size bytes), always
   NUL-terminated, cut to fit. The result is not otherwise examined. */
void plat_module_file_name(char *buf, size_t size);

/* The running GNU C library's version ("2.36"); null where the C library
   is another one. */
const char *plat_c_library_version(void);

/* 1 when path is absolute in the sense exe_path trusts: Windows needs at
   least 4 characters with ':' second and '\\' third; POSIX at least 2
   characters with '/' first. 0 otherwise (also for null). */
int plat_path_is_absolute(const char *path);

/* ---- low-level file access ------------------------------------------ */

/* Puts the null device on each standard descriptor (0, 1, 2) that is
   closed at start, as the program's standard streams: a file the program
   opens later then never becomes its standard error or output by chance.
   Windows: nothing to do. */
void plat_standard_streams_open(void);

/* Opens path read-only, binary. Returns a descriptor or -1. POSIX: above
   the standard descriptors, close-on-exec. */
int plat_open_read(const char *path);

/* Opens the running executable's own file read-only, whatever name it was
   started under: POSIX /proc/self/exe, else the file the kernel was asked
   to run (AT_EXECFN). Returns a descriptor, or -1 (Windows: always, ENOSYS;
   the caller then names the file itself). */
int plat_open_running_file(void);

/* Seeks to `back` bytes before the end of the file. Returns the new
   position (the trailer's offset) or -1. */
int64_t plat_seek_end(int fd, int64_t back);

/* Reads up to n bytes at the current position; returns the count or -1. */
int plat_read(int fd, void *buf, unsigned n);

/* Closes a descriptor from plat_open_read. */
void plat_close(int fd);

/* Closes a descriptor of a file being written: 0, or -1 with errno when
   the system reports that the data did not all reach the file. */
int plat_close_checked(int fd);

/* ---- mapping --------------------------------------------------------- */

/* One read-only view of a file. `os_handle` is whatever the platform
   needs to keep or release the view (the mapping object on Windows). */
typedef struct plat_view {
    const unsigned char *base; /* first mapped byte */
    size_t length;             /* mapped length in bytes */
    void *os_handle;           /* platform's own; null on POSIX */
} plat_view;

/* The offset granularity that views must start on. */
size_t plat_granularity(void);

/* Maps `length` bytes of fd from `offset` (a multiple of the
   granularity) read-only. 0 on success with *out filled, -1 on failure.
   The view stays valid after fd is closed. */
int plat_map_view(int fd, uint64_t offset, size_t length, plat_view *out);

/* Releases a view (and its mapping object) made by plat_map_view. */
void plat_unmap_view(plat_view *view);

/* A block of at least size bytes for a large image that is written once
   and soon released: on POSIX anonymous memory that the system may back
   with large pages (a few page faults instead of one per 4 KiB page), on
   Windows malloc's. Null when it cannot be had. */
void *plat_big_alloc(size_t size);

/* Releases a block from plat_big_alloc of the same size (null: nothing). */
void plat_big_free(void *block, size_t size);

/* ---- a second thread -------------------------------------------------- */

typedef struct plat_thread plat_thread;

/* Starts fn(arg) on a thread of its own, with every signal blocked (the
   process's signals, and the interpreter's handlers for them, stay with the
   threads that run the script). Null when no thread can be
   started (always on Windows, and on POSIX where the C library keeps its
   threads in a library the process has not loaded): the caller then calls
   fn itself. */
plat_thread *plat_thread_start(void (*fn)(void *arg), void *arg);

/* Waits for the thread to finish and releases it. */
void plat_thread_join(plat_thread *thread);

/* The number of processors this process may run on: at least 1 (1 where
   no thread can be started). */
int plat_cpu_count(void);

/* Sleeps for about ms milliseconds. */
void plat_sleep_ms(unsigned ms);

/* Lets another thread run: for a thread that waits on another's progress. */
void plat_yield(void);

/* Blocks while *word holds seen (it may also return early): for a thread
   that waits until another changes the word and calls plat_wake_all. */
void plat_wait_while(int *word, int seen);

/* Wakes every thread waiting in plat_wait_while on word. */
void plat_wake_all(int *word);

/* Starts writing the n bytes of fd at offset off to storage without waiting
   for it (a later plat_sync_fd then has less to wait for); nothing where
   the system has no such call. */
void plat_start_writeback(int fd, uint64_t off, size_t n);

/* ---- diagnostics ------------------------------------------------------ */

/* Sends text to the system's debugger output channel
   (Windows: OutputDebugStringA; POSIX: syslog LOG_USER|LOG_DEBUG). */
void plat_debug_output(const char *text);

/* ---- shared libraries ------------------------------------------------ */

/* A library of that name already in the process: takes one more reference
   and returns its handle; null when it is not loaded. */
void *plat_lib_find_loaded(const char *name);

/* Loads a library by path (or by bare name through the system's search),
   (POSIX) lazily and globally, so that XS modules bind to its symbols.
   Null on failure. */
void *plat_lib_load(const char *path);

/* Address of an exported symbol, or null. */
void *plat_lib_symbol(void *lib, const char *name);

/* Drops one reference on a library handle. */
void plat_lib_free(void *lib);

/* The loader's reason for the last failed plat_lib_load, or null when the
   platform gives none (Windows). Valid until the next loader call. */
const char *plat_lib_last_error(void);

/* ---- memory files (Linux memfd; elsewhere ENOSYS) --------------------- */

/* Creates an anonymous file in memory, named name in the system's listings
   only, close-on-exec and above the standard descriptors, that may be
   mapped executable where the system allows that. The descriptor, or -1
   with errno (ENOSYS where there are none). */
int plat_memfile_create(const char *name);

/* Sets the memory file fd to size bytes (size > 0) and maps them writable:
   the address, or null with errno. */
void *plat_memfile_map(int fd, size_t size);

/* Releases a mapping of plat_memfile_map; the file keeps its bytes. */
void plat_memfile_unmap(void *base, size_t size);

/* The path through which services that take paths (the library loader)
   open the memory file *fd: "/proc/self/fd/N", checked to exist, and one
   that names no library already loaded (a number reused after a close
   would make the loader hand back that library): *fd is then moved to a
   higher number. Written into buf (size bytes); its length, or -1 with
   errno. */
int plat_memfile_path(int *fd, char *buf, size_t size);

/* 1 when the last failed plat_lib_load of path, whose loader reason is why
   (or null), failed because the system refused to map the file executable
   (a file system mounted noexec, a memory file sealed against it, a policy
   refusing execution); 0 for every other failure. */
int plat_lib_exec_refused(const char *path, const char *why);

/* ---- environment ----------------------------------------------------- */

/* _putenv contract: "NAME=VALUE" sets NAME, "NAME=" deletes it. The text
   is not kept. Returns 0 or -1. */
int plat_putenv(const char *assignment);

/* Case-blind compare of at most n characters (ASCII). */
int plat_strnicmp(const char *a, const char *b, size_t n);

/* ---- temporary directories and files --------------------------------- */

/* GetTempPathA contract: writes the system's temporary directory, ending
   in the separator, into buf (size bytes) and returns its length; a result
   greater than size means it did not fit (buf then holds nothing usable).
   POSIX: $TMPDIR when set, non-empty and absolute, else /tmp. */
unsigned plat_system_temp_dir(char *buf, unsigned size);

/* The name of the temporary root below ROOT, with its trailing separator:
   "zdr\\" on Windows, "zdr-<euid>/" on POSIX. Returns its length, written
   into buf (size bytes, NUL-terminated). */
int plat_temp_root_name(char *buf, size_t size);

/* Extra characters the POSIX root name has over "zdr" plus separator
   (the "-<euid>" part); 0 on Windows. Lets callers keep one length limit. */
int plat_temp_root_name_extra(void);

/* Creates a directory (POSIX mode 0700). 0, or -1 with errno. */
int plat_mkdir(const char *path);

/* After the temporary root was created by plat_mkdir: Windows sets mode
   0777 (_chmod) and returns its result; POSIX has nothing to do, 0. */
int plat_temp_root_after_create(const char *path);

/* Whether the temporary root at path may be used. Windows: always 0.
   POSIX: lstat must show a real directory (not a link) owned by the
   effective uid with no group or other permission bits; otherwise one line
   naming the path and the reason goes to standard error and -1 is
   returned. */
int plat_temp_root_check(const char *path);

/* Makes an entry removable before rmtree deletes it. Windows: _chmod 0777
   (clears read-only). POSIX: only a real directory (lstat) gets 0700; a
   link or file is left as it is. The result is ignored by callers. */
int plat_make_removable(const char *path);

/* The size of the regular file at path (a link is not followed and does not
   count): 0 with *size set, or -1. */
int plat_file_size(const char *path, uint64_t *size);

/* Flushes the data written to fd to the storage device (fsync). 0 or -1. */
int plat_sync_fd(int fd);

/* Deletes a file (a link itself on POSIX, never its target). */
int plat_unlink(const char *path);

/* Removes an empty directory. */
int plat_rmdir(const char *path);

/* The target of the symbolic link at path into buf (size bytes),
   NUL-terminated: its length, or -1 (also when it does not fit). Windows:
   always -1. */
int plat_readlink(const char *path, char *buf, size_t size);

/* Makes a symbolic link at path that points at target. 0, or -1 with errno
   (Windows: ENOSYS). */
int plat_symlink(const char *target, const char *path);

/* 1 when a and b name the same file (links followed), else 0. */
int plat_same_file(const char *a, const char *b);

/* The process id. */
int plat_getpid(void);

/* ---- directories by handle ------------------------------------------- */

/* An open directory whose entries later steps name relative to it. POSIX:
   a descriptor (O_PATH, above the standard ones, close-on-exec) with the
   directory's device and inode, so that no rename above it can redirect
   those steps; Windows: its path, to which names are joined as rmtree
   joins them ('/' between unless the path ends in a separator). */
typedef struct plat_dir plat_dir;

/* 1 where a handle is a descriptor that later steps resolve through
   (POSIX), 0 where it is only a path (Windows). */
int plat_dirs_by_descriptor(void);

/* Opens the directory at path (an empty path is ENOENT). With nofollow a
   link as the last component is refused (ENOTDIR); POSIX drops trailing
   separators first, since they would make a link be followed. Null with
   errno. */
plat_dir *plat_dir_open(const char *path, int nofollow);

/* Opens the directory name (one component) below d, never following a
   link. Null with errno (ENOTDIR for a link or a file). */
plat_dir *plat_dir_open_in(plat_dir *d, const char *name);

/* Frees d, closing its descriptor only while that still refers to the
   directory (a process may have closed it and reused the number). Null is
   ignored. */
void plat_dir_close(plat_dir *d);

/* 1 while d's descriptor is still open on the directory it was opened on
   (POSIX), else 0; Windows: always 1. */
int plat_dir_still_open(plat_dir *d);

/* 1 when a and b were opened on the same directory (POSIX: device and
   inode; Windows: the same path text). */
int plat_dir_same(plat_dir *a, plat_dir *b);

/* A path naming d, ending in the separator, for the services that take
   paths (fopen, the library loader): POSIX "/proc/self/fd/N/", which the
   kernel resolves through the descriptor, or, where /proc is not mounted,
   the path d was opened with; Windows: its path. Written into buf (size
   bytes); its length, or -1 (errno ENAMETOOLONG, or ENOENT for a handle
   with no path). */
int plat_dir_path(plat_dir *d, char *buf, size_t size);

/* Creates the directory name below d, mode 0700 whatever the umask (POSIX;
   Windows: _mkdir). 0, or -1 with errno. */
int plat_mkdir_in(plat_dir *d, const char *name);

/* Creates the directory path, mode 0700 whatever the umask (POSIX;
   Windows: _mkdir). 0, or -1 with errno (EEXIST when it exists). */
int plat_mkdir_private(const char *path);

/* Deletes the entry name below d (a link itself, never its target). */
int plat_unlink_in(plat_dir *d, const char *name);

/* Removes the empty directory name below d. */
int plat_rmdir_in(plat_dir *d, const char *name);

/* plat_make_removable for the entry name below d. */
int plat_make_removable_in(plat_dir *d, const char *name);

/* Renames the entry from to the name to, both below d, replacing to where
   the platform can (POSIX always; Windows not). */
int plat_rename_in(plat_dir *d, const char *from, const char *to);

/* plat_entry_kind_in for the entry at path. */
int plat_entry_kind(const char *path);

/* The identity of the entry name below d when it is a real directory (a
   link is not followed): 0 with *dev and *ino, else -1. */
int plat_dir_identity_in(plat_dir *d, const char *name, uint64_t *dev, uint64_t *ino);

/* What the entry name below d is, a link not followed: 'd' a directory,
   'f' a regular file, 'l' a link, 'o' anything else; 0 with errno when it
   cannot be told (ENOENT: no such entry). */
int plat_entry_kind_in(plat_dir *d, const char *name);

/* The beginning of plat_temp_root_open's reason when the root does not
   exist and cannot be made (as opposed to one that exists and is unsafe). */
#define PLAT_ROOT_NOT_MADE "cannot be made: "

/* Sets up the temporary root whose path (ending in the separator) is path;
   its first parent_len characters are ROOT. Returns a handle of the root,
   or null with the reason it is refused in why (why_size bytes; "" when a
   line already said it) and, when the entry belongs to another user,
   "uid N (name)" in owner (else ""); the caller writes the refusal.
   POSIX: ROOT's directory is opened (following links; an empty ROOT is the
   working directory), and refused when it is writable by others and not
   sticky; the root is created below it (mode 0700 whatever the umask),
   with "mkdir(\"%s\") failed, errno=%d\n" on standard error when that
   fails for another reason than EEXIST (also when ROOT cannot be opened);
   then it is opened without following a link and checked on the open
   descriptor: a directory owned by the effective uid with no group or
   other bits. Missing owner bits of a root of ours are restored.
   Windows: the steps it has always taken: _mkdir; when created, _chmod
   0777 (its failure: "chmod(\"%s\", 0777) failed, errno=%d\n" and null);
   another error than EEXIST: the mkdir line, and the root still counts. */
plat_dir *plat_temp_root_open(const char *path, size_t parent_len, char *why, size_t why_size,
                              char *owner, size_t owner_size);

/* 1 when the directory path exists, is owned by the effective uid and has
   mode 0700 (POSIX: the test a fallback root such as $XDG_RUNTIME_DIR must
   pass); Windows: 0. */
int plat_dir_is_private(const char *path);

/* 1 when the directory d is owned by the effective uid and writable by
   no one else (no group or other write bit), checked on its descriptor
   (POSIX); Windows: 0. */
int plat_dir_is_own(plat_dir *d);

/* The target of the symbolic link name below d into buf (size bytes),
   NUL-terminated, only when that entry is a link owned by the effective
   uid: its length, or -1 with errno (EINVAL: no link; EPERM: another
   owner's; ENAMETOOLONG: it does not fit). Windows: -1, ENOSYS. */
int plat_own_link_in(plat_dir *d, const char *name, char *buf, size_t size);

/* ---- liveness locks (POSIX; Windows: ENOSYS) ---------------------------- */

/* Creates the file name below d (it must not exist), takes a shared lock
   on it and keeps that lock held by a read-only mapping of the file, not
   by a descriptor: forked children inherit it, closing descriptors does
   not drop it, exec and the end of the process do. Returns the hold, or
   null with errno (EEXIST: the name is taken; EAGAIN: a remover claimed
   the file meanwhile; both mean: try another name). */
void *plat_lock_hold(plat_dir *d, const char *name);

/* plat_lock_hold for the existing regular file path (not followed when a
   link; it must not be empty): a shared lock, held by a read-only mapping
   for as long as the process or a forked child lives without exec.
   Returns the hold, or null with errno (EWOULDBLOCK: a remover holds it
   exclusively; Windows: ENOSYS). */
void *plat_lock_hold_file(const char *path);

/* Drops this process's hold (forked children keep their own). */
void plat_lock_release(void *hold);

/* Takes the exclusive lock on the file name below d: at once (wait 0) or
   once every holder has gone (wait 1). Returns a descriptor that keeps
   the claim until plat_close, or -1 with errno: EWOULDBLOCK when a holder
   remains, ENOENT when there is no such file (or it was removed while
   the claim was made). */
int plat_lock_claim(plat_dir *d, const char *name, int wait);

/* Creates the file name below d for writing (mode 0600 whatever the
   umask), exclusively locked for as long as the descriptor stays open, so
   that plat_lock_claim tells a live writer from a dead one. Returns the
   descriptor, or -1 with errno (EEXIST, EAGAIN as for plat_lock_hold).
   Windows: created without a lock. */
int plat_create_locked(plat_dir *d, const char *name);

/* Fills buf with n random bytes. 0, or -1 when none can be had. */
int plat_random(void *buf, size_t n);
/* Makes path a second name (a hard link) of the file at existing; a link at
   existing is linked itself, never followed. 0, or -1 with errno (Windows:
   ENOSYS). */
int plat_link(const char *existing, const char *path);

/* Creates the file path, which must not exist yet (a link there is never
   followed: the call fails), with the permission bits mode, writes all size
   bytes of data, flushes them to the storage device when sync is set, and
   closes it, each step checked. On failure nothing stays at path. 0, or -1
   with errno (Windows: ENOSYS). */
int plat_write_new_file(const char *path, const void *data, size_t size, int mode, int sync);

/* What plat_file_info_of tells of a regular file. */
typedef struct plat_file_info {
    uint64_t size;    /* bytes */
    uint32_t links;   /* its names (hard links; Windows: 1) */
    int64_t changed;  /* last change of its contents or attributes, in
                         nanoseconds since 1970 (POSIX: ctime, which no
                         caller can set back; Windows: the last write) */
    int64_t modified; /* last write of its contents (mtime), the same unit */
    int64_t accessed; /* last read (atime; where the file system keeps it
                         lazily, at most a day old while the file is read) */
} plat_file_info;

/* The regular file at path (a link is not followed and does not count):
   0 with *out filled, else -1. */
int plat_file_info_of(const char *path, plat_file_info *out);

/* The last change of the real directory at path (a link is not followed):
   0 with *changed in the unit of plat_file_info's (POSIX: ctime, which
   moves whenever an entry is added, removed or renamed in it; Windows: the
   last write), else -1. */
int plat_dir_changed(const char *path, int64_t *changed);

/* Creates the file path, which must not exist yet (a link there is never
   followed), with the permission bits mode, as a copy-on-write clone of the
   regular file src (not followed when a link): it shares src's blocks
   until either is written, and a write to one never changes the other.
   On failure nothing stays at path. 0, or -1 with errno: EOPNOTSUPP where
   the file system makes no such clones (also across file systems; Windows:
   always). */
int plat_clone_new_file(const char *src, const char *path, int mode);

/* Flushes every file of the file system that holds the directory path to
   the storage device (one call for many new files, instead of a flush for
   each). 0, or -1 with errno (Windows: ENOSYS). */
int plat_sync_file_system(const char *path);

/* ---- processes -------------------------------------------------------- */

/* Starts a helper process that outlives this one and learns of its end.
   Returns 1 in the helper, 0 in the caller, -1 (errno set) when no helper
   can be started (Windows: always, ENOSYS; ENOTSUP where orphans are given
   back to the caller, as to the first process of a pid namespace: the
   helper would then be the caller's child). In the caller *fd is the write
   end of a channel that only the caller holds (close-on-exec, so an exec
   or the caller's end closes it); in the helper *fd is the read end, which
   reads end of file once that write end is gone. The channel keeps the
   bounds of each message (plat_send_dir, plat_recv_dir). The helper is nobody's
   child (an intermediate process exits at once, so the caller's wait()
   never meets it), runs in a session of its own with the terminal's
   signals ignored, has its standard streams on the null device, its working
   directory at "/", and no other descriptor open. Every descriptor made
   here lies above the standard ones. The helper must end with
   plat_exit_now. */
int plat_helper_start(int *fd);

/* The number of descriptors this process may have (POSIX: the soft
   RLIMIT_NOFILE, at most INT_MAX); Windows: the runtime library's limit
   of open files. */
int plat_descriptor_limit(void);

/* Ends the process at once with status, running no exit handlers. */
void plat_exit_now(int status) __attribute__((noreturn));

/* Writes all n bytes to the file fd (a regular or a memory file), resuming
   after interruptions. 0 or -1. */
int plat_write_all(int fd, const void *buf, size_t n);

/* Sends one message of n bytes, with a descriptor of the directory d,
   over the channel of plat_helper_start; a closed reader gives -1 (EPIPE),
   never a signal. 0 or -1. Windows: ENOSYS. */
int plat_send_dir(int fd, plat_dir *d, const void *buf, size_t n);

/* Sends one message of n bytes with the descriptor file beside it, as
   plat_send_dir does with a directory's. Windows: ENOSYS. */
int plat_send_file(int fd, int file, const void *buf, size_t n);

/* Receives one message of at most n bytes and the directory that came
   with it (*d; null when none did). A descriptor of anything else that
   came with it is put in *file (-1 when none did); with file null it is
   closed. Its length, 0 at end of file, or -1. Windows: ENOSYS. */
int plat_recv_dir(int fd, plat_dir **d, void *buf, size_t n, int *file);

/* The identity (device and inode) of the open descriptor fd. 0, or -1.
   Windows: ENOSYS. */
int plat_fd_identity(int fd, uint64_t *dev, uint64_t *ino);

/* Sends the n bytes at last over the channel fd (the caller's end from
   plat_helper_start), the helper's word to end, and waits until the helper
   has ended, as long as fd is still that channel: dev and ino are what
   plat_fd_identity gave for it, so that a descriptor the program has
   closed and whose number now names something else is never touched. 1
   when fd was that channel, else 0 (Windows: always, at once). */
int plat_helper_finish(int fd, uint64_t dev, uint64_t ino, const void *last, size_t n);

/* 1 when a process (this one too) has a file below the directory dir
   (a path ending in the separator, as the process would name it) mapped or
   open, or when that cannot be told (Windows: always); 0 when none has.
   POSIX reads every /proc/PID/maps and /proc/PID/fd it may: slow, for a
   rare sweep. */
int plat_path_in_use(const char *dir);

/* 0 when no process pid exists any more; 1 when it exists or that cannot be
   told. */
int plat_process_alive(int pid);

/* The identity of the directory entry at path, without following a link:
   0 with *dev and *ino filled when it is a real directory, else -1. */
int plat_dir_identity(const char *path, uint64_t *dev, uint64_t *ino);

/* ---- directory enumeration ------------------------------------------- */

/* One entry as the enumeration reports it. Attribute bits follow Windows:
   0x10 directory, 0x01 read-only, 0x400 reparse point (a link on POSIX),
   0 for a plain writable file (the bare normal attribute 0x80 becomes 0). */
typedef struct plat_find_data {
    uint32_t attributes;
    uint32_t size_low;  /* low 32 bits of the size */
    char name[260];     /* NUL-terminated, cut to fit */
} plat_find_data;

/* Starts enumerating the directory path (Windows: pattern path + "\\*").
   On success returns a search handle and the first entry in *out; on
   failure null with *err set to an errno value: ENOENT for file not found,
   path not found and no more files, ENOMEM for not enough memory, EINVAL
   otherwise (POSIX: the errno of opendir/readdir, ENOENT at the end). */
void *plat_find_first(const char *path, plat_find_data *out, int *err);

/* plat_find_first over the open directory d, which stays open. */
void *plat_find_first_in(plat_dir *d, plat_find_data *out, int *err);

/* plat_find_first over the directory name (one component, a link not
   followed) below d, opened with one descriptor (POSIX). */
void *plat_find_first_below(plat_dir *d, const char *name, plat_find_data *out, int *err);

/* Next entry: 0 with *out filled, or -1 with *err set (ENOENT at the end). */
int plat_find_next(void *search, plat_find_data *out, int *err);

/* Ends a search. */
void plat_find_close(void *search);

#ifdef __cplusplus
}
#endif
