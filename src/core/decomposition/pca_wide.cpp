#include "core/decomposition/pca_wide.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/leading_eigen.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/decomposition/dense.hpp"

namespace velmoran {

namespace {

using Eigen::Index;

// Each Ritz pair stops once its residual is below this share of its own
// eigenvalue: a component then lies within 1e-9 of the exact one where its
// eigenvalue is 10 % from the others. Eigenvalues below kFloor of the largest
// are measured against that floor instead, as rounding of the largest bounds
// their residuals.
constexpr double kResidual = 1e-10;
constexpr double kFloor = 1e-6;

// Rows of the Gram matrix, and columns of the components, per task: the split
// depends on the shape alone, so every element is computed the same way on any
// pool.
constexpr std::size_t kBlock = 64;

template <class F>
void over_blocks(std::size_t count, F&& f) {
    parallel_for_each(0, (count + kBlock - 1) / kBlock, [&](std::size_t b) {
        const std::size_t first = b * kBlock;
        f(Index(first), Index(std::min(kBlock, count - first)));
    });
}

// Xc Xcᵀ: the blocks of rows on and below the diagonal, then mirrored.
Array2<double> row_gram(const Array2<double>& centred) {
    const std::size_t n = centred.shape[0];
    const auto xc = dense::map(centred);
    Array2<double> G({n, n});
    auto g = dense::map(G);
    over_blocks(n, [&](Index first, Index count) {
        g.block(first, 0, count, first + count).noalias() =
            xc.middleRows(first, count) * xc.topRows(first + count).transpose();
    });
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) G.data[i * n + j] = G.data[j * n + i];
    return G;
}

// Row e of the block made orthogonal to the rows before it (twice, as one pass
// leaves rounding along them), then unit. False where less than 1e-3 of its
// length is left.
bool orthonormal_to_earlier(dense::RowMap rows, Index e) {
    auto v = rows.row(e);
    const double before = v.norm();
    for (int pass = 0; pass < 2; ++pass) v -= (rows.topRows(e) * v.transpose()).transpose() * rows.topRows(e);
    const double after = v.norm();
    if (!(after > 1e-3 * before)) return false;
    v /= after;
    return true;
}

// The sign that makes the entry of largest magnitude (the first of equals) positive.
void largest_entry_positive(dense::RowMap rows, Index e) {
    auto v = rows.row(e);
    Index largest = 0;
    for (Index j = 1; j < v.size(); ++j)
        if (std::abs(v(j)) > std::abs(v(largest))) largest = j;
    if (v(largest) < 0) v = -v;
}

}  // namespace

PrincipalDirections wide_components(MatrixView<double> X, const Array1<double>& mean, std::size_t k, SeededRng& rng) {
    const std::size_t n = X.rows, p = X.cols;
    require_memory({bytes_for<double>(n, p), bytes_for<double>(n, n), bytes_for<double>(k, p)});
    const Array2<double> centred = center(X, mean);
    const Array2<double> G = row_gram(centred);
    const double divisor = n >= 2 ? double(n - 1) : 1.0;
    PrincipalDirections out{Array2<double>({k, p}), std::vector<double>(k, 0.0), 0.0};
    double trace = 0.0;
    for (std::size_t i = 0; i < n; ++i) trace += G.data[i * n + i];
    out.trace = trace / divisor;
    if (!std::isfinite(trace) || k == 0) return out;

    // Eigenvalues no larger than rounding of the trace lie past the data's rank.
    const double least = double(p) * std::numeric_limits<double>::epsilon() * trace;
    const std::size_t wanted = std::min(k, n);
    Eigen::MatrixXd U;
    Eigen::VectorXd theta;
    if (trace > 0.0) {
        const auto g = dense::map(G);
        auto apply = [&](const Eigen::MatrixXd& V, Eigen::MatrixXd& GV) {
            dense::for_row_blocks(n, [&](Index first, Index count) {
                GV.middleRows(first, count).noalias() = g.middleRows(first, count) * V;
            });
        };
        auto residual = [](const Eigen::MatrixXd& Y, const Eigen::MatrixXd& GY, const Eigen::VectorXd& values) {
            const double floor = kFloor * values.cwiseAbs().maxCoeff();
            double worst = 0.0;
            for (Index c = 0; c < Y.cols(); ++c) {
                const double r = (GY.col(c) - values(c) * Y.col(c)).norm() / std::max(std::abs(values(c)), floor);
                if (!(r <= worst)) worst = r;  // a NaN stays
            }
            return worst;
        };
        Eigen::MatrixXd start(static_cast<Index>(n), static_cast<Index>(wanted));
        for (Index i = 0; i < start.rows(); ++i)
            for (Index c = 0; c < start.cols(); ++c) start(i, c) = rng.unit_f64() - 0.5;
        RitzPairs pairs = leading_eigenpairs(apply, std::move(start), residual, kResidual, rng);
        U = std::move(pairs.vectors);
        theta = std::move(pairs.values);
    }
    Index rank = 0;
    while (rank < theta.size() && theta(rank) > least) ++rank;

    // The components within the rank: Uᵀ Xc by blocks of columns, each row
    // then unit and orthogonal to the rows before it.
    auto rows = dense::map(out.rows);
    const auto xc = dense::map(centred);
    if (rank > 0)
        over_blocks(p, [&](Index first, Index count) {
            rows.block(0, first, rank, count).noalias() = U.leftCols(rank).transpose() * xc.middleCols(first, count);
        });
    for (Index e = 0; e < rank; ++e) {
        rows.row(e).normalize();
        orthonormal_to_earlier(rows, e);
        largest_entry_positive(rows, e);
        out.variances[std::size_t(e)] = theta(e) / divisor;
    }
    // Past the rank, any unit direction orthogonal to the earlier ones: a draw
    // keeps about sqrt((p - e) / p) of its length, so one or two do.
    for (Index e = rank; e < Index(k); ++e) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            for (Index j = 0; j < Index(p); ++j) rows(e, j) = rng.unit_f64() - 0.5;
            if (orthonormal_to_earlier(rows, e)) break;
        }
    }
    return out;
}

}  // namespace velmoran
