// Releasing the interpreter lock around core work that touches no Python object,
// and holding it where Python objects are called.
#pragma once

#include <utility>

#include "binding/py/python.hpp"

namespace velmoran::py {

class ReleasedGil {
public:
    ReleasedGil() : state_(PyEval_SaveThread()) {}
    ~ReleasedGil() { PyEval_RestoreThread(state_); }
    ReleasedGil(const ReleasedGil&) = delete;
    ReleasedGil& operator=(const ReleasedGil&) = delete;

private:
    PyThreadState* state_;
};

// Holds the interpreter lock for a scope, taking it when the calling thread
// lacks it (for code that Python calls may reach with or without it).
class HeldGil {
public:
    HeldGil() : state_(PyGILState_Ensure()) {}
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
