/*
 * Implements the shared embedding helpers. Distances come from one summation routine, so a single
 * lookup and the full matrix agree exactly. Neighbour order is a partial sort with an index
 * tie-break. `samples` converts the input to row-major before checking that it is finite, and
 * `finite_embedding` applies the same check to the output.
 */
#include "core/manifold/shared.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/base/array.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"

namespace velmoran::manifold {

double sample_distance(MatrixView<double> X, std::size_t a, std::size_t b) {
    if (X.cols == 0) return 0.0;  // a row without columns has no first value to point at
    const double* x = &X(a, 0);
    const double* y = &X(b, 0);
    double s = 0.0;
    for (std::size_t f = 0; f < X.cols; ++f) s += (x[f] - y[f]) * (x[f] - y[f]);
    return std::sqrt(s);
}

Array2<double> pairwise_distances(MatrixView<double> X) {
    const std::size_t n = X.rows;
    Array2<double> D({n, n}, 0.0);
    double* d = D.data.data();
    // Upper triangle by rows on the pool, then the mirror: every write stays in its row.
    parallel_for_each(0, n, [&](std::size_t i) {
        // Starting at j = i + 1 leaves the diagonal at the 0.0 the array was filled with, and
        // computes each pair once.
        for (std::size_t j = i + 1; j < n; ++j) d[i * n + j] = sample_distance(X, i, j);
    });
    parallel_for_each(0, n, [&](std::size_t i) {
        // This pass reads only upper-triangle entries, so it must run after the first pass has
        // finished.
        for (std::size_t j = 0; j < i; ++j) d[i * n + j] = d[j * n + i];
    });
    return D;
}

void nearest(std::span<const double> row, std::size_t count, std::vector<std::size_t>& order) {
    order.resize(row.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Clamping keeps partial_sort's middle inside the range when fewer entries exist than were
    // asked for.
    count = std::min(count, row.size());
    // For example, row {2, 1, 1} with count 2 gives order {1, 2}: the tie at 1 goes to the lower
    // index.
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(count), order.end(),
                      [&](std::size_t a, std::size_t b) { return row[a] < row[b] || (row[a] == row[b] && a < b); });
    order.resize(count);
}

Result<MatrixView<double>> samples(MatrixView<double> X, std::vector<double>& storage) {
    // An X holding no values is contiguous in either order, as NumPy flags it.
    if (X.size() != 0 && !X.c_contiguous() && !X.f_contiguous()) return fail("X is not contiguous");
    // The view may point into `storage`, so the caller's `storage` must outlive every use of the
    // returned view.
    const MatrixView<double> rows = row_major_view(X, storage);
    VM_TRY(check_finite_input(rows));
    return rows;
}

Result<std::vector<double>> finite_embedding(std::vector<double> Y) {
    VM_TRY(check_fitted_finite(Y, "embedding coordinates"));
    return Y;
}

template <class Gen>
std::vector<double> random_start(std::size_t n, std::size_t columns, double scale, Gen& rng) {
    std::vector<double> Y(Array2<double>::allocatable_count({n, columns}));
    for (double& y : Y) y = rng.unit_f64() * scale;
    return Y;
}

template std::vector<double> random_start(std::size_t, std::size_t, double, SeededRng&);
template std::vector<double> random_start(std::size_t, std::size_t, double, ThreadRng&);

}  // namespace velmoran::manifold
