#include "core/base/parallel.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/base/fault.hpp"

namespace velmoran {
namespace {

TEST(PoolSize, SettingsInOrder) {
    struct Case {
        const char* primary;
        const char* secondary;
        std::size_t cpus;
        std::size_t expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, 8, 8}, {nullptr, nullptr, 0, 1},  // the CPU count is unknown
        {"4", "2", 8, 4},         {"+4", nullptr, 8, 4},
        {"0", "2", 8, 8},  // 0 selects the default without looking at the second setting
        {"0", "2", 0, 1},         {nullptr, "3", 8, 3},
        {nullptr, "0", 8, 8},     {"", "3", 8, 3},
        {"abc", "3", 8, 3},       {"-2", "3", 8, 3},
        {" 4", "3", 8, 3},        {"4 ", "3", 8, 3},
        {"2.5", "3", 8, 3},       {"99999999999999999999999", nullptr, 8, 8},
        {"x", "-1", 6, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pool_size_from(c.primary, c.secondary, c.cpus), c.expected)
            << (c.primary ? c.primary : "unset") << " / " << (c.secondary ? c.secondary : "unset");
    }
    EXPECT_GE(pool_size(), 1u);
}

// Counts how often each index of [0, n) was visited by a parallel loop.
std::vector<int> visits(std::size_t n) {
    std::vector<std::atomic<int>> seen(n);
    parallel_for(0, n, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) seen[i].fetch_add(1);
    });
    return std::vector<int>(seen.begin(), seen.end());
}

TEST(ParallelFor, VisitsEveryIndexOnce) {
    for (std::size_t n : {0, 1, 2, 7, 10000}) EXPECT_EQ(visits(n), std::vector<int>(n, 1)) << n;

    std::vector<std::size_t> doubled(500);
    parallel_for_each(100, 500, [&](std::size_t i) { doubled[i] = 2 * i; });
    for (std::size_t i = 0; i < 500; ++i) EXPECT_EQ(doubled[i], i < 100 ? 0 : 2 * i);
}

TEST(ParallelFor, TaskExceptionReachesTheCaller) {
    try {
        parallel_for_each(0, 1000, [](std::size_t i) {
            if (i == 617) fault("bad row");
        });
        FAIL() << "no exception";
    } catch (const InternalFault& e) {
        EXPECT_STREQ(e.what(), "bad row");
    }
    // The pool is still usable afterwards.
    EXPECT_EQ(visits(100), std::vector<int>(100, 1));
}

TEST(ParallelTryEach, ReportsTheLowestFailingIndex) {
    std::vector<std::atomic<int>> calls(20000);
    Status status = parallel_try_each(0, calls.size(), [&](std::size_t i) -> Status {
        calls[i].fetch_add(1);
        if (i % 7000 == 6999) return fail("row " + std::to_string(i));
        return {};
    });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text, "row 6999");
    // Every index below the failure ran, once (the failing one once more for its message).
    for (std::size_t i = 0; i < 6999; ++i) ASSERT_EQ(calls[i].load(), 1) << i;
    EXPECT_EQ(calls[6999].load(), 2);

    EXPECT_TRUE(parallel_try_each(0, 0, [](std::size_t) -> Status { return fail("never"); }).ok());
    EXPECT_TRUE(parallel_try_each(0, 100, [](std::size_t) -> Status { return {}; }).ok());
}

TEST(ParallelFor, NestedLoopsAndConcurrentCallers) {
    constexpr std::size_t outer = 16, inner = 2000;
    auto run = [&] {
        std::vector<std::uint64_t> sums(outer);
        parallel_for_each(0, outer, [&](std::size_t t) {
            std::vector<std::uint64_t> values(inner);
            parallel_for_each(0, inner, [&](std::size_t i) { values[i] = t * i; });
            for (std::uint64_t v : values) sums[t] += v;
        });
        return sums;
    };
    std::vector<std::uint64_t> expected(outer);
    for (std::size_t t = 0; t < outer; ++t) expected[t] = t * (inner * (inner - 1) / 2);

    std::vector<std::vector<std::uint64_t>> results(4);
    std::vector<std::thread> callers;
    for (auto& r : results) callers.emplace_back([&r, &run] { r = run(); });
    for (auto& c : callers) c.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(ParallelFor, ACallerDoesNotWaitForAnotherCallersTasks) {
    // Another caller's tasks hold every thread of the pool until they are told to stop.
    std::atomic<std::size_t> running{0};
    std::atomic<bool> stop{false};
    std::thread keeper([&] {
        parallel_for_each(0, 4 * pool_size(), [&](std::size_t) {
            running.fetch_add(1);
            while (!stop) std::this_thread::yield();
        });
    });
    while (running < pool_size()) std::this_thread::yield();
    // Without an answer within the time, the loop below waits for those tasks: end them.
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
    });
    const bool visited = visits(1000) == std::vector<int>(1000, 1);
    const bool before_the_tasks_ended = !stop.exchange(true);
    keeper.join();
    watchdog.join();
    EXPECT_TRUE(visited);
    EXPECT_TRUE(before_the_tasks_ended);
}

TEST(ParallelFor, ForkedChildRunsLoopsAfterThePoolStarted) {
    // Fork while another thread keeps the pool's workers busy, so the child inherits
    // a pool whose workers are mid-task and will never run again.
    std::atomic<bool> busy{false}, stop{false};
    std::thread keeper([&] {
        parallel_for_each(0, 4 * pool_size(), [&](std::size_t) {
            busy = true;
            while (!stop) std::this_thread::yield();
        });
    });
    while (!busy) std::this_thread::yield();
    const pid_t child = ::fork();
    if (child != 0) {
        stop = true;
        keeper.join();
    }
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(30);  // a hang ends the child with SIGALRM
        const bool ok = visits(1000) == std::vector<int>(1000, 1);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(visits(1000), std::vector<int>(1000, 1));  // the parent keeps its pool
}

}  // namespace
}  // namespace velmoran
