/*
 * Labels rows by their nearest centre, one parallel task per row. predict_nearest checks in turn
 * that centres exist, that the widths match and that X is finite, and only then labels.
 */
#include "core/cluster/nearest_centre.hpp"

#include "core/base/parallel.hpp"
#include "core/base/validate.hpp"

namespace velmoran {

// labels is sized before the tasks start, so each task writes only its own slot.
std::vector<std::int64_t> nearest_centre_labels(MatrixView<double> X, const Array2<double>& centres) {
    std::vector<std::int64_t> labels(X.rows);
    parallel_for_each(0, X.rows,
                      [&](std::size_t i) { labels[i] = static_cast<std::int64_t>(nearest_centre(X.row(i), centres)); });
    return labels;
}

Result<std::vector<std::int64_t>> predict_nearest(const std::optional<Array2<double>>& centres, MatrixView<double> X) {
    VM_TRY(check_fitted_as(centres.has_value(), "Model not fitted"));
    VM_TRY(check_feature_count(centres->shape[1], X.cols));
    // A row holding NaN is no nearer to any centre than to another.
    VM_TRY(check_finite_input(X));
    return nearest_centre_labels(X, *centres);
}

}  // namespace velmoran
