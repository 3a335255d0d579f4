#pragma once

// Work shared among threads, for every layer: the readers read sheets on it,
// the core formats and measures, the report renders. Header-only so that the
// workbook layer, which sees no core header, uses the same pool and the same
// test seam as the rest.

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace parallel_detail {

inline std::atomic<int> start_budget{-1};

inline bool may_start_thread() {
    int left = start_budget.load();
    while (left >= 0) {
        if (left == 0)
            return false;
        if (start_budget.compare_exchange_weak(left, left - 1))
            return true;
    }
    return true;
}

} // namespace parallel_detail

// The processors this process may run on (taskset, cgroups' affinity).
inline int usable_cores() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Test seam: the number of helper threads that may still be created from now
// on by run_parallel (negative: no limit, the default). A test sets 0 to act
// as a system that refuses every new thread.
inline void set_thread_start_budget(int helpers) {
    parallel_detail::start_budget.store(helpers);
}

// Runs `work` on up to `threads` threads at once: the calling thread and as
// many helper threads as the system grants. When creating a thread fails
// (std::system_error: a process or memory limit, a huge stack limit), the
// threads already running share the work, down to the calling thread alone,
// so the result never depends on how many threads could be had.
//
// Every call of `work` is wrapped: an exception thrown on any thread
// (std::bad_alloc above all) is caught there, the other threads are asked to
// stop through `stop` (when given), and after all have joined the first
// exception is rethrown on the calling thread. Nothing escapes a thread, so
// nothing ends the process.
//
// `work` takes whether it runs on the calling thread (the one that may
// report progress). Returns the number of threads that ran.
inline int run_parallel(int threads, const std::function<void(bool calling_thread)> &work,
                        std::atomic<bool> *stop = nullptr) {
    std::mutex failure_mutex;
    std::exception_ptr failure;
    auto guarded = [&](bool calling_thread) {
        try {
            work(calling_thread);
        } catch (...) {
            const std::lock_guard lock(failure_mutex);
            if (!failure)
                failure = std::current_exception();
            if (stop)
                stop->store(true);
        }
    };

    std::vector<std::thread> pool;
    const int helpers = std::max(0, threads - 1);
    try {
        pool.reserve(size_t(helpers));
    } catch (const std::bad_alloc &) {
        // No room even for the list of threads: the calling thread does it all.
    }
    for (int i = 0; i < helpers && pool.size() < pool.capacity(); ++i) {
        if (!parallel_detail::may_start_thread())
            break;
        try {
            pool.emplace_back(guarded, false);
        } catch (...) {
            // No thread (std::system_error) or no memory for its state
            // (std::bad_alloc): the threads already running share the rest,
            // and none is left unjoined.
            break;
        }
    }
    guarded(true);
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    return int(pool.size()) + 1;
}
