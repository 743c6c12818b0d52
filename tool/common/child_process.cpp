#include "common/child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/errors.h"

extern char **environ;

namespace {

/* Pointers into strings, ended by a null, as exec wants them. */
std::vector<char *> c_vector(const std::vector<std::string> &items) {
    std::vector<char *> out;
    for (const std::string &s : items)
        out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

/* Our environment with the NAME=VALUE settings of `set` put over it. */
std::vector<std::string> child_environment(const std::vector<std::string> &set) {
    std::vector<std::string> out;
    for (char **e = environ; *e; ++e) {
        const char *eq = strchr(*e, '=');
        size_t name_len = eq ? (size_t)(eq - *e) + 1 : strlen(*e);
        bool replaced = false;
        for (const std::string &s : set)
            replaced = replaced || s.compare(0, name_len, *e, name_len) == 0;
        if (!replaced)
            out.push_back(*e);
    }
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

/* Starts the program; the child's pid, or -1 after an error line. */
pid_t start_child(const child_program &p) {
    std::vector<char *> argv = c_vector(p.argv);
    std::vector<std::string> env_strings = child_environment(p.env);
    std::vector<char *> envp = c_vector(env_strings);
    posix_spawn_file_actions_t actions;
    int e = posix_spawn_file_actions_init(&actions);
    if (e != 0) {
        tool_error("cannot run %s: %s", p.argv[0].c_str(), strerror(e));
        return -1;
    }
    const int from[3] = {p.stdin_fd, p.stdout_fd, p.stderr_fd};
    for (int target = 0; target < 3 && e == 0; ++target)
        if (from[target] >= 0)
            e = posix_spawn_file_actions_adddup2(&actions, from[target], target);
    // What we have written so far comes before anything the child writes.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = -1;
    if (e == 0)
        e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
        tool_error("cannot run %s: %s", p.argv[0].c_str(), strerror(e));
        return -1;
    }
    return pid;
}

/* Waits for the child; its exit status, or -1 after an error line. */
int wait_child(pid_t pid, const std::string &name) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            tool_error("cannot wait for %s: %s", name.c_str(), strerror(errno));
            return -1;
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    tool_error("%s ended by signal %d", name.c_str(), WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return -1;
}

}  // namespace

owned_fd::~owned_fd() {
    if (fd >= 0)
        close(fd);
}

int open_null(int flags) {
    int fd = open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0)
        tool_error("cannot open /dev/null: %s", strerror(errno));
    return fd;
}

int run_child(const child_program &program) {
    pid_t pid = start_child(program);
    return pid < 0 ? -1 : wait_child(pid, program.argv[0]);
}

int run_child_capture(const child_program &program, std::string *out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        tool_error("cannot make a pipe: %s", strerror(errno));
        return -1;
    }
    owned_fd read_end(fds[0]);
    pid_t pid;
    {
        owned_fd write_end(fds[1]);
        child_program with_pipe = program;
        with_pipe.stdout_fd = write_end.fd;
        pid = start_child(with_pipe);
    }
    if (pid < 0)
        return -1;
    char buf[4096];
    for (;;) {
        ssize_t n = read(read_end.fd, buf, sizeof buf);
        if (n > 0)
            out->append(buf, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return wait_child(pid, program.argv[0]);
}
