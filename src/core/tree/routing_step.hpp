// The compact routing copy of one tree node: what a walk reads at each step,
// 16 bytes in place of the node record's hundred.
#pragma once

#include <cstdint>

namespace velmoran {

// A grown tree is in pre-order, so a left child is the next node and only the
// right one is stored. `meta` holds the tested column in its low 29 bits, the
// kind in bits 29-30 and whether a missing value goes left in bit 31. A leaf's
// step has a NaN threshold, no column, no missing value going left and itself
// as its right child, so that a numeric step from a leaf stays put.
struct RoutingStep {
    enum Kind : std::uint32_t { leaf = 0, numeric = 1, categorical = 2, checked = 3 };
    static constexpr std::uint32_t kFeatureBits = 29;
    static constexpr std::uint32_t kFeatureMask = (1u << kFeatureBits) - 1;
    static constexpr std::uint32_t kMissingLeft = 1u << 31;

    double threshold;
    std::uint32_t right;
    std::uint32_t meta;

    Kind kind() const { return static_cast<Kind>((meta >> kFeatureBits) & 3u); }
    std::uint32_t feature() const { return meta & kFeatureMask; }
};
static_assert(sizeof(RoutingStep) == 16);

}  // namespace velmoran
