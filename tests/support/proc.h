// Helpers for whole-process tests: run a real executable, capture what it
// writes, and keep a scratch directory when the test fails.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zt {

struct RunResult {
    int status = -1;      // exit status when the process exited, else -1
    int signal = 0;       // the terminating signal, 0 when it exited
    std::string out;      // standard output
    std::string err;      // standard error
};

struct RunOptions {
    std::map<std::string, std::string> set_env;  // added or replaced
    std::vector<std::string> unset_env;          // removed
    bool clear_env = false;                      // start from an empty environment
    std::string stdin_data;                      // written to standard input
    std::string cwd;                             // working directory ("" = inherit)
    std::string argv0;                           // argv[0] when not empty (else argv[0] = path)
    int timeout_seconds = 60;                    // killed with SIGKILL after this
};

// Runs path with args (argv[1..]); never throws.
RunResult run(const std::string &path, const std::vector<std::string> &args,
              const RunOptions &opts = RunOptions());

// A fresh directory under $TMPDIR (or /tmp); removed at destruction unless
// the current test has failed, in which case its path is printed.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::string &base);  // below base instead of $TMPDIR
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data, int mode = 0644);
bool exists(const std::string &path);

// The names in a directory (without "." and ".."), sorted; empty when it
// cannot be read.
std::vector<std::string> dir_names(const std::string &dir);

// Waits (up to 5 s) until the exclusive lock of the file at path can be
// taken, and lets it go again: true when it could. A run that has ended,
// even been reaped, may still hold its locks for a while: the system lets
// go of its address space (and so of a lock held by a mapping) a little
// later (up to about 50 ms measured, with no process left holding the file).
bool wait_until_lock_free(const std::string &path);

// The directory holding the built executables (zandrel, zandrel-launcher),
// from the ZANDREL_BIN_DIR compile definition.
std::string bin_dir();

/* A process started in the background with its standard output on a pipe
   (the starter fills pid and out). */
struct BackgroundRun {
    int pid = -1;
    int out = -1;

    /* One line of its output, without the newline (waiting up to
       timeout_ms for each byte). */
    std::string line(int timeout_ms = 20000);

    /* Waits for it and closes the pipe; the raw wait status. */
    int wait();
};

}  // namespace zt
