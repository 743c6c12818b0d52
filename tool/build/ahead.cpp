#include "build/ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build/cache.h"
#include "common/md5.h"

namespace {

/* Entries from this size on have their stored forms kept in the cache. */
const size_t kept_form_size = 256 * 1024;

/* The bytes of a regular file; false, without a word, when it cannot be
   read whole or is larger than an archive entry holds. */
bool read_quietly(const std::string &path, std::string *out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= 0xFFFFFFFFu;
    if (ok) {
        out->resize(size_t(st.st_size));
        size_t got = 0;
        while (ok && got < out->size()) {
            ssize_t n = read(fd, &(*out)[got], out->size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            got += ok ? size_t(n) : 0;
        }
        char extra;
        ok = ok && read(fd, &extra, 1) == 0;
    }
    close(fd);
    return ok;
}

}  // namespace

store_ahead::store_ahead(unsigned threads, const std::string &cache_dir)
    : max_threads_(threads < 1 ? 1 : threads), cache_dir_(cache_dir) {}

std::shared_ptr<bfs_stored_form> store_ahead::make_form(const item &it) const {
    bool kept = !cache_dir_.empty() && it.data.size() >= kept_form_size;
    std::string key, payload;
    if (kept) {
        key = md5_hex("stored 1 " + bfs_store_identity() + " " + std::to_string(int(it.store)) + " scrambled\n" +
                      md5_hex(it.data));
        // A kept form is used only when it decodes to these very bytes.
        size_t nl;
        if (cache_get(cache_dir_, "stored", key, &payload) && (nl = payload.find('\n')) != std::string::npos &&
            nl > 0 && nl < 11 && payload.find_first_not_of("0123456789") == nl) {
            auto form = std::make_shared<bfs_stored_form>();
            form->flags = uint32_t(std::stoul(payload.substr(0, nl)));
            form->bytes = payload.substr(nl + 1);
            if (bfs_stored_form_holds(*form, it.data))
                return form;
        }
    }
    auto form = std::make_shared<bfs_stored_form>();
    if (!bfs_store_entry(it.data, it.store, true, form.get()))
        return nullptr;
    if (kept)
        cache_put(cache_dir_, "stored", key, std::to_string(form->flags) + "\n" + form->bytes);
    return form;
}

store_ahead::~store_ahead() {
    cancel();
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void store_ahead::work() {
    for (;;) {
        std::shared_ptr<item> it;
        {
            std::unique_lock<std::mutex> g(lock_);
            queued_.wait(g, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            it = queue_.front();
            queue_.pop_front();
        }
        if (!it->path.empty()) {
            std::string data;
            bool ok = read_quietly(it->path, &data);
            if (ok && it->prepare) it->prepare(&data);
            std::lock_guard<std::mutex> g(lock_);
            if (!ok) {
                it->done = true;
                continue;
            }
            it->data = std::move(data);
            it->read = true;
            by_size_.emplace(it->data.size(), it);
        }
        std::shared_ptr<bfs_stored_form> form = make_form(*it);    // its data no longer changes
        {
            std::lock_guard<std::mutex> g(lock_);
            it->form = form;
            it->done = true;
        }
        made_.notify_all();
    }
}

void store_ahead::queue(const std::shared_ptr<item> &it) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stopping_ || (!it->path.empty() && !by_path_.emplace(it->path, it).second))
            return;
        if (it->read)
            by_size_.emplace(it->data.size(), it);
        queue_.push_back(it);
        if (threads_.size() < max_threads_)
            threads_.emplace_back([this] { work(); });
    }
    queued_.notify_one();
}

void store_ahead::add(std::string data, bfs_store store) {
    auto it = std::make_shared<item>();
    it->data = std::move(data);
    it->read = true;
    it->store = store;
    queue(it);
}

void store_ahead::add_file(const std::string &path, bfs_store store, void (*prepare)(std::string *)) {
    auto it = std::make_shared<item>();
    it->path = path;
    it->prepare = prepare;
    it->store = store;
    queue(it);
}

bool store_ahead::contents(const std::string &path, std::string *out) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = by_path_.find(path);
    if (it == by_path_.end() || !it->second->read)
        return false;
    *out = it->second->data;
    return true;
}

std::shared_ptr<const bfs_stored_form> store_ahead::find(const std::string &data, bfs_store store, bool scramble) {
    if (!scramble)
        return nullptr;
    std::unique_lock<std::mutex> g(lock_);
    for (auto r = by_size_.equal_range(data.size()); r.first != r.second; ++r.first) {
        std::shared_ptr<item> it = r.first->second;
        if (it->store != store || it->data != data)
            continue;
        auto waiting = std::find(queue_.begin(), queue_.end(), it);
        if (waiting != queue_.end()) {
            // Not started: the writer makes it with the rest.
            queue_.erase(waiting);
            it->done = true;
            return nullptr;
        }
        made_.wait(g, [&] { return it->done; });
        return it->form;
    }
    return nullptr;
}

void store_ahead::cancel() {
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const std::shared_ptr<item> &it : queue_)
            it->done = true;
        queue_.clear();
    }
    made_.notify_all();
}
