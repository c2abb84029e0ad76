#include "core/cluster/spectral_clustering.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <optional>

#include "core/base/blocked_cholesky.hpp"
#include "core/base/format.hpp"
#include "core/base/leading_eigen.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/base/validate.hpp"
#include "core/cluster/kmeans.hpp"
#include "core/cluster/pair_distances.hpp"

namespace velmoran {

using spectral::gram_schmidt;

namespace {

constexpr std::uint64_t kDefaultSeed = 42;
constexpr double kResidual = 1e-10;
constexpr double kTiny = 1e-15;

// M = 2I - L with L = I - D^-1/2 W D^-1/2, row-major n x n, computed in that
// order element by element. The affinity of each pair of rows is written to both
// of its places from the pair's squared distance.
std::vector<double> shifted_operator(MatrixView<double> X, double gamma) {
    const std::size_t n = X.rows;
    std::vector<double> M(Array2<double>::allocatable_count({n, n}));
    const RowPanels W = distance_panels(X);
    for_each_distance_tile(W, [&](std::size_t p, std::size_t q, const double* tile) {
        for (std::size_t r = 0; r < W.rows_in(p); ++r)
            for (std::size_t l = 0; l < W.rows_in(q); ++l) {
                const std::size_t i = p * kDistanceTile + r, j = q * kDistanceTile + l;
                M[i * n + j] = M[j * n + i] = std::exp(tile[r * kDistanceTile + l] * (-gamma));
            }
    });
    std::vector<double> dinv(n);
    parallel_for_each(0, n, [&](std::size_t i) {
        double degree = 0.0;
        for (std::size_t j = 0; j < n; ++j) degree += M[i * n + j];
        dinv[i] = degree > kTiny ? 1.0 / std::sqrt(degree) : 0.0;
    });
    parallel_for_each(0, n, [&](std::size_t i) {
        double* row = M.data() + i * n;
        for (std::size_t j = 0; j < n; ++j) {
            const double identity = i == j ? 1.0 : 0.0;
            const double laplacian = identity - ((dinv[i] * row[j]) * dinv[j]);
            row[j] = (2.0 * identity) - laplacian;
        }
    });
    return M;
}

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Eigenvalues of M that crowd just below its top one, 2 (a wide kernel on clustered
// data puts many there: digits at gamma=0.01 have ten within 7e-4), leave M's Krylov
// basis growing towards the whole space, n^3 and more. Past this many columns it
// gives up: the eigenvalues 1 / (kShift - lambda) of (kShift I - M)^-1, kShift just
// above 2, spread the crowded ones apart and bring the rest towards 0. The limit
// keeps M's basis cheaper than that inverse's factor.
std::size_t krylov_width_limit(std::size_t n) { return std::max<std::size_t>(n / 12, 128); }
constexpr double kShift = 2.0 + 1e-8;

// C·X, C symmetric, from its strict upper triangle and its diagonal, in blocks of
// 256 rows on the pool (the lower triangle holds C's Cholesky factor).
void symmetric_product(const Eigen::Ref<const Eigen::MatrixXd>& c, const Eigen::VectorXd& diagonal,
                       const Eigen::MatrixXd& X, Eigen::MatrixXd& CX) {
    const Eigen::Index n = c.rows();
    constexpr Eigen::Index block = 256;
    parallel_for_each(0, std::size_t((n + block - 1) / block), [&](std::size_t b) {
        const Eigen::Index a = Eigen::Index(b) * block, w = std::min(block, n - a), rest = n - a - w;
        const auto square = c.block(a, a, w, w);
        auto out = CX.middleRows(a, w);
        out.noalias() = diagonal.segment(a, w).asDiagonal() * X.middleRows(a, w);
        out.noalias() += square.triangularView<Eigen::StrictlyUpper>() * X.middleRows(a, w);
        out.noalias() += square.triangularView<Eigen::StrictlyUpper>().transpose() * X.middleRows(a, w);
        out.noalias() += c.block(0, a, a, w).transpose() * X.topRows(a);
        out.noalias() += c.block(a, a + w, w, rest) * X.bottomRows(rest);
    });
}

// The leading eigenvectors of M as those of (kShift I - M)^-1, from the start
// block; C = kShift I - M and its Cholesky factor take M's place. Empty when C does
// not factorise (values that are not finite).
std::optional<Eigen::MatrixXd> shift_inverted_basis(std::vector<double>& M, Eigen::MatrixXd start, SeededRng& rng) {
    const auto n = Eigen::Index(start.rows());
    Eigen::Map<Eigen::MatrixXd> c(M.data(), n, n);  // symmetric: either layout reads it
    c = -c;
    c.diagonal().array() += kShift;
    const Eigen::VectorXd diagonal = c.diagonal();
    if (!cholesky_in_place(c)) return std::nullopt;
    const auto L = c.triangularView<Eigen::Lower>();
    auto apply = [&](const Eigen::MatrixXd& X, Eigen::MatrixXd& AX) {
        AX = X;
        L.solveInPlace(AX);
        L.transpose().solveInPlace(AX);
    };
    // M's own measure, its eigenvalue lambda = kShift - 1/t standing for the Ritz value t:
    // M y - lambda y = y/t - C y.
    auto residual = [&](const Eigen::MatrixXd& Y, const Eigen::MatrixXd&, const Eigen::VectorXd& theta) {
        Eigen::MatrixXd CY(Y.rows(), Y.cols());
        symmetric_product(c, diagonal, Y, CY);
        const double scale = (kShift - theta.array().inverse()).abs().maxCoeff();
        return (Y * theta.cwiseInverse().asDiagonal() - CY).colwise().norm().maxCoeff() / scale;
    };
    return leading_eigenpairs(apply, std::move(start), residual, kResidual, rng).vectors;
}

// The k leading eigenvectors of M, from the start block Q, as an n x k row-major
// block. M·X goes to the pool in blocks of 256 rows, so each element is computed
// the same way whatever the pool's size.
Array2<double> leading_basis(std::vector<double>& M, const Array2<double>& Q, SeededRng& rng) {
    const std::size_t n = Q.shape[0], k = Q.shape[1];
    const Eigen::Map<const RowMatrix> m(M.data(), Eigen::Index(n), Eigen::Index(n));
    auto apply = [&](const Eigen::MatrixXd& X, Eigen::MatrixXd& AX) {
        constexpr std::size_t block = 256;
        parallel_for_each(0, (n + block - 1) / block, [&](std::size_t b) {
            const auto first = Eigen::Index(b * block), count = Eigen::Index(std::min(block, n - b * block));
            AX.middleRows(first, count).noalias() = m.middleRows(first, count) * X;
        });
    };
    // Largest distance of a Ritz pair from an eigenpair, relative to M's norm.
    auto residual = [](const Eigen::MatrixXd& Y, const Eigen::MatrixXd& AY, const Eigen::VectorXd& theta) {
        const double scale = theta.cwiseAbs().maxCoeff();
        return (AY - Y * theta.asDiagonal()).colwise().norm().maxCoeff() / scale;
    };
    const Eigen::Map<const RowMatrix> start(Q.data.data(), Eigen::Index(n), Eigen::Index(k));
    RitzPairs pairs = leading_eigenpairs(apply, start, residual, kResidual, rng, Eigen::Index(krylov_width_limit(n)));
    if (pairs.truncated) {
        std::optional<Eigen::MatrixXd> inverted = shift_inverted_basis(M, pairs.vectors, rng);
        if (inverted) pairs.vectors = std::move(*inverted);
    }
    Array2<double> basis({n, k}, 0.0);
    Eigen::Map<RowMatrix>(basis.data.data(), Eigen::Index(n), Eigen::Index(k)) = pairs.vectors;
    return basis;
}

void normalise_rows(Array2<double>& Q) {
    const std::size_t k = Q.shape[1];
    for (std::size_t i = 0; i < Q.shape[0]; ++i) {
        double* row = Q.data.data() + i * k;
        double squares = 0.0;
        for (std::size_t e = 0; e < k; ++e) squares += row[e] * row[e];
        const double norm = std::sqrt(squares);
        if (norm > kTiny)
            for (std::size_t e = 0; e < k; ++e) row[e] /= norm;
    }
}

}  // namespace

void spectral::gram_schmidt(Array2<double>& Q) {
    const std::size_t n = Q.shape[0], k = Q.shape[1];
    double* q = Q.data.data();
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            double dot = 0.0;
            for (std::size_t r = 0; r < n; ++r) dot += q[r * k + i] * q[r * k + j];
            for (std::size_t r = 0; r < n; ++r) q[r * k + i] = q[r * k + i] - dot * q[r * k + j];
        }
        double squares = 0.0;
        for (std::size_t r = 0; r < n; ++r) squares += q[r * k + i] * q[r * k + i];
        const double norm = std::sqrt(squares);
        if (norm > kTiny)
            for (std::size_t r = 0; r < n; ++r) q[r * k + i] /= norm;
    }
}

Status SpectralClustering::fit(MatrixView<double> X_in) {
    // The rows' panels, the n x n operator, and the basis and its product.
    const std::size_t n_rows = X_in.rows;
    require_memory({bytes_for<double>(n_rows, X_in.cols), bytes_for<double>(n_rows, n_rows),
                    bytes_for<double>(n_rows, 2 * std::min(n_clusters, n_rows))});
    if (!all_finite(X_in)) return fail("Input contains NaN or infinity values");
    if (X_in.rows == 0) return fail("Input is empty");
    const std::size_t n = X_in.rows, k = n_clusters;
    if (n < k) return fail(format("n_samples={} is less than n_clusters={}", n, k));
    std::vector<double> M = shifted_operator(X_in, gamma);

    SeededRng rng = SeededRng::from_seed(random_state.value_or(kDefaultSeed));
    Array2<double> Q({n, k}, 0.0);
    for (double& v : Q.data) v = rng.unit_f64() - 0.5;
    gram_schmidt(Q);
    if (k > 0) Q = leading_basis(M, Q, rng);
    normalise_rows(Q);

    KMeans kmeans;
    kmeans.n_clusters = k;
    kmeans.max_iter = 300;
    kmeans.tol = 1e-4;
    kmeans.n_init = n_init;
    kmeans.random_state = random_state;
    Result<std::vector<std::uint64_t>> assigned = kmeans.fit_predict(view_of(Q));
    VM_TRY(assigned);
    labels = std::move(*assigned);
    return {};
}

Result<std::vector<std::uint64_t>> SpectralClustering::fit_predict(MatrixView<double> X) {
    VM_TRY(fit(X));
    return *labels;
}

}  // namespace velmoran
