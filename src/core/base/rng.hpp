// Random generators. SeededRng gives the exact, reproducible stream every seeded
// class follows: xoshiro256++ over a 256-bit state, seeded from eight PCG32 outputs.
// ThreadRng is the unseeded per-thread generator, seeded from OS entropy.
// Both share the same draw rules (bounded integers, unit floats, shuffles).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/base/fault.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// The draw rules over any generator providing next_u64().
template <class Gen>
class Draws {
public:
    // Uniform integer in [0, m): widening multiply, rejecting the low part above the zone.
    std::uint64_t bounded_u64(std::uint64_t m) {
        check(m != 0, "bounded draw from an empty range");
        const std::uint64_t zone = (m << std::countl_zero(m)) - 1;
        for (;;) {
            const unsigned __int128 product = static_cast<unsigned __int128>(next()) * m;
            if (static_cast<std::uint64_t>(product) <= zone) return static_cast<std::uint64_t>(product >> 64);
        }
    }

    // The 32-bit form used by shuffles: draws from the upper half of each output.
    std::uint32_t bounded_u32(std::uint32_t m) {
        check(m != 0, "bounded draw from an empty range");
        const std::uint32_t zone = (m << std::countl_zero(m)) - 1;
        for (;;) {
            const std::uint64_t product = (next() >> 32) * std::uint64_t{m};
            if (static_cast<std::uint32_t>(product) <= zone) return static_cast<std::uint32_t>(product >> 32);
        }
    }

    // Uniform float64 in [0, 1) from the top 53 bits.
    double unit_f64() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Uniform float32 in [0, 1) from the top 24 bits.
    float unit_f32() { return static_cast<float>(next() >> 40) * 0x1.0p-24f; }

    // Uniform float64 in [0, 1) through the mantissa: the top 52 bits of one
    // output fill the mantissa of a value in [1, 2), from which 1 is subtracted.
    double unit_f64_from_mantissa() { return std::bit_cast<double>((next() >> 12) | 0x3FF0000000000000ull) - 1.0; }

    // Fisher-Yates from the back: position p swaps with a draw from [0, p].
    template <class T>
    void shuffle(std::span<T> items) {
        for (std::size_t p = items.size(); p-- > 1;) {
            const std::uint64_t bound = std::uint64_t{p} + 1;
            const std::size_t j = bound <= UINT32_MAX ? bounded_u32(static_cast<std::uint32_t>(bound))
                                                      : static_cast<std::size_t>(bounded_u64(bound));
            using std::swap;
            swap(items[p], items[j]);
        }
    }

private:
    std::uint64_t next() { return static_cast<Gen&>(*this).next_u64(); }
};

class SeededRng : public Draws<SeededRng> {
public:
    using State = std::array<std::uint64_t, 4>;

    // The state is the 32 bytes of eight PCG32 outputs, read as four little-endian words.
    static SeededRng from_seed(std::uint64_t seed);
    // 32 bytes of OS entropy as the state; the error says why the OS refused.
    static Result<SeededRng> from_entropy();
    static SeededRng from_state(const State& state) { return SeededRng(state); }
    // The seed when there is one, else entropy; an entropy failure is an internal fault.
    static SeededRng from_seed_or_entropy(std::optional<std::uint64_t> seed);

    // Seed of an ensemble member: the base plus its index, wrapping.
    static std::uint64_t member_seed(std::uint64_t base, std::uint64_t index) { return base + index; }

    const State& state() const { return s_; }

    std::uint64_t next_u64() {
        const std::uint64_t result = output(s_);
        advance(s_);
        return result;
    }

    // The first `keep` places of items[0, n), n = items.size() - 1 < 2^32, as
    // shuffle() leaves them, from the same outputs; the places from `keep` on are
    // left as the steps found them, and items[n] is scratch.
    void shuffle_front(std::span<std::uint32_t> items, std::size_t keep);

private:
    explicit SeededRng(const State& state) : s_(state) {}
    static std::uint64_t output(const State& s) { return std::rotl(s[0] + s[3], 23) + s[0]; }
    static void advance(State& s) {
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = std::rotl(s[3], 45);
    }
    State s_;
};

// The unseeded generator of the calling thread. A forked child reseeds on its next
// thread_rng() call instead of repeating the parent's stream.
class ThreadRng : public Draws<ThreadRng> {
public:
    std::uint64_t next_u64() { return gen_.next_u64(); }

private:
    friend ThreadRng& thread_rng();
    ThreadRng();
    SeededRng gen_;
    std::uint64_t fork_generation_;
};

// Seeded from OS entropy on first use in each thread; an entropy failure is an internal fault.
ThreadRng& thread_rng();

}  // namespace velmoran
