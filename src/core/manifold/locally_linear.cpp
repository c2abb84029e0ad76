// LocallyLinearEmbedding: each sample as an affine combination of its nearest
// neighbours, the weights assembled into M = I - W + diag(row sums of W), and the
// eigenvectors of M largest in magnitude as coordinates.
#include <algorithm>
#include <cmath>
#include <utility>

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
// to 1 when their sum is positive.
Weights reconstruction_weights(const Array2<double>& D, std::size_t i, std::size_t k) {
    const std::size_t n = D.shape[0];
    auto d2 = [&](std::size_t a, std::size_t b) { return D.data[a * n + b] * D.data[a * n + b]; };
    std::vector<std::size_t> order;
    manifold::nearest(std::span<const double>(D.data.data() + i * n, n), k + 1, order);
    const std::size_t* nb = order.data() + 1;
    std::vector<double> C(k * k);
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = 0; b < k; ++b)
            C[a * k + b] = (d2(i, nb[a]) + d2(i, nb[b]) - d2(nb[a], nb[b])) * 0.5;
    double trace = 0.0;
    for (std::size_t a = 0; a < k; ++a) trace += C[a * k + a];
    // Only the first diagonal element is regularised.
    C[0] += 0.001 * trace;
    const std::vector<double> w = solve_ones(std::move(C), k);
    Weights row;
    for (std::size_t a = 0; a < k; ++a) row.emplace_back(nb[a], w[a]);
    std::sort(row.begin(), row.end());
    double sum = 0.0;
    for (auto [j, x] : row) sum += x;
    if (sum > 0)
        for (auto& [j, x] : row) x /= sum;
    return row;
}

}  // namespace

template <class Gen>
Result<std::vector<double>> LocallyLinearEmbedding::fit_transform(std::span<const double> data, std::size_t rows,
                                                                  std::size_t cols, Gen& rng) const {
    auto X = manifold::finite_samples(data, rows, cols);
    if (!X) return std::move(X).error();
    const std::size_t n = rows;
    if (n == 0) return std::vector<double>{};
    if (n == 1) return fail("LocallyLinearEmbedding needs at least 2 samples");
    if (n_neighbors == 0) return fail("n_neighbors must be at least 1");
    const std::size_t k = std::min(n - 1, n_neighbors);
    std::vector<Weights> W(n);
    {
        const Array2<double> D = manifold::pairwise_distances(*X);
        parallel_for_each(0, n, [&](std::size_t i) { W[i] = reconstruction_weights(D, i, k); });
    }
    // M = I - W + diag(row sums of W), one dense row at a time.
    auto row_of_M = [&](std::size_t i, double* row) -> const double* {
        std::fill(row, row + n, 0.0);
        row[i] = 1.0;
        double sum = 0.0;
        for (auto [j, x] : W[i]) {
            row[j] -= x;
            sum += x;
        }
        row[i] += sum;
        return row;
    };
    return manifold::finite_embedding(
        std::move(manifold::power_eigen(n, row_of_M, std::min(n, n_components), rng).vectors.data));
}

VM_MANIFOLD_FIT_TRANSFORM(LocallyLinearEmbedding);

}  // namespace velmoran
