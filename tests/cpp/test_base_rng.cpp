/*
 * Pins the exact output of SeededRng: the state built from a seed, the raw 64-bit stream, bounded
 * draws and how many outputs their rejections consume, unit floats, shuffles, member seeds and
 * entropy seeding. Bounded draws are checked both for their values and for how far they advance
 * the stream, so any change to the draw rules breaks these tests even when the results stay in
 * range. thread_rng must give each thread its own generator, and a forked child must draw a stream
 * different from its parent's.
 */
#include "core/base/rng.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace velmoran {
namespace {

// Expected values below were computed independently with plain integer arithmetic
// from the seeding, xoshiro256++ and draw definitions.

TEST(SeededRng, SeedingFillsStateFromPcg32Outputs) {
    // The four state words after seeding with 42 are fixed, so any change to seeding shows up here
    // first.
    EXPECT_EQ(SeededRng::from_seed(42).state(), (SeededRng::State{0x0a3d32587ba18fa4ULL, 0xb8140169cca1b8eaULL,
                                                                  0x54f7b41875c88c2bULL, 0xf220dfe4a16e448dULL}));
}

TEST(SeededRng, StreamForFixedSeeds) {
    struct Case {
        std::uint64_t seed;
        std::vector<std::uint64_t> first;
    };
    // The seeds include 0 and UINT64_MAX, the edges of the seed range.
    const Case cases[] = {
        {0, {8251690495967107212ULL, 8100708189767581495ULL, 18075600217600495122ULL, 8525480561105331059ULL}},
        {42, {2939647976913485485ULL, 5612343741886906158ULL, 5452211403613372577ULL, 13439519126536318205ULL}},
        {UINT64_MAX,
         {11345198270385851335ULL, 2159648510999386821ULL, 15539204399642874415ULL, 6138335230395853604ULL}},
    };
    for (const Case& c : cases) {
        SeededRng rng = SeededRng::from_seed(c.seed);
        for (std::uint64_t expected : c.first) EXPECT_EQ(rng.next_u64(), expected) << "seed " << c.seed;
    }
}

TEST(SeededRng, FromStateContinuesTheStream) {
    SeededRng a = SeededRng::from_seed(7);
    a.next_u64();
    // from_state copies the state, so b continues exactly where a stands after one draw.
    SeededRng b = SeededRng::from_state(a.state());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.next_u64(), b.next_u64());
}

// Draws `count` values and reports how many outputs of the stream they consumed.
template <class Draw>
std::size_t outputs_consumed(std::uint64_t seed, int count, Draw draw, std::vector<std::uint64_t>& values) {
    // The next raw output after the draws is looked up in a fresh stream from the same seed; its
    // index equals the number of outputs used. For example, 5 draws that used 6 outputs leave the
    // next output at index 6.
    SeededRng rng = SeededRng::from_seed(seed);
    for (int i = 0; i < count; ++i) values.push_back(draw(rng));
    const std::uint64_t after = rng.next_u64();
    SeededRng fresh = SeededRng::from_seed(seed);
    for (std::size_t used = 0; used < 64; ++used)
        if (fresh.next_u64() == after) return used;
    // SIZE_MAX means the output was not found among the first 64.
    return SIZE_MAX;
}

TEST(SeededRng, BoundedDrawsFollowTheAcceptanceRule) {
    std::vector<std::uint64_t> values;
    // 10 << 60 leaves a wide rejection zone: one of these six outputs is refused.
    EXPECT_EQ(outputs_consumed(42, 5, [](SeededRng& r) { return r.bounded_u64(10); }, values), 6u);
    EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 3, 7, 5, 1}));

    // A bound just above 2^63 rejects about half the outputs.
    values.clear();
    // Three draws used five outputs, so two were rejected.
    EXPECT_EQ(outputs_consumed(42, 3, [](SeededRng& r) { return r.bounded_u64((1ULL << 63) + 1); }, values), 5u);
    EXPECT_EQ(values,
              (std::vector<std::uint64_t>{2806171870943453079ULL, 6719759563268159103ULL, 4973868189718892362ULL}));

    values.clear();
    // Five draws used five outputs: each took one output and none was rejected.
    EXPECT_EQ(outputs_consumed(42, 5, [](SeededRng& r) { return r.bounded_u32(7); }, values), 5u);
    EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2, 2, 5, 3}));

    values.clear();
    // Four draws used seven outputs, so three were rejected at this bound.
    EXPECT_EQ(outputs_consumed(42, 4, [](SeededRng& r) { return r.bounded_u32(3000000000u); }, values), 7u);
    EXPECT_EQ(values, (std::vector<std::uint64_t>{478075908, 912737291, 2185673374, 955194336}));
}

TEST(SeededRng, BoundedDrawsStayInRange) {
    SeededRng rng = SeededRng::from_seed(3);
    // The bounds include 1, where the only result is 0, and UINT64_MAX, the largest bound.
    for (std::uint64_t m : std::initializer_list<std::uint64_t>{1, 2, 3, 1000, (1ULL << 32) + 1, UINT64_MAX}) {
        for (int i = 0; i < 2000; ++i) EXPECT_LT(rng.bounded_u64(m), m);
    }
    for (std::uint32_t m : {1u, 2u, 5u, 1u << 31, UINT32_MAX}) {
        for (int i = 0; i < 2000; ++i) EXPECT_LT(rng.bounded_u32(m), m);
    }
    // A bound of zero leaves no valid result, so the draw throws.
    EXPECT_THROW(rng.bounded_u64(0), InternalFault);
    EXPECT_THROW(rng.bounded_u32(0), InternalFault);
}

TEST(SeededRng, UnitFloats) {
    SeededRng rng = SeededRng::from_seed(42);
    // Exact equality pins the bits of each unit draw.
    EXPECT_EQ(rng.unit_f64(), 0.15935863614561085);
    EXPECT_EQ(rng.unit_f64(), 0.30424576388446034);
    EXPECT_EQ(rng.unit_f64(), 0.295564972432393);
}

TEST(SeededRng, UnitFloat32sTakeTheTop24Bits) {
    SeededRng rng = SeededRng::from_seed(42);
    // 2^-24 is exact in float, so each expected value is the 24-bit integer scaled without
    // rounding.
    EXPECT_EQ(rng.unit_f32(), 2673594 * 0x1.0p-24f);
    EXPECT_EQ(rng.unit_f32(), 5104396 * 0x1.0p-24f);
    float largest = 0.0f;
    for (int i = 0; i < 100000; ++i) largest = std::max(largest, rng.unit_f32());
    // The largest 24-bit value, 2^24 - 1, scales to just below 1.0, so 1.0 is never drawn.
    EXPECT_LT(largest, 1.0f);
}

// The mantissa draw is the top 52 bits of an output as a fraction of 2^52.
TEST(SeededRng, UnitFloatsThroughTheMantissa) {
    SeededRng raw = SeededRng::from_seed(7);
    SeededRng rng = SeededRng::from_seed(7);
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t v = raw.next_u64();
        // Shifting right by 12 keeps the top 52 bits, and scaling by 2^-52 maps them into [0, 1).
        EXPECT_EQ(rng.unit_f64_from_mantissa(), static_cast<double>(v >> 12) * 0x1.0p-52);
    }
}

TEST(SeededRng, ShuffleFromTheBack) {
    SeededRng rng = SeededRng::from_seed(42);
    std::vector<int> items(10);
    std::iota(items.begin(), items.end(), 0);
    rng.shuffle(std::span(items));
    // The permutation of ten items for seed 42 is pinned.
    EXPECT_EQ(items, (std::vector<int>{3, 2, 7, 5, 8, 0, 9, 4, 6, 1}));

    // Fewer than two items draw nothing.
    SeededRng short_rng = SeededRng::from_seed(42);
    std::vector<int> one{5};
    short_rng.shuffle(std::span(one));
    short_rng.shuffle(std::span<int>());
    // Because the state is unchanged, the shuffles of one item and of no items drew nothing.
    EXPECT_EQ(short_rng.state(), SeededRng::from_seed(42).state());
}

TEST(SeededRng, ShuffleFrontKeepsTheShufflesFrontAndItsDraws) {
    // Sizes about powers of two, where the draw rule's zone changes, and every kind of keep.
    for (std::size_t n : {0, 1, 2, 3, 5, 64, 65, 127, 128, 129, 1000, 4097}) {
        // n - (n > 0) is n - 1, except when n is 0, where it stays 0.
        for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{3}, n / 2, n - (n > 0), n}) {
            // Small sizes make some keeps larger than n, for example keep 3 with n 2; those cases
            // are skipped.
            if (keep > n) continue;
            for (std::uint64_t seed : {1, 9}) {
                SeededRng full = SeededRng::from_seed(seed), front = SeededRng::from_seed(seed);
                std::vector<std::uint32_t> expected(n), places(n + 1);
                std::iota(expected.begin(), expected.end(), 0u);
                std::iota(places.begin(), places.end(), 0u);
                full.shuffle(std::span(expected));
                front.shuffle_front(places, keep);
                // The first keep entries must match the full shuffle's front.
                ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + std::ptrdiff_t(keep), places.begin()))
                    << "n " << n << " keep " << keep << " seed " << seed;
                // Equal states show that shuffle_front used exactly the same draws as the full
                // shuffle.
                EXPECT_EQ(front.state(), full.state()) << "n " << n << " keep " << keep;
            }
        }
    }
}

TEST(SeededRng, MemberSeedsWrap) {
    EXPECT_EQ(SeededRng::member_seed(10, 3), 13u);
    // UINT64_MAX + 2 wraps modulo 2^64 to 1.
    EXPECT_EQ(SeededRng::member_seed(UINT64_MAX, 2), 1u);
}

TEST(SeededRng, EntropySeeding) {
    Result<SeededRng> a = SeededRng::from_entropy();
    Result<SeededRng> b = SeededRng::from_entropy();
    ASSERT_TRUE(a.ok() && b.ok());
    // Two entropy seedings give different states.
    EXPECT_NE(a->state(), b->state());
    // When a seed is given, no entropy is used.
    EXPECT_EQ(SeededRng::from_seed_or_entropy(42).state(), SeededRng::from_seed(42).state());
    // With no seed, entropy is drawn, so the state differs from the earlier entropy seeding.
    EXPECT_NE(SeededRng::from_seed_or_entropy(std::nullopt).state(), a->state());
}

TEST(ThreadRng, ThreadsDrawDifferentStreams) {
    std::uint64_t here = thread_rng().next_u64();
    std::uint64_t there = 0;
    // The other thread gets its own generator, so its first draw differs from this one.
    std::thread([&] { there = thread_rng().next_u64(); }).join();
    EXPECT_NE(here, there);
    // Repeated calls on one thread return the same generator object.
    EXPECT_EQ(&thread_rng(), &thread_rng());
}

TEST(ThreadRng, ForkedChildDoesNotRepeatTheParentStream) {
    // Drawing before the fork makes the parent's generator exist and advance, so the child
    // inherits a used state.
    thread_rng().next_u64();
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::uint64_t drawn = thread_rng().next_u64();
        // The child sends its draw through the pipe and leaves with _exit, which skips the atexit
        // handlers and stdio flushing it inherited from the parent.
        const bool written = ::write(pipe_ends[1], &drawn, sizeof drawn) == sizeof drawn;
        ::_exit(written ? 0 : 1);
    }
    const std::uint64_t parent_draw = thread_rng().next_u64();
    std::uint64_t child_draw = 0;
    // The read blocks until the child has written its draw.
    ASSERT_EQ(::read(pipe_ends[0], &child_draw, sizeof child_draw), static_cast<ssize_t>(sizeof child_draw));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's draw must differ from the parent's next draw, so the child does not replay the
    // parent's stream.
    EXPECT_NE(parent_draw, child_draw);
}

}  // namespace
}  // namespace velmoran
