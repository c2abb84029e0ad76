// LocallyLinearEmbedding: each sample as an affine combination of its nearest
// neighbours, the weights assembled into the sparse M = (I - W)^T (I - W), and the
// eigenvectors of M's smallest eigenvalues, after the first (the constant vector's
// when the rows of W sum to 1), as coordinates.
#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/format.hpp"
#include "core/base/leading_eigen.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/manifold/manifold.hpp"
#include "core/manifold/shared.hpp"

namespace velmoran {
namespace {

using Weights = std::vector<std::pair<std::size_t, double>>;  // (column, weight), columns ascending

// Solves C w = 1 by elimination without pivoting; a pivot too small to use
// leaves its weight at 0.
std::vector<double> solve_ones(std::vector<double> C, std::size_t k) {
    std::vector<double> b(k, 1.0), w(k, 0.0);
    for (std::size_t p = 0; p < k; ++p) {
        if (std::abs(C[p * k + p]) < 1e-14) continue;
        for (std::size_t q = p + 1; q < k; ++q) {
            const double f = C[q * k + p] / C[p * k + p];
            for (std::size_t c = p; c < k; ++c) C[q * k + c] -= C[p * k + c] * f;
            b[q] -= f * b[p];
        }
    }
    for (std::size_t p = k; p-- > 0;) {
        if (!(std::abs(C[p * k + p]) > 1e-14)) continue;
        double s = b[p];
        for (std::size_t c = p + 1; c < k; ++c) s -= C[p * k + c] * w[c];
        w[p] = s / C[p * k + p];
    }
    return w;
}

// The reconstruction weights of sample i from the samples at positions 1 .. k of
// its neighbour order (position 0 is skipped whoever holds it), normalised to sum
// to 1 when their sum is positive. `row` and `order` are scratch space.
Weights reconstruction_weights(MatrixView<double> X, std::size_t i, std::size_t k, std::vector<double>& row,
                               std::vector<std::size_t>& order) {
    const std::size_t n = X.rows;
    row.resize(n);
    for (std::size_t j = 0; j < n; ++j) row[j] = manifold::sample_distance(X, i, j);
    manifold::nearest(row, k + 1, order);
    const std::size_t* nb = order.data() + 1;
    auto d2 = [&](std::size_t a, std::size_t b) {
        const double d = a == i ? row[b] : manifold::sample_distance(X, a, b);
        return d * d;
    };
    std::vector<double> C(k * k);
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = 0; b < k; ++b) C[a * k + b] = (d2(i, nb[a]) + d2(i, nb[b]) - d2(nb[a], nb[b])) * 0.5;
    double trace = 0.0;
    for (std::size_t a = 0; a < k; ++a) trace += C[a * k + a];
    // Every diagonal element is regularised: with fewer features than neighbours C is
    // singular, and the weights would otherwise grow without bound.
    const double reg = 0.001 * trace;
    for (std::size_t a = 0; a < k; ++a) C[a * k + a] += reg;
    const std::vector<double> w = solve_ones(std::move(C), k);
    Weights weights;
    for (std::size_t a = 0; a < k; ++a) weights.emplace_back(nb[a], w[a]);
    std::sort(weights.begin(), weights.end());
    double sum = 0.0;
    for (auto [j, x] : weights) sum += x;
    if (sum > 0)
        for (auto& [j, x] : weights) x /= sum;
    return weights;
}

using Sparse = Eigen::SparseMatrix<double>;

// (I - W)^T (I - W); a weight a sample gives itself adds to the diagonal of I - W.
Sparse reconstruction_error_matrix(const std::vector<Weights>& W) {
    const auto n = Eigen::Index(W.size());
    std::vector<Eigen::Triplet<double>> entries;
    for (Eigen::Index i = 0; i < n; ++i) {
        entries.emplace_back(i, i, 1.0);
        for (auto [j, x] : W[std::size_t(i)]) entries.emplace_back(i, Eigen::Index(j), -x);
    }
    Sparse A(n, n);
    A.setFromTriplets(entries.begin(), entries.end());
    return Sparse(A.transpose()) * A;
}

// The eigenvectors of the b smallest eigenvalues of M, ascending, by shift-invert:
// the leading pairs of (M + s I)^-1 through a sparse LDLT factor. M is positive
// semi-definite with a null vector, so the small shift s keeps the factor regular;
// the pairs are judged by their residual on M itself, whose accuracy does not
// suffer from the shift.
Result<Eigen::MatrixXd> smallest_eigenvectors(const Sparse& M, Eigen::Index b) {
    const Eigen::Index n = M.rows();
    const double scale = std::max(M.diagonal().maxCoeff(), 1e-300);
    Sparse shifted = M;
    shifted.diagonal().array() += 1e-9 * scale;
    const Eigen::SimplicialLDLT<Sparse> factor(shifted);
    if (factor.info() != Eigen::Success) return fail("LocallyLinearEmbedding could not factor its matrix");
    auto apply = [&](const Eigen::MatrixXd& X, Eigen::MatrixXd& AX) {
        parallel_for_each(0, std::size_t(X.cols()),
                          [&](std::size_t c) { AX.col(Eigen::Index(c)) = factor.solve(X.col(Eigen::Index(c))); });
    };
    auto residual = [&](const Eigen::MatrixXd& Y, const Eigen::MatrixXd&, const Eigen::VectorXd&) {
        const Eigen::MatrixXd MY = M * Y;
        const Eigen::VectorXd mu = Y.cwiseProduct(MY).colwise().sum().transpose();
        return (MY - Y * mu.asDiagonal()).colwise().norm().maxCoeff() / scale;
    };
    // A fixed start, so that an embedding depends on its input alone.
    SeededRng rng = SeededRng::from_seed(0);
    Eigen::MatrixXd start(n, b);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index c = 0; c < b; ++c) start(i, c) = rng.unit_f64() - 0.5;
    return leading_eigenpairs(apply, std::move(start), residual, 1e-12, rng).vectors;
}

template <class Gen>
Result<std::vector<double>> embedding(const LocallyLinearEmbedding& model, MatrixView<double> X, Gen&) {
    const std::size_t n = X.rows, d = model.n_components;
    if (n == 0) return std::vector<double>{};
    if (n == 1) return fail("LocallyLinearEmbedding needs at least 2 samples");
    if (model.n_neighbors == 0) return fail("n_neighbors must be at least 1");
    if (d >= n) return fail(format("n_components={} must be less than n_samples={}", d, n));
    if (d == 0) return std::vector<double>{};
    // Allocated first, so that an embedding no memory holds fails before any work.
    std::vector<double> coordinates(Array2<double>::allocatable_count({n, d}));
    const std::size_t k = std::min(n - 1, model.n_neighbors);
    std::vector<Weights> W(n);
    parallel_for(0, n, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> row;
        std::vector<std::size_t> order;
        for (std::size_t i = lo; i < hi; ++i) W[i] = reconstruction_weights(X, i, k, row, order);
    });
    Result<Eigen::MatrixXd> vectors = smallest_eigenvectors(reconstruction_error_matrix(W), Eigen::Index(d + 1));
    if (!vectors) return std::move(vectors).error();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < d; ++c) coordinates[i * d + c] = (*vectors)(Eigen::Index(i), Eigen::Index(c + 1));
    return manifold::finite_embedding(std::move(coordinates));
}

}  // namespace

VM_MANIFOLD_FIT_TRANSFORM(LocallyLinearEmbedding, embedding);

}  // namespace velmoran
