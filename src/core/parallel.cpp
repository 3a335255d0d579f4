#include "core/parallel.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_start_budget{-1};

bool may_start_thread() {
    int left = g_start_budget.load();
    while (left >= 0) {
        if (left == 0)
            return false;
        if (g_start_budget.compare_exchange_weak(left, left - 1))
            return true;
    }
    return true;
}

} // namespace

void set_thread_start_budget(int helpers) {
    g_start_budget.store(helpers);
}

int run_parallel(int threads, const std::function<void(bool calling_thread)> &work,
                 std::atomic<bool> *stop) {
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
        if (!may_start_thread())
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
