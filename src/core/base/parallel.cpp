#include "core/base/parallel.hpp"

#include <pthread.h>
#include <sched.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/fault.hpp"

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

// Set in a child forked after the pool started: the child has none of the parent's
// worker threads, so it must not wait on the pool.
std::atomic<bool> forked_after_start{false};

void on_fork_child() { forked_after_start.store(true, std::memory_order_relaxed); }

int arena_size() { return static_cast<int>(std::min<std::size_t>(pool_size(), INT_MAX)); }

// The pool's workers, started with the first loop: size - 1 threads, shared by every
// caller's arena, so that a caller and the workers make up the pool's size (TBB's
// default would size them by the machine, capped at its default concurrency).
void start_pool() {
    // Never destroyed: loops may still run on other threads while the process exits.
    static const tbb::global_control* const worker_limit = [] {
        ::pthread_atfork(nullptr, nullptr, on_fork_child);
        return new tbb::global_control(tbb::global_control::max_allowed_parallelism, arena_size());
    }();
    (void)worker_limit;
}

// Each outermost loop runs in an arena of its own, where a slot is kept for its
// caller: the loop starts at once on the calling thread, and workers join as they
// finish the task in hand. In one arena shared by every caller, a caller that found
// every slot taken waited until a worker had finished a whole task of another
// caller's loop (a tree of a forest, say) before its own loop began. Arenas are
// kept for the next loops: as many as callers ever ran loops at once.
class ArenaShelf {
public:
    std::unique_ptr<tbb::task_arena> take() {
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<tbb::task_arena> arena = std::move(idle_.back());
                idle_.pop_back();
                return arena;
            }
        }
        return std::make_unique<tbb::task_arena>(arena_size(), 1);
    }
    void put_back(std::unique_ptr<tbb::task_arena> arena) {
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(arena));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<tbb::task_arena>> idle_;
};

ArenaShelf& arenas() {
    start_pool();
    // Never destroyed, as the workers' limit. The guard that orders its making before
    // other callers' use of it is not seen by the sanitizer here: declared instead.
    static ArenaShelf* const shelf = [] {
        auto* made = new ArenaShelf;
        handed_over(made);
        return made;
    }();
    taken_over(shelf);
    return *shelf;
}

void run_in_own_arena(function_ref<void()> loop) {
    struct Borrowed {
        Borrowed() : arena(arenas().take()) {}
        ~Borrowed() { arenas().put_back(std::move(arena)); }
        Borrowed(const Borrowed&) = delete;
        Borrowed& operator=(const Borrowed&) = delete;
        std::unique_ptr<tbb::task_arena> arena;
    } borrowed;
    borrowed.arena->execute(loop);
}

// Whether this thread is running a task of a loop: a loop it starts then runs in the
// arena it is working in, among the workers already there. Kept under a pthread key,
// not in a thread_local: this module's thread_local block would be allocated in every
// calling thread, and the thread sanitizer takes glibc's release of it, after the
// thread has ended, for a race.
pthread_key_t task_key() {
    static const pthread_key_t key = [] {
        pthread_key_t made;
        if (::pthread_key_create(&made, nullptr) != 0) fault("no thread key left for the worker pool");
        return made;
    }();
    return key;
}

bool in_task() { return ::pthread_getspecific(task_key()) != nullptr; }

char running_a_task;  // the key's value in a task

// Marks this thread as running a task for the task's run.
class TaskMark {
public:
    TaskMark() : outer_(::pthread_getspecific(task_key())) { ::pthread_setspecific(task_key(), &running_a_task); }
    ~TaskMark() { ::pthread_setspecific(task_key(), outer_); }
    TaskMark(const TaskMark&) = delete;
    TaskMark& operator=(const TaskMark&) = delete;

private:
    void* outer_;
};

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
    // Isolation keeps a thread waiting on this loop from picking up an outer loop's
    // tasks, so nested loops neither deepen the stack nor re-enter a caller's locks.
    auto loop = [&] {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 1),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  taken_over(&to_tasks);
                                  const TaskMark mark;
                                  body(r.begin(), r.end());
                                  handed_over(&from_tasks);
                              });
        });
    };
    if (in_task()) loop();
    else run_in_own_arena(loop);
    taken_over(&from_tasks);
}

}  // namespace detail
}  // namespace velmoran
