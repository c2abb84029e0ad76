#include "core/base/parallel.hpp"

#include <pthread.h>
#include <sched.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#ifdef VELMORAN_DECLARE_HANDOVERS
#include <sanitizer/tsan_interface.h>
#endif

namespace velmoran {
namespace {

// A setting's number: an optional '+' then decimal digits only; nothing else counts.
std::optional<std::size_t> whole_number(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view digits(text);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::size_t value = 0;
    const char* last = digits.data() + digits.size();
    auto [end, error] = std::from_chars(digits.data(), last, value);
    if (error != std::errc{} || end != last) return std::nullopt;
    return value;
}

std::size_t affinity_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<std::size_t>(CPU_COUNT(&set));
}

struct Pool {
    explicit Pool(std::size_t size) : arena(static_cast<int>(std::min<std::size_t>(size, INT_MAX))) {
        // TBB caps its workers at the machine's default concurrency; a larger
        // requested pool needs the cap raised for the process.
        if (size > static_cast<std::size_t>(tbb::info::default_concurrency()))
            raised_cap.emplace(tbb::global_control::max_allowed_parallelism, size);
    }
    std::optional<tbb::global_control> raised_cap;
    tbb::task_arena arena;
};

// Set in a child forked after the pool started: the child has none of the parent's
// worker threads, so it must not wait on the pool.
std::atomic<bool> forked_after_start{false};

void on_fork_child() { forked_after_start.store(true, std::memory_order_relaxed); }

Pool& pool() {
    // Never destroyed: loops may still run on other threads while the process exits.
    static Pool* const instance = [] {
        ::pthread_atfork(nullptr, nullptr, on_fork_child);
        return new Pool(pool_size());
    }();
    return *instance;
}

// Under the thread sanitizer this file, like the oneTBB library it drives, is left
// uninstrumented, and the pool's hand-overs are declared to the sanitizer instead:
// the caller's writes before a loop reach every task, and every task's writes reach
// the caller after it. Tasks of one loop get no order between them, so races among
// them are still reported.
#ifdef VELMORAN_DECLARE_HANDOVERS
void handed_over(void* token) { __tsan_release(token); }
void taken_over(void* token) { __tsan_acquire(token); }
#else
void handed_over(void*) {}
void taken_over(void*) {}
#endif

}  // namespace

std::size_t pool_size_from(const char* primary, const char* secondary, std::size_t cpu_count) {
    const std::size_t fallback = cpu_count > 0 ? cpu_count : 1;
    if (auto n = whole_number(primary)) return *n > 0 ? *n : fallback;
    if (auto n = whole_number(secondary); n && *n > 0) return *n;
    return fallback;
}

std::size_t pool_size() {
    static const std::size_t size =
        pool_size_from(std::getenv("VELMORAN_NUM_THREADS"), std::getenv("OMP_NUM_THREADS"), affinity_cpu_count());
    return size;
}

namespace detail {

void run_parallel(std::size_t begin, std::size_t end, function_ref<void(std::size_t, std::size_t)> body) {
    if (end - begin == 1 || pool_size() == 1 || forked_after_start.load(std::memory_order_relaxed)) {
        body(begin, end);
        return;
    }
    char to_tasks = 0, from_tasks = 0;
    handed_over(&to_tasks);
    pool().arena.execute([&] {
        // Isolation keeps a thread waiting on this loop from picking up an outer loop's
        // tasks, so nested loops neither deepen the stack nor re-enter a caller's locks.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 1),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  taken_over(&to_tasks);
                                  body(r.begin(), r.end());
                                  handed_over(&from_tasks);
                              });
        });
    });
    taken_over(&from_tasks);
}

}  // namespace detail
}  // namespace velmoran
