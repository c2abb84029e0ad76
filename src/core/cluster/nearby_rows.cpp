#include "core/cluster/nearby_rows.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/base/float_order.hpp"
#include "core/base/parallel.hpp"

namespace velmoran {
namespace {

constexpr std::size_t kBlockRows = kBlockPanels * kDistanceTile;
// Relative room for rounding in the distances and balls, good for fewer columns
// than kMaxColumns: a pair within the radius by its summed distance lies within
// eps·(1 + (d + 2)u) + sqrt(d·2^-1022) exactly, and a ball's centre distance and
// radius are computed to a relative (d + 3)u.
constexpr double kRoom = 1e-8;
constexpr std::size_t kMaxColumns = 10'000'000;

double squared_distance(MatrixView<double> X, std::size_t i, std::size_t j) {
    double sum = 0.0;
    for (std::size_t k = 0; k < X.cols; ++k) {
        const double diff = X(i, k) - X(j, k);
        sum += diff * diff;
    }
    return sum;
}

// Splits rows [lo, hi) of `order` across the line through a row far from the
// first and a row far from that one, at a whole block past the middle.
void split(MatrixView<double> X, std::size_t* order, std::size_t lo, std::size_t hi, std::vector<double>& key) {
    if (hi - lo <= kBlockRows) return;
    auto farthest = [&](std::size_t from) {
        std::size_t best = order[lo];
        double most = -1.0;
        for (std::size_t p = lo; p < hi; ++p) {
            const double d2 = squared_distance(X, from, order[p]);
            if (d2 > most) most = d2, best = order[p];
        }
        return best;
    };
    const std::size_t b = farthest(order[lo]), c = farthest(b);
    for (std::size_t p = lo; p < hi; ++p)
        key[order[p]] = squared_distance(X, order[p], b) - squared_distance(X, order[p], c);
    const std::size_t mid = lo + ((hi - lo) / 2 + kBlockRows - 1) / kBlockRows * kBlockRows;
    std::nth_element(order + lo, order + mid, order + hi,
                     // Rows far enough apart that their squares overflow give NaN keys: last.
                     [&](std::size_t i, std::size_t j) {
                         return nan_last_less(key[i], key[j]) || (!nan_last_less(key[j], key[i]) && i < j);
                     });
    parallel_for_each(0, 2, [&](std::size_t half) {
        if (half == 0) split(X, order, lo, mid, key);
        else split(X, order, mid, hi, key);
    });
}

}  // namespace

std::vector<std::size_t> nearby_order(MatrixView<double> X) {
    std::vector<std::size_t> order(X.rows);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<double> key(X.rows);
    split(X, order.data(), 0, X.rows, key);
    return order;
}

PanelBalls::Balls PanelBalls::around(const RowPanels& W, std::size_t panels_a_ball) {
    const std::size_t d = W.cols(), count = (W.panels() + panels_a_ball - 1) / panels_a_ball;
    Balls balls{d, std::vector<double>(count * d), std::vector<double>(count)};
    parallel_for_each(0, count, [&](std::size_t b) {
        const std::size_t p0 = b * panels_a_ball, p1 = std::min(W.panels(), p0 + panels_a_ball);
        double* centre = balls.centres.data() + b * d;
        double rows = 0.0;
        for (std::size_t p = p0; p < p1; ++p) rows += static_cast<double>(W.rows_in(p));
        for (std::size_t k = 0; k < d; ++k) {
            double sum = 0.0;
            for (std::size_t p = p0; p < p1; ++p)
                for (std::size_t r = 0; r < W.rows_in(p); ++r) sum += W.column(p, k)[r];
            centre[k] = sum / rows;
        }
        double most = 0.0;
        for (std::size_t p = p0; p < p1; ++p)
            for (std::size_t r = 0; r < W.rows_in(p); ++r) {
                double sum = 0.0;
                for (std::size_t k = 0; k < d; ++k) {
                    const double diff = W.column(p, k)[r] - centre[k];
                    sum += diff * diff;
                }
                most = std::max(most, sum);
            }
        balls.radii[b] = std::sqrt(most);
    });
    return balls;
}

PanelBalls::PanelBalls(const RowPanels& W, double r2)
    : reach_(W.cols() < kMaxColumns ? std::sqrt(r2) * (1.0 + kRoom) + 1e-140 : std::numeric_limits<double>::infinity()),
      panels_(around(W, 1)),
      blocks_(around(W, kBlockPanels)) {}

// NaN (a centre or radius that overflowed) is never apart.
bool PanelBalls::Balls::apart(std::size_t i, std::size_t j, double reach) const {
    const double *a = centres.data() + i * d, *b = centres.data() + j * d;
    double sum = 0.0;
    for (std::size_t k = 0; k < d; ++k) {
        const double diff = a[k] - b[k];
        sum += diff * diff;
    }
    return std::sqrt(sum) * (1.0 - kRoom) > (radii[i] + radii[j]) * (1.0 + kRoom) + reach;
}

}  // namespace velmoran
