// Work that `zandrel build` does ahead, while the module search still
// runs: the files already known to go in (the interpreter library from the
// start, the traced modules once the trace is done) are read, and their
// stored forms (scrambled, then compressed as the archive writer would) made
// on threads of their own, so that the writer lays out what is ready
// instead of compressing it after the search. The stored forms of large
// entries (the interpreter library) are kept in the build cache, so that a
// later build compresses them no more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bfs_writer.h"

class store_ahead {
public:
    /* Makes stored forms on up to threads threads (at least one); those of
       large entries are kept in the build cache cache_dir (empty for none)
       under the MD5 of their contents and taken from there. */
    store_ahead(unsigned threads, const std::string &cache_dir);
    /* Drops the work not started and waits for the rest. */
    ~store_ahead();
    store_ahead(const store_ahead &) = delete;
    store_ahead &operator=(const store_ahead &) = delete;

    /* Queues data, to be stored as store with its contents scrambled. */
    void add(std::string data, bfs_store store);
    /* Queues path to be read, passed through prepare (when not null) and
       then stored as add does; a path already queued is left alone, and so
       is one that cannot be read (the build reads it again and reports it
       there). */
    void add_file(const std::string &path, bfs_store store, void (*prepare)(std::string *) = nullptr);
    /* The bytes read (and prepared) from an add_file path into *out; false
       when they are not read (yet). */
    bool contents(const std::string &path, std::string *out) const;
    /* The stored form of data under store and scramble, when it was queued
       with those bytes and that store and is being made or made (waiting
       for it); null otherwise (one not started yet is taken off the queue,
       for the writer to make), or when zlib failed. */
    std::shared_ptr<const bfs_stored_form> find(const std::string &data, bfs_store store, bool scramble);
    /* Drops the work not started (the writer needs no more of it). */
    void cancel();

private:
    struct item {
        std::string path;                      /* add_file's, read by the thread that takes it; else empty */
        void (*prepare)(std::string *) = nullptr; /* add_file's, applied to what is read */
        bool read = false;                     /* data holds the contents */
        std::string data;
        bfs_store store;
        std::shared_ptr<bfs_stored_form> form; /* set when made; null after a failure */
        bool done = false;                     /* made, failed, or taken off the queue */
    };
    void work();
    /* The stored form of it: from the cache, else made (and then kept
       there); null when zlib fails. */
    std::shared_ptr<bfs_stored_form> make_form(const item &it) const;
    /* Puts it in the tables and the queue. */
    void queue(const std::shared_ptr<item> &it);

    mutable std::mutex lock_;
    std::condition_variable queued_, made_;
    std::deque<std::shared_ptr<item>> queue_;           /* not started, in the order added */
    std::multimap<size_t, std::shared_ptr<item>> by_size_; /* every item read, by its data's size */
    std::map<std::string, std::shared_ptr<item>> by_path_; /* the items add_file read */
    bool stopping_ = false;
    unsigned max_threads_;
    std::string cache_dir_;
    std::vector<std::thread> threads_;
};
