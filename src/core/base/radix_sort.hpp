// Sorting 64-bit keys in linear time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmoran {

// Sorts ascending: an LSD radix sort in 11-bit digits, where a comparison sort
// of ten million keys takes most of a second; digits every key shares are
// skipped. A few thousand keys go to a comparison sort, which is quicker than
// clearing the digit counts; from about half a million keys on, the passes run
// on the worker pool, with the same result. The keys move between `keys` and
// `buffer`, which is as long; the span returned is the one that holds them sorted.
std::span<std::uint64_t> radix_sort(std::span<std::uint64_t> keys, std::span<std::uint64_t> buffer);

// The same, in place, with a buffer of its own.
void radix_sort(std::vector<std::uint64_t>& keys);

}  // namespace velmoran
