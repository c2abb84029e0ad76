#include "core/base/radix_sort.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace velmoran {

std::span<std::uint64_t> radix_sort(std::span<std::uint64_t> keys, std::span<std::uint64_t> buffer) {
    constexpr int kBits = 11;
    constexpr std::size_t kDigits = (64 + kBits - 1) / kBits, kBuckets = std::size_t{1} << kBits;
    const std::size_t n = keys.size();
    if (n < 4 * kBuckets) {
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    std::vector<std::array<std::size_t, kBuckets>> histograms(kDigits);
    for (std::uint64_t key : keys)
        for (std::size_t d = 0; d < kDigits; ++d) ++histograms[d][(key >> (kBits * d)) & (kBuckets - 1)];
    for (std::size_t d = 0; d < kDigits; ++d) {
        auto& counts = histograms[d];
        if (std::find(counts.begin(), counts.end(), n) != counts.end()) continue;
        std::size_t offset = 0;
        for (std::size_t& c : counts) offset += std::exchange(c, offset);
        const int shift = kBits * static_cast<int>(d);
        for (std::uint64_t key : keys) buffer[counts[(key >> shift) & (kBuckets - 1)]++] = key;
        std::swap(keys, buffer);
    }
    return keys;
}

void radix_sort(std::vector<std::uint64_t>& keys) {
    std::vector<std::uint64_t> buffer(keys.size());
    if (radix_sort(keys, buffer).data() == buffer.data()) keys.swap(buffer);
}

}  // namespace velmoran
