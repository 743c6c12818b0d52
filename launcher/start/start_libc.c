/* What the launcher takes from the C library by the oldest version that has
   it, so that the executable loads on any GNU C library from 2.25 on
   (getrandom) whatever the build machine's is; the launcher then checks the
   running version against what the carried interpreter needs and refuses
   with a line of its own. Linked into the launcher executable only, on
   x86-64 GNU/Linux, with start_x86_64.S.
     - dlopen and its companions: in the C library itself from 2.34 on,
       in libdl before. The launcher names them weakly and links no libdl
       (loading that empty stub cost every start about 35 microseconds);
       on an older C library they are null, and the wrappers then fail as
       dlopen does, with a reason, so the launcher refuses with its line
     - stat and its companions: functions of their own only since 2.33;
       made here from the system calls, whose structure is glibc's on x86-64
     - strtol and strtoul: called by their C23 names from 2.38's headers
     - the constructors: run here, since a C library that gets an init
       function from the start code leaves them to it */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The launcher's own definitions: hidden, so that the interpreter library
   and the objects it loads keep binding to the C library's. */
#define LOCAL __attribute__((visibility("hidden")))

#if __GLIBC_PREREQ(2, 34)

void *zd_dlopen(const char *file, int mode) __attribute__((weak));
void *zd_dlsym(void *lib, const char *name) __attribute__((weak));
int zd_dlclose(void *lib) __attribute__((weak));
char *zd_dlerror(void) __attribute__((weak));
__asm__(".symver zd_dlopen, dlopen@GLIBC_2.2.5");
__asm__(".symver zd_dlsym, dlsym@GLIBC_2.2.5");
__asm__(".symver zd_dlclose, dlclose@GLIBC_2.2.5");
__asm__(".symver zd_dlerror, dlerror@GLIBC_2.2.5");

static char no_loader[] = "this C library has no dlopen of its own (it is older than 2.34)";

LOCAL void *dlopen(const char *file, int mode) { return zd_dlopen ? zd_dlopen(file, mode) : NULL; }
LOCAL void *dlsym(void *restrict lib, const char *restrict name) { return zd_dlsym ? zd_dlsym(lib, name) : NULL; }
LOCAL int dlclose(void *lib) { return zd_dlclose ? zd_dlclose(lib) : -1; }
LOCAL char *dlerror(void) { return zd_dlerror ? zd_dlerror() : no_loader; }
#endif

#if __GLIBC_PREREQ(2, 33)

LOCAL int stat(const char *restrict path, struct stat *restrict st) {
    return (int)syscall(SYS_newfstatat, AT_FDCWD, path, st, 0);
}
LOCAL int lstat(const char *restrict path, struct stat *restrict st) {
    return (int)syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}
LOCAL int fstat(int fd, struct stat *st) { return (int)syscall(SYS_fstat, fd, st); }
LOCAL int fstatat(int dirfd, const char *restrict path, struct stat *restrict st, int flags) {
    return (int)syscall(SYS_newfstatat, dirfd, path, st, flags);
}
#endif

#if __GLIBC_PREREQ(2, 38)
/* Newer headers call the integer parsers by their C23 names (which also
   take "0b"); the launcher's parsing wants the classic ones anyway. */
long zd_strtol(const char *s, char **end, int base);
unsigned long zd_strtoul(const char *s, char **end, int base);
__asm__(".symver zd_strtol, strtol@GLIBC_2.2.5");
__asm__(".symver zd_strtoul, strtoul@GLIBC_2.2.5");
LOCAL long __isoc23_strtol(const char *s, char **end, int base) { return zd_strtol(s, end, base); }
LOCAL unsigned long __isoc23_strtoul(const char *s, char **end, int base) { return zd_strtoul(s, end, base); }
#endif

/* Bounds of the executable's constructor tables, from the linker. */
extern void (*__preinit_array_start[])(int, char **, char **) __attribute__((visibility("hidden")));
extern void (*__preinit_array_end[])(int, char **, char **) __attribute__((visibility("hidden")));
extern void (*__init_array_start[])(int, char **, char **) __attribute__((visibility("hidden")));
extern void (*__init_array_end[])(int, char **, char **) __attribute__((visibility("hidden")));
void _init(void);

/* The init function the start code hands the C library, which then leaves
   the executable's constructors to it: the .init code, then the tables in
   order. (The destructors are the dynamic loader's at exit, on every
   version.) */
void zd_start_init(int argc, char **argv, char **envp) {
    _init();
    size_t n = (size_t)(__preinit_array_end - __preinit_array_start);
    for (size_t i = 0; i < n; i++) __preinit_array_start[i](argc, argv, envp);
    n = (size_t)(__init_array_end - __init_array_start);
    for (size_t i = 0; i < n; i++) __init_array_start[i](argc, argv, envp);
}
