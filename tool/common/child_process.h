// Starting the programs that the build tool runs (the build machine's perl
// under the tracer, ldd): everything the child needs is prepared before it
// starts (its argument and environment vectors, the descriptors it gets,
// opened close-on-exec by the caller), and posix_spawn starts it, so that
// nothing runs between fork and exec.
#pragma once

#include <string>
#include <vector>

/* One program to run and where its standard descriptors come from. */
struct child_program {
    std::vector<std::string> argv;   /* argv[0] is looked up in PATH */
    std::vector<std::string> env;    /* NAME=VALUE, set for the child over our environment */
    int stdin_fd = -1;               /* becomes the child's 0; -1 leaves ours */
    int stdout_fd = -1;              /* becomes its 1 (handed over after 0); -1 leaves ours */
    int stderr_fd = -1;              /* becomes its 2 (handed over after 1); -1 leaves ours */
};

/* Runs the program and waits for it. Returns its exit status, or -1 after
   an error line when it could not be started or was ended by a signal. */
int run_child(const child_program &program);

/* Runs the program with its standard output (program.stdout_fd is ignored)
   collected into *out. Returns as run_child. */
int run_child_capture(const child_program &program, std::string *out);

/* A descriptor that is closed when it goes out of scope. */
struct owned_fd {
    int fd = -1;
    owned_fd() = default;
    explicit owned_fd(int f) : fd(f) {}
    owned_fd(const owned_fd &) = delete;
    owned_fd &operator=(const owned_fd &) = delete;
    ~owned_fd();
};

/* /dev/null opened close-on-exec with flags (O_RDONLY, O_WRONLY); -1 after
   an error line. */
int open_null(int flags);
