// How far a squared Euclidean distance taken from dot products, |x|² + |y|² − 2·x·y,
// may lie from the same distance summed from differences, Σ (x_c − y_c)²: the
// first is a third of the work, so searches screen rows by it and let the second,
// whose bits are fixed, decide.
//
// Over d columns, with u the unit roundoff and any order of adding and fusing, the
// value from dot products lies within (2d + 3)·u·(|x|² + |y|²) of the true distance,
// and the sum of squared differences within (2d + 6)·u·(|x|² + |y|²): a slack of
// (8d + 32)·u of it, plus what underflow can lose, covers both twice over.
#pragma once

#include <cstddef>
#include <limits>

namespace velmoran {

struct DistanceSlack {
    explicit DistanceSlack(std::size_t columns)
        : relative(static_cast<double>(8 * columns + 32) * 0x1p-53),
          absolute(static_cast<double>(8 * columns + 32) * std::numeric_limits<double>::denorm_min()) {}

    // The slack for rows whose squared norms add up to `norms`: the value from dot
    // products less it is at or below the summed distance, plus it at or above.
    // Infinite or NaN where the norms overflowed.
    double of(double norms) const { return relative * norms + absolute; }

    double relative;
    double absolute;
};

}  // namespace velmoran
