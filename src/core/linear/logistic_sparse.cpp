// The compressed-sparse-row operations of logistic regression, serial on the
// calling thread.
#include <algorithm>
#include <cmath>

#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/validate.hpp"
#include "core/linear/logistic.hpp"
#include "core/linear/logistic_model.hpp"

namespace velmoran {
namespace {

using namespace logistic;

Status check_sparse_prediction(const LogisticRegression& model, const CsrMatrix& X) {
    VM_TRY(check_fitted(model.coef_.has_value()));
    const std::size_t d = model.coef_->shape[1];
    VM_TRY(check_feature_count(d, X.cols));
    VM_TRY(check_fitted_state(model));
    // The stored values are taken as they are, as at fit: no column means stand in for NaN.
    return check_finite_input(X.data);
}

// Each row's raw scores over its stored entries, handed to emit(row, scores).
// Rows go in blocks whose entries stay in cache while every class scores them.
template <class Emit>
void score_sparse_rows(const LogisticRegression& model, const CsrMatrix& X, Emit&& emit) {
    constexpr std::size_t kBlockRows = 256;
    const std::size_t K = model.coef_->shape[0], d = model.coef_->shape[1];
    std::vector<double> block_scores(K * kBlockRows), scores(K);
    for (std::size_t first = 0; first < X.rows; first += kBlockRows) {
        const std::size_t count = std::min(kBlockRows, X.rows - first);
        for (std::size_t k = 0; k < K; ++k)
            row_dots(X, first, std::span<const double>(model.coef_->data.data() + k * d, d), model.intercept_->data[k],
                     std::span<double>(block_scores.data() + k * kBlockRows, count));
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t k = 0; k < K; ++k) scores[k] = block_scores[k * kBlockRows + i];
            emit(first + i, std::span<const double>(scores));
        }
    }
}

// Each column's mean over all rows, the absent entries counting as 0: the stored
// values are summed in row order and divided by the row count.
std::vector<double> column_means(const CsrMatrix& X) {
    std::vector<double> means(X.cols, 0.0);
    for (std::size_t i = 0; i < X.rows; ++i) {
        const CsrMatrix::Row row = X.row(i);
        for (std::size_t k = 0; k < row.size(); ++k) means[row.indices[k]] += row.values[k];
    }
    for (double& mean : means) mean /= double(X.rows);
    return means;
}

}  // namespace

Status LogisticRegression::fit_sparse(const CsrMatrix& X, VectorView<double> y) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    VM_TRY(check_sample_count(X.rows, y.size));
    // The stored values are not imputed: NaN and infinity would pass into the weights.
    VM_TRY(check_finite_input(X.data));
    if (!all_finite(y)) return fail("Input contains NaN or infinity values");
    if (penalty != "l2") return fail(format("Unsupported penalty '{}'.", penalty));
    require_memory({bytes_for<double>(X.cols)});  // the means
    std::vector<double> means = column_means(X);
    const LogisticSolverSettings settings = solver_settings(*this);
    VM_TRY(
        fit_classes(*this, y, X.cols, [&](const std::vector<double>& t) { return fit_binary_sparse(settings, X, t); }));
    // An earlier dense fit's values, of another width perhaps, must not outlive it.
    impute_values = std::move(means);
    return {};
}

Result<Array1<double>> LogisticRegression::predict_sparse(const CsrMatrix& X) const {
    VM_TRY(check_sparse_prediction(*this, X));
    VM_TRY(check_has_classes(*this, X.rows));
    Array1<double> labels({X.rows}, 0.0);
    score_sparse_rows(
        *this, X, [&](std::size_t i, std::span<const double> scores) { labels.data[i] = label_of(scores, *classes_); });
    return labels;
}

Result<Array2<double>> LogisticRegression::predict_proba_sparse(const CsrMatrix& X) const {
    VM_TRY(check_sparse_prediction(*this, X));
    const std::size_t K = classes_->size();
    Array2<double> proba({X.rows, K}, 0.0);
    score_sparse_rows(*this, X, [&](std::size_t i, std::span<const double> scores) {
        probabilities_of(scores, K, false, std::span<double>(proba.data.data() + i * K, K));
    });
    return proba;
}

}  // namespace velmoran
