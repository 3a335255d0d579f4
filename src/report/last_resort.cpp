#include "report/last_resort.h"

#include "report/report_writer.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <new>

#include <csignal>

#include <unistd.h>

namespace {

const char *g_program = "rowcraft";

void put(const char *text) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

std::atomic<bool> g_entered{false};

// One thread speaks; another that fails meanwhile waits for the end.
void enter_once() {
    if (g_entered.exchange(true))
        for (;;)
            ::pause();
    remove_partial_files_now();
}

// Qt's containers do not throw when an allocation fails: they go on with a
// null pointer. So a fault is, in practice, memory that ran out.
extern "C" void on_fault(int) {
    enter_once();
    put(g_program);
    put(": stopped, most likely because there is not enough memory; nothing was written\n");
    ::_exit(1);
}

[[noreturn]] void last_resort() {
    enter_once();
    bool memory = false;
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc &) {
            memory = true;
        } catch (...) {
        }
    }
    put(g_program);
    put(memory ? ": not enough memory to go on; nothing was written\n"
               : ": an internal error stopped the program; nothing was written\n");
    ::_exit(1);
}

} // namespace

void install_last_resort(const char *program) {
    g_program = program;
    std::set_terminate(last_resort);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers report faults themselves, with the stack that shows why.
    static char alternate_stack[64 * 1024];
    stack_t st{};
    st.ss_sp = alternate_stack;
    st.ss_size = sizeof alternate_stack;
    ::sigaltstack(&st, nullptr);
    struct sigaction action {};
    action.sa_handler = on_fault;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
    ::sigaction(SIGBUS, &action, nullptr);
#endif
}
