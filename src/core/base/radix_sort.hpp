// Sorting 64-bit keys in linear time.
#pragma once

#include <cstdint>
#include <vector>

namespace velmoran {

// Sorts ascending: an LSD radix sort in 11-bit digits, where a comparison sort
// of ten million keys takes most of a second; digits every key shares are
// skipped. A few thousand keys go to a comparison sort, which is quicker than
// clearing the digit counts.
void radix_sort(std::vector<std::uint64_t>& keys);

}  // namespace velmoran
