#include "common/archive_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/errors.h"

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
    case BFS_TAIL_SIZE_MISFIT:
        break;
    }
    tool_error("'%s' holds no archive (the trailer's size does not fit the file)", path.c_str());
    return false;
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
    if (!S_ISREG(st.st_mode)) {
        tool_error("cannot read '%s': not a regular file", path);
        return found;
    }
    const uint64_t file_len = (uint64_t)st.st_size;
    unsigned char trailer[BFS_TRAILER_SIZE];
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
