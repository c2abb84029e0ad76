#include "core/base/rng.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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
