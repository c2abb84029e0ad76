#include "core/cluster/spectral_clustering.hpp"

#include <cmath>

#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/cluster/kmeans.hpp"

namespace velmoran {

using spectral::gram_schmidt;

namespace {

constexpr std::uint64_t kDefaultSeed = 42;
constexpr std::size_t kMaxPasses = 100;
constexpr double kSettled = 1e-8;
constexpr double kTiny = 1e-15;

// M = 2I - L with L = I - D^-1/2 W D^-1/2, row-major n x n, computed in that
// order element by element. Each row of the affinity is filled by one task,
// which also writes the mirrored elements below the diagonal.
std::vector<double> shifted_operator(MatrixView<double> X, double gamma) {
    const std::size_t n = X.rows, d = X.cols;
    std::vector<double> M(Array2<double>::allocatable_count({n, n}));
    parallel_for_each(0, n, [&](std::size_t i) {
        const double* xi = X.data + i * d;
        for (std::size_t j = i; j < n; ++j) {
            const double* xj = X.data + j * d;
            double d2 = -0.0;
            for (std::size_t c = 0; c < d; ++c) {
                const double diff = xi[c] - xj[c];
                d2 += diff * diff;
            }
            M[i * n + j] = M[j * n + i] = std::exp(d2 * (-gamma));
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

// M·Q for row-major M (n x n) and Q (n x k); every element sums over j in index order.
Array2<double> times(const std::vector<double>& M, const Array2<double>& Q) {
    const std::size_t n = Q.shape[0], k = Q.shape[1];
    Array2<double> P({n, k}, 0.0);
    parallel_for_each(0, n, [&](std::size_t i) {
        const double* m = M.data() + i * n;
        double* out = P.data.data() + i * k;
        for (std::size_t j = 0; j < n; ++j) {
            const double mij = m[j];
            const double* q = Q.data.data() + j * k;
            for (std::size_t e = 0; e < k; ++e) out[e] += mij * q[e];
        }
    });
    return P;
}

// Block power iteration from Q (orthonormalised), at most kMaxPasses passes,
// until no eigenvalue estimate q·(M q) moves by 1e-8 or more. The product M Q'
// that gives the estimates is also the next pass's M Q.
Array2<double> leading_basis(const std::vector<double>& M, Array2<double> Q) {
    const std::size_t n = Q.shape[0], k = Q.shape[1];
    std::vector<double> lambda(k, 0.0);
    Array2<double> product = times(M, Q);
    for (std::size_t pass = 0; pass < kMaxPasses; ++pass) {
        Q = std::move(product);
        gram_schmidt(Q);
        product = times(M, Q);
        double largest = 0.0;
        for (std::size_t e = 0; e < k; ++e) {
            double estimate = 0.0;
            for (std::size_t i = 0; i < n; ++i) estimate += Q.data[i * k + e] * product.data[i * k + e];
            const double diff = std::fabs(estimate - lambda[e]);
            if (diff > largest) largest = diff;  // a NaN difference is ignored
            lambda[e] = estimate;
        }
        if (largest < kSettled) break;
    }
    return Q;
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
    // The row-major copy, the n x n operator, and the basis and its product.
    const std::size_t n_rows = X_in.rows;
    require_memory({row_major_copy_bytes(X_in), bytes_for<double>(n_rows, n_rows),
                    bytes_for<double>(n_rows, 2 * std::min(n_clusters, n_rows))});
    if (!all_finite(X_in)) return fail("Input contains NaN or infinity values");
    if (X_in.rows == 0) return fail("Input is empty");
    const std::size_t n = X_in.rows, k = n_clusters;
    if (n < k) return fail(format("n_samples={} is less than n_clusters={}", n, k));
    std::vector<double> storage;
    const std::vector<double> M = shifted_operator(row_major_view(X_in, storage), gamma);

    SeededRng rng = SeededRng::from_seed(random_state.value_or(kDefaultSeed));
    Array2<double> Q({n, k}, 0.0);
    for (double& v : Q.data) v = rng.unit_f64() - 0.5;
    gram_schmidt(Q);
    if (k > 0) Q = leading_basis(M, std::move(Q));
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
