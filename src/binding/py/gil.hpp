// Releasing the interpreter lock around core work that touches no Python object,
// and holding it where Python objects are called.
#pragma once

#include <cxxabi.h>
#include <unistd.h>

#include <utility>

#include "binding/py/python.hpp"

namespace velmoran::py {

// While the interpreter shuts down, a thread that asks it for the lock (a daemon
// thread at exit) is ended there with pthread_exit, which unwinds the thread's stack.
// Our frames would run their destructors on the way without the lock, on objects the
// interpreter is tearing down, and the process aborts where the unwind meets a
// function that may not throw (a destructor, an entry point). So each place that
// takes the lock back or runs Python code runs under `stopped_at_shutdown`, which
// catches that unwind at once: the thread then waits, touching nothing, for the
// process to end, as it would have had the interpreter's own frames been all it ran.
// It stays inside the handler, since leaving it would abort the process.
[[noreturn]] inline void wait_for_process_end() {
    for (;;) ::pause();
}

template <class F>
decltype(auto) stopped_at_shutdown(F&& call) {
    try {
        return std::forward<F>(call)();
    } catch (abi::__forced_unwind&) {
        wait_for_process_end();
    }
}

class ReleasedGil {
public:
    ReleasedGil() : state_(PyEval_SaveThread()) {}
    ~ReleasedGil() {
        stopped_at_shutdown([this] { PyEval_RestoreThread(state_); });
    }
    ReleasedGil(const ReleasedGil&) = delete;
    ReleasedGil& operator=(const ReleasedGil&) = delete;

private:
    PyThreadState* state_;
};

// Holds the interpreter lock for a scope, taking it when the calling thread
// lacks it (for code that Python calls may reach with or without it).
class HeldGil {
public:
    HeldGil() : state_(stopped_at_shutdown([] { return PyGILState_Ensure(); })) {}
    ~HeldGil() { PyGILState_Release(state_); }
    HeldGil(const HeldGil&) = delete;
    HeldGil& operator=(const HeldGil&) = delete;

private:
    PyGILState_STATE state_;
};

// Runs `work` without the interpreter lock and returns its value; the lock is
// taken back on every path, exceptions included.
template <class F>
decltype(auto) without_gil(F&& work) {
    ReleasedGil released;
    return std::forward<F>(work)();
}

}  // namespace velmoran::py
