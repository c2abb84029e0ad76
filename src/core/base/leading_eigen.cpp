#include "core/base/leading_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmoran {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;

// Column j of X made orthogonal to the first m columns of V and to the columns of X
// before it (twice, as one pass loses orthogonality to rounding), then unit. False
// when less than 1e-10 of its length is left, or it was not finite.
bool orthonormalise(const MatrixXd& V, Index m, MatrixXd& X, Index j) {
    auto x = X.col(j);
    const double before = x.norm();
    if (!(before > 0 && std::isfinite(before))) return false;
    for (int pass = 0; pass < 2; ++pass) {
        x -= V.leftCols(m) * (V.leftCols(m).transpose() * x);
        x -= X.leftCols(j) * (X.leftCols(j).transpose() * x);
    }
    const double after = x.norm();
    if (!(after > 1e-10 * before)) return false;
    x /= after;
    return true;
}

// Keeps the columns of X that extend the basis of m vectors (at most n - m of them),
// each orthonormal; a column that adds nothing gets up to three random replacements.
void extend_block(const MatrixXd& V, Index m, MatrixXd& X, SeededRng& rng) {
    const Index n = X.rows();
    Index kept = 0;
    for (Index j = 0; j < X.cols() && m + kept < n; ++j) {
        X.col(kept) = X.col(j);
        bool added = orthonormalise(V, m, X, kept);
        for (int attempt = 0; !added && attempt < 3; ++attempt) {
            for (Index i = 0; i < n; ++i) X(i, kept) = rng.unit_f64() - 0.5;
            added = orthonormalise(V, m, X, kept);
        }
        if (added) ++kept;
    }
    X.conservativeResize(n, kept);
}

void append(MatrixXd& to, Index used, const MatrixXd& block) {
    if (used + block.cols() > to.cols()) to.conservativeResize(to.rows(), std::max(2 * to.cols(), used + block.cols()));
    to.middleCols(used, block.cols()) = block;
}

void fix_signs(RitzPairs& pairs) {
    for (Index c = 0; c < pairs.vectors.cols(); ++c) {
        auto v = pairs.vectors.col(c);
        Index largest = 0;
        for (Index i = 1; i < v.size(); ++i)
            if (std::abs(v(i)) > std::abs(v(largest))) largest = i;
        if (v(largest) < 0) v = -v;
    }
}

}  // namespace

RitzPairs leading_eigenpairs(BlockOperator apply, MatrixXd start, RitzResidual residual, double tolerance,
                             SeededRng& rng, Index width_limit) {
    const Index n = start.rows(), b = start.cols();
    MatrixXd V(n, 2 * b), AV(n, 2 * b);
    Index m = 0, next_check = b;
    double best = std::numeric_limits<double>::infinity();
    int stalled = 0;
    RitzPairs pairs;
    MatrixXd X = std::move(start);
    for (;;) {
        extend_block(V, m, X, rng);
        const bool extended = X.cols() > 0;
        if (extended) {
            MatrixXd AX(n, X.cols());
            apply(X, AX);
            append(V, m, X);
            append(AV, m, AX);
            m += X.cols();
            X = std::move(AX);
        }
        if (m < next_check && m < n && extended) continue;
        next_check = std::max(m + b, m + m / 4);

        MatrixXd H = V.leftCols(m).transpose() * AV.leftCols(m);
        H = (0.5 * (H + H.transpose())).eval();
        Eigen::SelfAdjointEigenSolver<MatrixXd> ritz(H);
        const Index wanted = std::min(b, m);
        // Eigen orders the values ascending: the leading pairs are the last columns, reversed.
        const MatrixXd S = ritz.eigenvectors().rightCols(wanted).rowwise().reverse();
        pairs.values = ritz.eigenvalues().tail(wanted).reverse();
        pairs.vectors = V.leftCols(m) * S;
        const MatrixXd images = AV.leftCols(m) * S;
        const double r = residual(pairs.vectors, images, pairs.values);
        if (!(r > tolerance) || m == n || !extended) break;
        if (m >= width_limit) {
            pairs.truncated = true;
            break;
        }
        // Rounding sets a floor under the residual; once near it, a residual that has
        // not halved in three checks will not fall further.
        if (r < 0.5 * best) {
            best = r;
            stalled = 0;
        } else if (best < std::sqrt(tolerance) && ++stalled == 3) {
            break;
        }
    }
    fix_signs(pairs);
    return pairs;
}

}  // namespace velmoran
