// Loops whose turns run on several threads at once.
#pragma once

#include <cstddef>
#include <functional>

/* Runs job(0) .. job(n - 1) on up to jobs threads (the calling one among
   them), each taking the next index; returns when all are done. */
void run_in_parallel(size_t n, unsigned jobs, const std::function<void(size_t)> &job);

/* run_in_parallel on as many threads as the machine has cores. */
void run_on_every_core(size_t n, const std::function<void(size_t)> &job);
