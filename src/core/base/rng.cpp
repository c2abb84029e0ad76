#include "core/base/rng.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/base/format.hpp"

namespace velmoran {
namespace {

using State = SeededRng::State;

State state_from_bytes(const unsigned char (&bytes)[32]) {
    State state{};
    for (std::size_t i = 0; i < 32; ++i) state[i / 8] |= std::uint64_t{bytes[i]} << (8 * (i % 8));
    return state;
}

// Bumped in every forked child so that per-thread generators notice the fork.
std::atomic<std::uint64_t> fork_generation{0};

void on_fork_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

SeededRng SeededRng::from_seed(std::uint64_t seed) {
    constexpr std::uint64_t multiplier = 6364136223846793005ULL;
    constexpr std::uint64_t increment = 11634580027462260723ULL;
    unsigned char bytes[32];
    std::uint64_t s = seed;
    for (std::size_t i = 0; i < 8; ++i) {
        s = s * multiplier + increment;
        const auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
        const std::uint32_t out = std::rotr(xorshifted, static_cast<int>(s >> 59));
        for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(out >> (8 * b));
    }
    return SeededRng(state_from_bytes(bytes));
}

Result<SeededRng> SeededRng::from_entropy() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            char reason[256];
            return fail(format("seeding from entropy failed: {}", ::strerror_r(errno, reason, sizeof reason)));
        }
        filled += static_cast<std::size_t>(got);
    }
    return SeededRng(state_from_bytes(bytes));
}

// shuffle()'s steps from the last place down. A step at or above `keep` writes only
// the value moving down: that place is never read again. Up to half the outputs
// are rejected by the draw rule, at random, so those steps run without a branch
// on the draws: a rejected output writes to the spare place. Within a run of
// bounds of one bit length the rule's zone falls by a fixed step per kept output,
// and the next output's product is formed for the current bound before this
// output's outcome is known, then corrected by it, so one outcome reaches the
// next through a compare, a mask and a subtraction, not through a multiply. The
// state lives in a local copy, where the stores into items cannot reach it.
void SeededRng::shuffle_front(std::span<std::uint32_t> items, std::size_t keep) {
    check(!items.empty() && items.size() - 1 <= UINT32_MAX, "shuffle_front needs a spare place and under 2^32 items");
    const std::size_t n = items.size() - 1;
    if (n < 2) return;
    std::uint32_t* place = items.data();
    State s = s_;
    std::size_t p = n - 1;
    const std::size_t stop = std::max<std::size_t>(keep, 1);
    while (p >= stop) {
        const int shift = std::countl_zero(static_cast<std::uint32_t>(p + 1));
        const std::size_t run_end = std::max(stop, (std::size_t{1} << (31 - shift)) - 1);
        std::uint64_t threshold = std::uint64_t{p + 1} << shift;  // the zone + 1
        const std::uint64_t step = std::uint64_t{1} << shift;
        std::uint64_t product = (output(s) >> 32) * (p + 1);
        for (;;) {
            advance(s);
            const std::uint64_t kept = std::uint64_t{0} - std::uint64_t{(product & 0xFFFFFFFFu) < threshold};
            place[n ^ (((product >> 32) ^ n) & kept)] = place[p];
            const std::uint64_t next = output(s) >> 32;
            const std::uint64_t next_product = next * (p + 1) - (next & kept);
            p -= kept & 1;
            threshold -= step & kept;
            if (p < run_end) break;
            product = next_product;
        }
    }
    s_ = s;
    for (; p >= 1; --p) std::swap(place[p], place[bounded_u32(static_cast<std::uint32_t>(p + 1))]);
}

SeededRng SeededRng::from_seed_or_entropy(std::optional<std::uint64_t> seed) {
    if (seed) return from_seed(*seed);
    Result<SeededRng> rng = from_entropy();
    if (!rng) fault(rng.error().text);
    return *std::move(rng);
}

ThreadRng::ThreadRng()
    : gen_(SeededRng::from_seed_or_entropy(std::nullopt)),
      fork_generation_(fork_generation.load(std::memory_order_relaxed)) {}

ThreadRng& thread_rng() {
    static const int registered = ::pthread_atfork(nullptr, nullptr, on_fork_child);
    (void)registered;
    thread_local ThreadRng rng;
    if (rng.fork_generation_ != fork_generation.load(std::memory_order_relaxed)) rng = ThreadRng();
    return rng;
}

}  // namespace velmoran
