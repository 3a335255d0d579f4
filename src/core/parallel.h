#pragma once

#include <atomic>
#include <exception>
#include <functional>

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
int run_parallel(int threads, const std::function<void(bool calling_thread)> &work,
                 std::atomic<bool> *stop = nullptr);

// Test seam: the number of helper threads that may still be created from now
// on by run_parallel (negative: no limit, the default). A test sets 0 to act
// as a system that refuses every new thread.
void set_thread_start_budget(int helpers);
