#include "common/files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/errors.h"
#include "platform.h"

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
            int e = errno;
            if (!is_stdin)
                close(fd);
            tool_error("cannot read '%s': %s", path.c_str(), strerror(e));
            return false;
        }
        if (got == 0)
            break;
        if (out->size() + (uint64_t)got > most)
            return too_large();
        out->append(buf, (size_t)got);
    }
    if (!is_stdin)
        close(fd);
    return true;
}

std::string running_program_dir() {
    char buf[PATH_MAX + 1];
    plat_module_file_name(buf, sizeof buf);
    size_t len = strlen(buf);
    if (len == 0) {
        tool_error("cannot find the running program's file name");
        return std::string();
    }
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

namespace {

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        if (put == 0) {
            errno = EIO;
            return false;
        }
        p += put;
        n -= (size_t)put;
    }
    return true;
}

mode_t default_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool replace_file(const std::string &path, const std::vector<std::string_view> &pieces, int mode) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        tool_error("cannot write '%s': it exists and is not a regular file", path.c_str());
        return false;
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        tool_error("cannot write '%s': not a file name", path.c_str());
        return false;
    }
    std::string tmp = dir + (dir == "/" ? "" : "/") + "." + base + ".tmpXXXXXX";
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
    int e = errno;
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

bool write_stdout(std::string_view data) {
    if (!write_all(1, data.data(), data.size())) {
        tool_error("cannot write to standard output: %s", strerror(errno));
        return false;
    }
    return true;
}
