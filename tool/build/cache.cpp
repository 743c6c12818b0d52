#include "build/cache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/child_process.h"
#include "common/md5.h"
#include "common/errors.h"

namespace {

const size_t max_entry_size = size_t(1) << 30;

/* dir is a real directory of ours that no one else may use. */
bool private_directory(const std::string &dir) {
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string header(const std::string &kind, const std::string &key) {
    return "zandrel-cache 1 " + kind + " " + key + "\n";
}

bool safe_word(const std::string &s) {
    return !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
}

}  // namespace

std::string cache_directory_path() {
    const char *xdg = getenv("XDG_CACHE_HOME");
    const char *home = getenv("HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/zandrel";
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/zandrel";
    return std::string();
}

std::string cache_directory(bool enabled) {
    if (!enabled)
        return std::string();
    std::string dir = cache_directory_path();
    if (dir.empty())
        return std::string();
    std::string base = dir.substr(0, dir.size() - strlen("/zandrel"));
    // The parent is made private when it is new; an existing one is the
    // user's own affair. The cache directory itself must be private.
    if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        tool_note("no build cache: cannot create '%s': %s", base.c_str(), strerror(errno));
        return std::string();
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        tool_note("no build cache: cannot create '%s': %s", dir.c_str(), strerror(errno));
        return std::string();
    }
    if (!private_directory(dir)) {
        tool_note("no build cache: '%s' is not a directory private to this user",
                dir.c_str());
        return std::string();
    }
    return dir;
}

bool cache_get(const std::string &dir, const std::string &kind, const std::string &key, std::string *payload) {
    if (dir.empty() || !safe_word(kind) || !safe_word(key))
        return false;
    std::string path = dir + "/" + kind + "-" + key;
    owned_fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd < 0)
        return false;
    struct stat st;
    if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
        size_t(st.st_size) > max_entry_size)
        return false;
    std::string text(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd.fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    std::string head = header(kind, key);
    const size_t end_len = 4 + 32 + 1; /* "end " MD5 "\n" */
    if (text.size() < head.size() + end_len || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - end_len, 4, "end ") != 0 || text.back() != '\n')
        return false;
    // Checked and cut down in place: an entry may be an archive of many
    // megabytes, and no second copy of it is made.
    const size_t body_len = text.size() - end_len;
    if (md5_hex(std::string_view(text.data(), body_len)) != text.substr(body_len + 4, 32))
        return false;
    text.resize(body_len);
    text.erase(0, head.size());
    *payload = std::move(text);
    return true;
}

void cache_put(const std::string &dir, const std::string &kind, const std::string &key, const std::string &payload) {
    if (dir.empty() || !safe_word(kind) || !safe_word(key))
        return;
    // The header, the payload and the line with the sum of both, written
    // one after the other (the payload may be an archive of many
    // megabytes: it is not copied behind the header).
    const std::string head = header(kind, key);
    const std::string end = "end " + md5_hex({head, payload}) + "\n";
    std::string tmp = dir + "/.tmp-" + kind + "-XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0)
        return;
    bool ok = fchmod(fd, 0600) == 0;
    for (const std::string *piece : {&head, &payload, &end})
        for (size_t done = 0; ok && done < piece->size();) {
            ssize_t n = write(fd, piece->data() + done, piece->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                done += size_t(n);
        }
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), (dir + "/" + kind + "-" + key).c_str()) != 0)
        unlink(tmp.c_str());
}
