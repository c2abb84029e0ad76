#include "core/base/radix_sort.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "core/base/parallel.hpp"

namespace velmoran {

namespace {

constexpr int kBits = 11;
constexpr std::size_t kDigits = (64 + kBits - 1) / kBits, kBuckets = std::size_t{1} << kBits;
// From this many keys on, the passes run in chunks on the worker pool. Below it a
// pass takes under two milliseconds, no longer than an idle worker may take to
// join (on a pool of two most such loops ran on the caller alone), and the
// chunks' own counting then costs more than the workers save.
constexpr std::size_t kChunkedLeast = std::size_t{1} << 19;

using Counts = std::array<std::size_t, kBuckets>;

std::size_t digit(std::uint64_t key, std::size_t d) { return (key >> (kBits * d)) & (kBuckets - 1); }

// Each pass splits the keys into contiguous chunks, one per thread: the chunks
// count their digits, and each chunk writes its keys of a digit after those of
// the chunks before it, so every pass is stable and any number of chunks gives
// the same order. One chunk counts every digit once: its counts do not change
// as its keys move.
std::span<std::uint64_t> sort_in_chunks(std::span<std::uint64_t> keys, std::span<std::uint64_t> buffer,
                                        std::size_t chunks) {
    const std::size_t n = keys.size();
    const auto chunk = [&](std::span<std::uint64_t> in, std::size_t c) {
        return in.subspan(n * c / chunks, n * (c + 1) / chunks - n * c / chunks);
    };
    // counts[c * kDigits + d]: chunk c's counts of digit d, then its write offsets.
    std::vector<Counts> counts(chunks * kDigits);
    parallel_for_each(0, chunks, [&](std::size_t c) {
        Counts* own = &counts[c * kDigits];
        for (std::uint64_t key : chunk(keys, c))
            for (std::size_t d = 0; d < kDigits; ++d) ++own[d][digit(key, d)];
    });
    std::array<bool, kDigits> shared{};
    for (std::size_t d = 0; d < kDigits; ++d) {
        std::size_t with_first = 0;
        for (std::size_t c = 0; c < chunks; ++c) with_first += counts[c * kDigits + d][digit(keys[0], d)];
        shared[d] = with_first == n;
    }
    bool counted = true;  // whether the chunks' counts are of the keys where they now lie
    for (std::size_t d = 0; d < kDigits; ++d) {
        if (shared[d]) continue;
        if (!counted && chunks > 1)
            parallel_for_each(0, chunks, [&](std::size_t c) {
                Counts& own = counts[c * kDigits + d];
                std::fill(own.begin(), own.end(), 0);
                for (std::uint64_t key : chunk(keys, c)) ++own[digit(key, d)];
            });
        std::size_t offset = 0;
        for (std::size_t b = 0; b < kBuckets; ++b)
            for (std::size_t c = 0; c < chunks; ++c) offset += std::exchange(counts[c * kDigits + d][b], offset);
        const int shift = kBits * static_cast<int>(d);
        parallel_for_each(0, chunks, [&](std::size_t c) {
            Counts& next = counts[c * kDigits + d];
            for (std::uint64_t key : chunk(keys, c)) buffer[next[(key >> shift) & (kBuckets - 1)]++] = key;
        });
        std::swap(keys, buffer);
        counted = false;
    }
    return keys;
}

}  // namespace

std::span<std::uint64_t> radix_sort(std::span<std::uint64_t> keys, std::span<std::uint64_t> buffer) {
    const std::size_t n = keys.size();
    if (n < 4 * kBuckets) {
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    return sort_in_chunks(keys, buffer, n < kChunkedLeast ? 1 : pool_size());
}

void radix_sort(std::vector<std::uint64_t>& keys) {
    std::vector<std::uint64_t> buffer(keys.size());
    if (radix_sort(keys, buffer).data() == buffer.data()) keys.swap(buffer);
}

}  // namespace velmoran
