#include "core/decomposition/principal_directions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/decomposition/dense.hpp"
#include "core/decomposition/symmetric_eigen.hpp"

namespace velmoran {

namespace {

using Eigen::Index;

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

// The leading eigenpairs of the symmetric G within its numerical rank: those
// above `least`.
SymmetricPairs within_rank(const Eigen::MatrixXd& G, std::size_t k, double least, SeededRng& rng) {
    SymmetricPairs pairs = leading_symmetric_pairs(G, Index(k), rng);
    Index rank = 0;
    while (rank < pairs.values.size() && pairs.values(rank) > least) ++rank;
    return {pairs.vectors.leftCols(rank), pairs.values.head(rank)};
}

// The rows past `rank`: any unit directions orthogonal to the earlier ones. A
// draw keeps about sqrt((p - e) / p) of its length, so one or two do.
void past_the_rank(dense::RowMap rows, Index rank, SeededRng& rng) {
    for (Index e = rank; e < rows.rows(); ++e) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            for (Index j = 0; j < rows.cols(); ++j) rows(e, j) = rng.unit_f64() - 0.5;
            if (orthonormal_to_earlier(rows, e)) break;
        }
    }
}

// Each row within the rank unit, orthogonal to the rows before it and with its
// largest-magnitude entry positive; the rows past it drawn.
void settle_rows(dense::RowMap rows, Index rank, SeededRng& rng) {
    for (Index e = 0; e < rank; ++e) {
        rows.row(e).normalize();
        orthonormal_to_earlier(rows, e);
        largest_entry_positive(rows, e);
    }
    past_the_rank(rows, rank, rng);
}

// At least as many rows as columns: the eigenvectors of the covariance.
PrincipalDirections tall_directions(MatrixView<double> X, const Array1<double>& mean, std::size_t k, SeededRng& rng) {
    const std::size_t n = X.rows, p = X.cols;
    require_memory({bytes_for<double>(p, p), bytes_for<double>(p, p), bytes_for<double>(k, p)});
    Eigen::MatrixXd C = dense::map(centred_gram(X, mean));
    C /= n >= 2 ? double(n - 1) : 1.0;
    PrincipalDirections out{Array2<double>({k, p}), std::vector<double>(k, 0.0), 0.0};
    for (std::size_t i = 0; i < p; ++i) out.trace += C(Index(i), Index(i));
    if (!std::isfinite(out.trace) || k == 0) return out;

    // Eigenvalues no larger than rounding of the trace lie past the data's rank.
    const double least = double(p) * std::numeric_limits<double>::epsilon() * out.trace;
    SymmetricPairs pairs;
    if (out.trace > 0.0) pairs = within_rank(C, k, least, rng);
    const Index rank = pairs.values.size();
    auto rows = dense::map(out.rows);
    rows.topRows(rank) = pairs.vectors.transpose();
    for (Index e = 0; e < rank; ++e) out.variances[std::size_t(e)] = pairs.values(e);
    settle_rows(rows, rank, rng);
    return out;
}

// Fewer rows than columns: the eigenvectors of the Gram matrix of the centred
// rows, mapped back through those rows.
PrincipalDirections wide_directions(MatrixView<double> X, const Array1<double>& mean, std::size_t k, SeededRng& rng) {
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
    SymmetricPairs pairs;
    if (trace > 0.0) pairs = within_rank(Eigen::MatrixXd(dense::map(G)), std::min(k, n), least, rng);
    const Index rank = pairs.values.size();

    // The directions within the rank: Uᵀ Xc by blocks of columns.
    auto rows = dense::map(out.rows);
    const auto xc = dense::map(centred);
    if (rank > 0)
        over_blocks(p, [&](Index first, Index count) {
            rows.block(0, first, rank, count).noalias() = pairs.vectors.transpose() * xc.middleCols(first, count);
        });
    for (Index e = 0; e < rank; ++e) out.variances[std::size_t(e)] = pairs.values(e) / divisor;
    settle_rows(rows, rank, rng);
    return out;
}

}  // namespace

PrincipalDirections principal_directions(MatrixView<double> X, const Array1<double>& mean, std::size_t k,
                                         SeededRng& rng) {
    return X.rows < X.cols ? wide_directions(X, mean, k, rng) : tall_directions(X, mean, k, rng);
}

}  // namespace velmoran
