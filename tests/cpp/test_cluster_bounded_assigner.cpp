#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/base/rng.hpp"
#include "core/cluster/dense_samples.hpp"

namespace velmoran::kmeans {
namespace {

// Rows of small integers (many equal distances) or of spread values.
Array2<double> rows_of(std::size_t n, std::size_t d, bool grid, SeededRng& rng) {
    Array2<double> X({n, d}, 0.0);
    for (double& v : X.data) v = grid ? static_cast<double>(rng.bounded_u64(3)) : rng.unit_f64() * 100.0;
    return X;
}

// Labels at every step; the inertia every third step, so that own distances
// skipped over several steps are summed too.
void expect_same(BoundedAssigner& assign, Assignment& bounded, const Assignment& full, std::size_t step) {
    EXPECT_EQ(bounded.labels, full.labels) << "step " << step;
    if (step % 3 != 0) return;
    assign.sum_inertia(bounded);
    EXPECT_EQ(std::memcmp(&bounded.inertia, &full.inertia, sizeof(double)), 0) << "step " << step;
}

// Centres walked through steps that leave most labels alone, moves of one
// rounding unit, a centre copied onto another (ties), and large jumps: every
// step must label and sum exactly as computing all k distances does.
TEST(BoundedAssigner, EveryStepMatchesTheFullAssignment) {
    SeededRng rng = SeededRng::from_seed(7);
    for (std::size_t d : {1u, 3u, 9u, 17u})
        for (std::size_t k : {1u, 2u, 9u, 20u})
            for (bool grid : {false, true}) {
                const Array2<double> data = rows_of(300, d, grid, rng);
                const DenseSamples X{view_of(data)};
                Array2<double> centres = rows_of(k, d, grid, rng);
                BoundedAssigner assign(X);
                Assignment bounded = assign(centres, {}, {});
                expect_same(assign, bounded, X.assign(centres), 0);
                for (std::size_t step = 1; step <= 12; ++step) {
                    Array2<double> moved = centres;
                    for (double& v : moved.data) {
                        if (step % 4 == 1) v = std::nextafter(v, 1e9);
                        if (step % 4 == 2) v += (rng.unit_f64() - 0.5) * 0.1;
                        if (step % 4 == 3 && rng.bounded_u64(k) == 0) v += (rng.unit_f64() - 0.5) * 50.0;
                    }
                    if (step % 4 == 0 && k > 1) std::copy_n(moved.data.begin(), d, moved.data.begin() + (k - 1) * d);
                    bounded = assign(moved, squared_moves(centres, moved), std::move(bounded));
                    expect_same(assign, bounded, X.assign(moved), step);
                    centres = std::move(moved);
                }
            }
}

// Values so large that distances overflow to +infinity, and a centre moved by
// an overflowing amount: the bounds must give way to full assignments.
TEST(BoundedAssigner, OverflowingDistancesAndMoves) {
    Array2<double> data({4, 2}, {1e300, 0.0, -1e300, 0.0, 0.0, 1e300, 0.0, -1e300});
    const DenseSamples X{view_of(data)};
    Array2<double> centres({2, 2}, {1e300, 0.0, -1e300, 1e300});
    BoundedAssigner assign(X);
    Assignment bounded = assign(centres, {}, {});
    expect_same(assign, bounded, X.assign(centres), 0);
    for (std::size_t step = 1; step <= 6; ++step) {
        Array2<double> moved = centres;
        moved.data[0] = -moved.data[0];
        bounded = assign(moved, squared_moves(centres, moved), std::move(bounded));
        expect_same(assign, bounded, X.assign(moved), step);
        centres = std::move(moved);
    }
}

}  // namespace
}  // namespace velmoran::kmeans
