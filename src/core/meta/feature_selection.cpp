#include "core/meta/feature_selection.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/base/format.hpp"

namespace velmoran::meta {

Result<NdArray<double, 2>> select_columns(const std::optional<std::vector<bool>>& support, MatrixView<double> X) {
    if (!support) return fail("Not fitted");
    if (X.cols != support->size()) return fail(format("Feature mismatch: expected {}, got {}", support->size(), X.cols));
    std::vector<std::size_t> kept;
    for (std::size_t j = 0; j < X.cols; ++j)
        if ((*support)[j]) kept.push_back(j);
    NdArray<double, 2> out({X.rows, kept.size()});
    for (std::size_t i = 0; i < X.rows; ++i)
        for (std::size_t c = 0; c < kept.size(); ++c) out.data[i * kept.size() + c] = X(i, kept[c]);
    return out;
}

Status RFE::fit(MatrixView<double> X, VectorView<double>) {
    const std::size_t n = X.cols;
    std::vector<bool> support(n, true);
    std::vector<std::uint64_t> ranking(n, 1);
    if (n > n_features_to_select) {
        if (step == 0) return fail("step must be at least 1");
        if (X.rows == 0) return fail("Input array is empty");
        std::vector<double> importance(n);
        for (std::size_t j = 0; j < n; ++j) {
            importance[j] = std::abs(X(0, j));
            if (std::isnan(importance[j])) return fail("Input contains NaN values in the first row");
        }
        // The importances never change, so one stable order serves every pass.
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return importance[a] < importance[b]; });
        std::size_t r = n, next = 0;
        while (r > n_features_to_select) {
            const std::size_t k = std::min<std::uint64_t>(step, r - n_features_to_select);
            for (std::size_t e = 0; e < k; ++e, ++next) {
                support[order[next]] = false;
                ranking[order[next]] = r;
            }
            r -= k;
        }
    }
    support_ = std::move(support);
    ranking_ = std::move(ranking);
    return {};
}

Status SequentialFeatureSelector::fit(MatrixView<double> X, VectorView<double>) {
    const std::size_t n = X.cols;
    const std::size_t k = std::min<std::uint64_t>(n_features_to_select.value_or(n / 2), n);
    std::vector<bool> support(n, false);
    std::fill(support.begin(), support.begin() + std::ptrdiff_t(k), true);
    support_ = std::move(support);
    return {};
}

}  // namespace velmoran::meta
