#include "core/cluster/radius_grid.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/parallel.hpp"

namespace velmoran {

namespace {

// Cells a little wider than the largest difference in one column that the exact
// test can admit. The floor of 1e-150 covers squared differences that underflow
// to zero (or to a subnormal) however small r2 is.
double cell_width(double r2) { return std::max(std::sqrt(r2), 1e-150) * (1.0 + 1e-6); }

}  // namespace

RadiusGrid::RadiusGrid(MatrixView<double> X, double r2) : X_(X), r2_(r2), width_(cell_width(r2)) {
    const std::size_t n = X.rows, d = X.cols;
    // Grid the columns that cut the rows into the most cells (at least three,
    // fewer than 2^20 so a key holds them); the others are left to the exact test.
    struct Spread {
        double cells;
        std::size_t column;
        double origin;
    };
    std::vector<Spread> spread;
    if (n > 0 && std::isfinite(width_)) {
        for (std::size_t c = 0; c < d; ++c) {
            double lo = X(0, c), hi = lo;
            for (std::size_t i = 1; i < n; ++i) {
                lo = std::min(lo, X(i, c));
                hi = std::max(hi, X(i, c));
            }
            const double cells = std::floor((hi - lo) / width_) + 1.0;
            if (cells >= 3.0 && cells < double((std::uint64_t{1} << kBits) - 1)) spread.push_back({cells, c, lo});
        }
    }
    std::stable_sort(spread.begin(), spread.end(), [](const Spread& a, const Spread& b) { return a.cells > b.cells; });
    dims_ = static_cast<int>(std::min<std::size_t>(spread.size(), kMaxDims));
    for (int g = 0; g < dims_; ++g) {
        column_[g] = spread[g].column;
        cells_[g] = static_cast<std::uint64_t>(spread[g].cells);
        origin_[g] = spread[g].origin;
    }

    std::vector<std::pair<std::uint64_t, std::size_t>> keyed(n);
    parallel_for_each(0, n, [&](std::size_t i) {
        std::uint64_t key = 0;
        for (int g = 0; g < dims_; ++g) key = (key << kBits) | cell_coord(i, g);
        keyed[i] = {key, i};
    });
    std::sort(keyed.begin(), keyed.end());
    order_.resize(n);
    for (std::size_t p = 0; p < n; ++p) {
        order_[p] = keyed[p].second;
        if (p == 0 || keyed[p].first != keyed[p - 1].first) {
            keys_.push_back(keyed[p].first);
            cell_start_.push_back(p);
        }
    }
    cell_start_.push_back(n);
}

void RadiusGrid::gather_rows() {
    const std::size_t n = X_.rows, d = X_.cols;
    sorted_.resize(n * d);
    parallel_for_each(0, n, [&](std::size_t p) { std::copy_n(row(order_[p]), d, sorted_.data() + p * d); });
}

std::uint64_t RadiusGrid::cell_coord(std::size_t i, int g) const {
    const double a = std::floor((row(i)[column_[g]] - origin_[g]) / width_);
    if (!(a > 0.0)) return 0;
    return std::min(static_cast<std::uint64_t>(a), cells_[g] - 1);
}

double RadiusGrid::candidate_pairs() const {
    double pairs = 0.0;
    for (std::size_t c = 0; c + 1 < cell_start_.size(); ++c) {
        const double size = static_cast<double>(cell_start_[c + 1] - cell_start_[c]);
        for_each_candidate_cell(order_[cell_start_[c]],
                                [&](std::size_t lo, std::size_t hi) { pairs += size * static_cast<double>(hi - lo); });
    }
    return pairs;
}

std::pair<std::size_t, std::size_t> RadiusGrid::cell_range(std::uint64_t key) const {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it == keys_.end() || *it != key) return {0, 0};
    const std::size_t c = static_cast<std::size_t>(it - keys_.begin());
    return {cell_start_[c], cell_start_[c + 1]};
}

}  // namespace velmoran
