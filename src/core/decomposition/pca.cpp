/*
 * Fits and applies principal component analysis. `fit` takes the column means and checks that they
 * are finite. It then asks `principal_directions` for k directions, seeded from `random_state`,
 * and divides each variance by the covariance trace to get its ratio. The fitted fields are
 * assigned only after every check passes. `transform` and `inverse_transform` read those fields,
 * so `fit` must succeed first; they project or reconstruct rows block by block in parallel.
 */
#include "core/decomposition/pca.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/base/validate.hpp"
#include "core/decomposition/dense.hpp"
#include "core/decomposition/principal_directions.hpp"
#include "core/decomposition/projection.hpp"

namespace velmoran {

namespace {

const char* const kNotFinite = "Input contains NaN or infinity values";

}  // namespace

Status PCA::fit(MatrixView<double> X) {
    const std::size_t n = X.rows, p = X.cols, k = n_components;
    if (n == 0 || p == 0) return fail("Input array is empty");
    require_holdable(n, p);
    // A NaN or infinity makes its column's mean NaN or infinite, so finite means
    // spare the separate pass over X.
    Array1<double> new_mean = compute_mean(X);
    // X is scanned only when some mean is not finite. Finite data whose mean overflows passes here
    // and is caught by the check on the means below.
    if (!all_finite(view_of(new_mean)) && !all_finite(X)) return fail(kNotFinite);
    // A NaN in X is reported before a bad component count.
    if (k > p) return fail(format("n_components={} must be <= n_features={}", k, p));
    VM_TRY(check_fitted_finite(new_mean.data, "means"));

    SeededRng rng = SeededRng::from_seed(random_state.value_or(0));
    PrincipalDirections found = principal_directions(X, new_mean, k, rng);
    // In an overflowed covariance every direction would seem past the rank.
    if (!std::isfinite(found.trace)) return fitted_overflow("components");
    VM_TRY(check_fitted_finite(found.rows.data, "components"));
    std::vector<double> ratio(k, 0.0);
    // A zero trace, as when every row equals the mean, leaves every ratio at 0 rather than
    // dividing by zero. For variances 3 and 1 with trace 5, the ratios are 0.6 and 0.2.
    if (found.trace > 0.0)
        for (std::size_t e = 0; e < k; ++e) ratio[e] = found.variances[e] / found.trace;

    // Assigning only after all the failures above is what leaves a failed fit's earlier state in
    // place.
    components = std::move(found.rows);
    explained_variance = make_vector(std::move(found.variances));
    explained_variance_ratio = make_vector(std::move(ratio));
    mean = std::move(new_mean);
    return {};
}

Result<UnfilledMatrix> PCA::transform(MatrixView<double> X) const {
    VM_TRY(check_fitted(components.has_value(), "PCA"));
    const std::size_t k = components->shape[0];
    require_memory({bytes_for<double>(X.rows, k)});
    const std::size_t p = mean->size();
    // Non-finite input is reported ahead of a column mismatch.
    if (X.cols != p) {
        if (!all_finite(X)) return fail(kNotFinite);
        return feature_mismatch(p, X.cols);
    }
    // The products test the values as they read them, each block of rows apart,
    // and write every element of the result.
    UnfilledMatrix out(X.rows, k);
    // There is one flag per block of rows, so each task writes only its own slot. With 1000 rows
    // and a block of 256 there would be 4 flags. The flags are `char` rather than `bool` because
    // `vector<bool>` packs bits, and concurrent writes to neighbouring flags would share bytes.
    std::vector<char> finite((X.rows + dense::kRowBlock - 1) / dense::kRowBlock);
    dense::for_row_blocks(X.rows, [&](Eigen::Index first, Eigen::Index count) {
        finite[std::size_t(first) / dense::kRowBlock] =
            project_rows(X, first, count, *components, mean->data.data(), out.row(std::size_t(first)));
    });
    // A single non-finite block fails the whole call, and the filled output is dropped.
    if (std::find(finite.begin(), finite.end(), 0) != finite.end()) return fail(kNotFinite);
    return out;
}

Result<UnfilledMatrix> PCA::inverse_transform(MatrixView<double> Z) const {
    VM_TRY(check_fitted(components.has_value(), "PCA"));
    const std::size_t p = mean->size();
    require_memory({bytes_for<double>(Z.rows, p)});
    if (!all_finite(Z)) return fail(kNotFinite);
    if (Z.cols != n_components) return fail(format("Expected {} components, got {}", n_components, Z.cols));
    UnfilledMatrix out(Z.rows, p);  // every element written by the products
    dense::for_row_blocks(Z.rows, [&](Eigen::Index first, Eigen::Index count) {
        reconstruct_rows(Z, first, count, *components, mean->data.data(), out.row(std::size_t(first)));
    });
    return out;
}

Result<UnfilledMatrix> PCA::fit_transform(MatrixView<double> X) {
    // A failed fit returns its status without projecting.
    VM_TRY(fit(X));
    return transform(X);
}

}  // namespace velmoran
