// Parallel loops over index ranges, on one process-wide worker pool shared by every
// calling thread. The pool starts on the first loop that needs it. A caller works on
// its own loop from the start, beside the workers that join it, and never waits for
// another caller's tasks. Loops nest (a task may run a loop of its own), and an
// exception thrown by a task reaches the caller.
// A process forked after the pool started runs every loop serially on the calling thread.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/base/function_ref.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// The pool's size, fixed at the first call: VELMORAN_NUM_THREADS, then OMP_NUM_THREADS,
// then the CPUs this process may run on, else 1. The pool holds size - 1 workers; each
// caller running a loop is one more thread.
std::size_t pool_size();

// The sizing rule: a setting counts when it is a whole number above 0; a primary of 0
// selects the CPU count at once, skipping the secondary. Null means unset.
std::size_t pool_size_from(const char* primary, const char* secondary, std::size_t cpu_count);

namespace detail {
void run_parallel(std::size_t begin, std::size_t end, function_ref<void(std::size_t, std::size_t)> body);
}

// Calls body(lo, hi) on disjoint sub-ranges covering [begin, end).
template <class F>
void parallel_for(std::size_t begin, std::size_t end, F&& body) {
    if (begin >= end) return;
    detail::run_parallel(begin, end, body);
}

// Calls f(i) once for every i in [begin, end).
template <class F>
void parallel_for_each(std::size_t begin, std::size_t end, F&& f) {
    parallel_for(begin, end, [&f](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) f(i);
    });
}

// Calls f(i), which returns a Status, for every i in [begin, end). When some
// calls fail, returns the failure of the lowest failing index (computed again
// once the loop is done), so the outcome does not depend on the pool; indices
// above a known failure may be skipped.
template <class F>
Status parallel_try_each(std::size_t begin, std::size_t end, F&& f) {
    std::atomic<std::size_t> first_failed{end};
    parallel_for(begin, end, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi && i < first_failed.load(std::memory_order_relaxed); ++i) {
            if (f(i).ok()) continue;
            std::size_t seen = first_failed.load(std::memory_order_relaxed);
            while (i < seen && !first_failed.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
            }
        }
    });
    std::size_t failed = first_failed.load();
    if (failed == end) return {};
    return f(failed);
}

}  // namespace velmoran
