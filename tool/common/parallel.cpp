#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

void run_in_parallel(size_t n, unsigned jobs, const std::function<void(size_t)> &job) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < n;) job(k);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs && t < n; ++t) threads.emplace_back(work);
    work();
    for (std::thread &t : threads) t.join();
}

void run_on_every_core(size_t n, const std::function<void(size_t)> &job) {
    run_in_parallel(n, std::max(1u, std::thread::hardware_concurrency()), job);
}
