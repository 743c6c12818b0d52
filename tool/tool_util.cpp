/*
 * Gives the tool's commands their common ground: error lines, whole-file reading and writing,
 * archive loading, name escaping and parallel jobs. The file functions report a failure through
 * tool_error and then return false or an empty result, so a caller only has to stop. load_archive
 * opens a file and leaves the work to read_archive, which has find_archive judge the trailer
 * before it reads and opens the archive's bytes. The one variable that functions share is
 * errors_quiet, held per thread, so silencing one thread leaves the others' errors visible.
 */
#include "tool_util.h"

#include "build_progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform.h"

namespace {

/* Set while a quiet_tool_errors of this thread lives. */
thread_local bool errors_quiet = false;

}  // namespace

// The earlier value is kept so that these objects can nest: when an inner one ends, errors stay
// quiet until the outer one ends too. Each must end on the thread that made it, in reverse order.
quiet_tool_errors::quiet_tool_errors() : was_(errors_quiet) { errors_quiet = true; }

quiet_tool_errors::~quiet_tool_errors() { errors_quiet = was_; }

// The result is always 1, the exit status of a failed command, so a command can end with "return
// tool_error(...)".
int tool_error(const char *fmt, ...) {
    if (errors_quiet)
        return 1;
    progress_end();
    std::string line = "zandrel: ";
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    va_list ap2;
    // The first vsnprintf uses up ap, so a second formatting pass needs its own copy.
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    // n is the full length without the closing zero, so 511 characters still fit in small and 512
    // take the second pass. A negative n, a formatting error, leaves just the prefix on the line.
    if (n >= 0 && (size_t)n < sizeof small) {
        line += small;
    } else if (n >= 0) {
        // The extra byte is for the zero vsnprintf writes at the end; the resize then drops it.
        std::string big((size_t)n + 1, '\0');
        vsnprintf(&big[0], big.size(), fmt, ap2);
        big.resize((size_t)n);
        line += big;
    }
    va_end(ap2);
    va_end(ap);
    line += '\n';
    // The line goes out in one call, so that lines from several threads do not mix.
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
    return 1;
}

// "-" reads standard input, which is left open. When reading fails partway, *out keeps what came
// before, so use it only after true.
bool read_whole_file(const std::string &path, std::string *out) {
    bool is_stdin = path == "-";
    int fd = is_stdin ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        tool_error("cannot read '%s': %s", path.c_str(), strerror(errno));
        return false;
    }
    out->clear();
    /* A larger input could never be an entry: refused before it is read
       when its size is known, else as soon as it grows beyond. */
    const uint64_t most = 0xFFFFFFFFu;
    auto too_large = [&] {
        if (!is_stdin)
            close(fd);
        tool_error("cannot read '%s': larger than the 4 GiB an archive entry holds", path.c_str());
        return false;
    };
    struct stat st;
    // The size is just a hint for reserve. The loop below reads to the end whatever it says, so
    // pipes and files that report size 0 work too.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if ((uint64_t)st.st_size > most)
            return too_large();
        out->reserve((size_t)st.st_size);
    }
    char buf[65536];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // close may change errno, so it is saved for the message.
            int e = errno;
            if (!is_stdin)
                close(fd);
            tool_error("cannot read '%s': %s", path.c_str(), strerror(e));
            return false;
        }
        if (got == 0)
            break;
        // Checked before the append and in 64 bits; a total of exactly 0xFFFFFFFF bytes is still
        // accepted.
        if (out->size() + (uint64_t)got > most)
            return too_large();
        out->append(buf, (size_t)got);
    }
    if (!is_stdin)
        close(fd);
    return true;
}

// Returns the directory without a closing slash, except for the root: "/opt/x/zandrel" gives
// "/opt/x" and "/zandrel" gives "/". Empty after an error line.
std::string running_program_dir() {
    char buf[PATH_MAX + 1];
    plat_module_file_name(buf, sizeof buf);
    size_t len = strlen(buf);
    if (len == 0) {
        tool_error("cannot find the running program's file name");
        return std::string();
    }
    // A name that fills the buffer may have been cut short, so it is not used.
    if (len + 1 == sizeof buf) {
        tool_error("cannot find the running program: its file name is longer than %d bytes", PATH_MAX);
        return std::string();
    }
    std::string self(buf, len);
    size_t slash = self.rfind('/');
    if (slash == std::string::npos) {
        tool_error("cannot find the running program's directory in '%s'", self.c_str());
        return std::string();
    }
    return slash == 0 ? std::string("/") : self.substr(0, slash);
}

bool find_archive(const unsigned char *trailer, uint64_t file_len, const std::string &path, bfs_tail *at) {
    switch (bfs_locate(trailer, file_len, at)) {
    case BFS_TAIL_FOUND:
        return true;
    case BFS_TAIL_SHORT:
        tool_error("'%s' holds no archive (shorter than a trailer)", path.c_str());
        return false;
    case BFS_TAIL_NO_TRAILER:
        tool_error("'%s' holds no archive (no trailer at its end)", path.c_str());
        return false;
    // Leaves the switch for the shared ending, so the function also returns false for a value with
    // no case.
    case BFS_TAIL_SIZE_MISFIT:
        break;
    }
    tool_error("'%s' holds no archive (the trailer's size does not fit the file)", path.c_str());
    return false;
}

namespace {

// write may take fewer bytes than asked, so this goes on from where it stopped. On false, errno
// tells why.
bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        // Without this a write that takes nothing would loop forever; errno is set because the
        // callers print it.
        if (put == 0) {
            errno = EIO;
            return false;
        }
        p += put;
        n -= (size_t)put;
    }
    return true;
}

// The mask can only be read by setting it, hence the second call to put it back. A mask of 022
// gives 0644.
mode_t default_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

// Writes a temporary file, sets its mode, closes it and renames it over path, so path holds either
// its old contents or all of the new. A negative mode means the usual one under the umask. lstat
// does not follow links, so a symbolic link at path is refused and not replaced.
bool replace_file(const std::string &path, const std::vector<std::string_view> &pieces, int mode) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        tool_error("cannot write '%s': it exists and is not a regular file", path.c_str());
        return false;
    }
    size_t slash = path.rfind('/');
    // "out" gives ".", "a/b/out" gives "a/b", and "/out" keeps its slash and gives "/".
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        tool_error("cannot write '%s': not a file name", path.c_str());
        return false;
    }
    // The temporary file sits beside the target because rename cannot cross file systems.
    std::string tmp = dir + (dir == "/" ? "" : "/") + "." + base + ".tmpXXXXXX";
    // mkostemp fills in the X's in place, so tmp is the real name from here on. It creates the
    // file for its owner alone, which is why fchmod follows.
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) {
        tool_error("cannot write '%s': cannot create a temporary file in '%s': %s", path.c_str(), dir.c_str(),
                   strerror(errno));
        return false;
    }
    const char *step = "write";
    bool ok = true;
    for (std::string_view piece : pieces) {
        if (!write_all(fd, piece.data(), piece.size())) {
            ok = false;
            break;
        }
    }
    if (ok && fchmod(fd, mode < 0 ? default_mode() : (mode_t)mode) != 0) {
        ok = false;
        step = "set the mode of";
    }
    // Saved before close can change it. After a success the value means nothing, and each later
    // failure sets e anew.
    int e = errno;
    // close can report a write error that came late; an earlier failure keeps its own message.
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        e = errno;
        step = "rename into";
    }
    if (!ok) {
        unlink(tmp.c_str());
        tool_error("cannot %s '%s': %s", step, path.c_str(), strerror(e));
        return false;
    }
    return true;
}

// Goes straight to descriptor 1, past the buffer of stdout, so text still waiting there would come
// out after this.
bool write_stdout(std::string_view data) {
    if (!write_all(1, data.data(), data.size())) {
        tool_error("cannot write to standard output: %s", strerror(errno));
        return false;
    }
    return true;
}

// The result is printable ASCII that unescape_name turns back into the same bytes. A newline
// becomes "\x0a", and a backslash is escaped too, so that it cannot be mistaken for the start of
// an escape.
std::string escape_name(std::string_view name) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = (unsigned char)name[i];
        // Only a first or last space is escaped, since it would be easy to miss in a message: " a
        // b " becomes "\x20a b\x20".
        bool edge_space = c == ' ' && (i == 0 || i + 1 == name.size());
        if (c < 0x20 || c >= 0x7F || c == '\\' || edge_space) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += (char)c;
        }
    }
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Accepts only the "\xHH" form, with digits in either case. On false no error line is written and
// *out holds the part decoded so far.
bool unescape_name(std::string_view text, std::string *out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        // The length test comes first and keeps the three reads after the backslash inside the
        // text.
        if (text.size() - i < 4 || text[i + 1] != 'x')
            return false;
        int hi = hex_value(text[i + 2]), lo = hex_value(text[i + 3]);
        if (hi < 0 || lo < 0)
            return false;
        *out += (char)(hi * 16 + lo);
        // Skips three of the four characters; the loop's own step takes the last.
        i += 3;
    }
    return true;
}

namespace {

/* Reads exactly n bytes at file offset off; false with errno set (EIO for a
   file that ends early). */
bool read_at(int fd, char *p, size_t n, uint64_t off) {
    while (n > 0) {
        ssize_t got = pread(fd, p, n, (off_t)off);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        p += got;
        n -= (size_t)got;
        off += (uint64_t)got;
    }
    return true;
}

/* The steps of load_archive on an open descriptor. */
found_archive read_archive(int fd, const char *path, std::string *bytes) {
    found_archive found;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        tool_error("cannot read '%s': %s", path, strerror(errno));
        return found;
    }
    // The trailer is found from the file's size and read at an offset, which a pipe cannot offer.
    if (!S_ISREG(st.st_mode)) {
        tool_error("cannot read '%s': not a regular file", path);
        return found;
    }
    const uint64_t file_len = (uint64_t)st.st_size;
    unsigned char trailer[BFS_TRAILER_SIZE];
    // A file shorter than a trailer skips the read and leaves trailer unset; find_archive also
    // gets the length and has a message for that case.
    if (file_len >= BFS_TRAILER_SIZE && !read_at(fd, (char *)trailer, sizeof trailer, file_len - BFS_TRAILER_SIZE)) {
        tool_error("cannot read '%s': %s", path, strerror(errno));
        return found;
    }
    bfs_tail at;
    if (!find_archive(trailer, file_len, path, &at))
        return found;
    bytes->assign(at.size, '\0');
    if (!read_at(fd, &(*bytes)[0], at.size, at.offset)) {
        tool_error("cannot read '%s': %s", path, strerror(errno));
        return found;
    }
    // bytes belongs to the caller, so the memory handed over here outlives this function.
    found.archive = bfs_open_memory(bytes->data(), bytes->size());
    if (!found.archive) {
        tool_error("'%s' holds no usable archive (damaged at file offset %llu)", path,
                   (unsigned long long)at.offset);
        return found;
    }
    found.offset = (size_t)at.offset;
    found.file_size = (size_t)file_len;
    return found;
}

}  // namespace

// A result whose archive is null means failure, already reported. "-" works only when standard
// input is redirected from a regular file.
found_archive load_archive(const char *path, std::string *bytes) {
    const bool is_stdin = strcmp(path, "-") == 0;
    /* O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
       below like every file that is not a regular one. */
    const int fd = is_stdin ? 0 : open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        tool_error("cannot read '%s': %s", path, strerror(errno));
        return found_archive();
    }
    found_archive found = read_archive(fd, path, bytes);
    if (!is_stdin)
        close(fd);
    return found;
}

// Empty parts are kept: "a,,b" gives three strings, a separator at the end adds an empty one, and
// an empty text gives one empty string.
std::vector<std::string> split_text(const std::string &text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

// Runs job once for each index below n, in no fixed order, and returns when all are done. job must
// cope with being called from several threads at once, and an exception leaving it on a started
// thread ends the program.
void run_in_parallel(size_t n, unsigned jobs, const std::function<void(size_t)> &job) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        // fetch_add gives each thread a different index. With n = 3 they draw 0, 1 and 2, and a
        // thread that draws 3 or more stops.
        for (size_t k; (k = next.fetch_add(1)) < n;) job(k);
    };
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread works too: 8 jobs for n = 3 start two threads, and
    // 0 or 1 job starts none.
    for (unsigned t = 1; t < jobs && t < n; ++t) threads.emplace_back(work);
    work();
    for (std::thread &t : threads) t.join();
}

// hardware_concurrency may return 0 when the count is unknown, which is raised to 1.
void run_on_every_core(size_t n, const std::function<void(size_t)> &job) {
    run_in_parallel(n, std::max(1u, std::thread::hardware_concurrency()), job);
}
