#include "core/linear/linear_svc.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "core/base/csr.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"

namespace velmoran {
namespace {

constexpr double machine_epsilon = std::numeric_limits<double>::epsilon();

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// One descent step from the gradient (g_w, g_b); true when the step was smaller
// than tol, NaN step entries left out of the largest.
bool take_step(BinaryLinearModel& m, const std::vector<double>& g_w, double g_b, const SubgradientSettings& s) {
    double largest = 0.0;
    for (std::size_t k = 0; k < m.w.size(); ++k) {
        const double dw = s.step * g_w[k];
        m.w[k] -= dw;
        largest = std::max(largest, std::abs(dw));
    }
    const double db = s.step * g_b;
    m.b -= db;
    largest = std::max(largest, std::abs(db));
    return s.tol > largest;
}

// Starts the gradient at the penalty term: (1 / C)·w.
void penalty_gradient(const BinaryLinearModel& m, const SubgradientSettings& s, std::vector<double>& g_w) {
    const double lambda = 1.0 / s.C;
    for (std::size_t k = 0; k < m.w.size(); ++k) g_w[k] = lambda * m.w[k];
}

std::vector<double> sorted_classes(VectorView<double> y) {
    std::vector<double> classes = contiguous_copy(y);
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    return classes;
}

// The values of X that fit and predict take: finite ones. NaN would pass into
// every weight, as no column means stand in for it, and a NaN or infinite score
// would label its row the first class.
Status check_values(MatrixView<double> X) {
    require_holdable(X.rows, X.cols);
    if (any_infinite(X)) return fail("Input contains infinity values");
    return check_finite_input(X);
}

Status check_labels_finite(VectorView<double> y) {
    if (!all_finite(y)) return fail("Input contains NaN or infinity values");
    return {};
}

// A binary model whose weights or bias left the finite range: with C above
// step / 2 only inputs near the float64 limit overflow.
Status check_finite_model(const BinaryLinearModel& fitted) {
    const std::span<const double> bias(&fitted.b, 1);
    VM_TRY(check_fitted_finite(fitted.w, "coefficients"));
    return check_fitted_finite(bias, "coefficients");
}

// Fits one binary model per row of the new coef_ (one for two classes, one per
// class otherwise) and replaces the fitted state only when all are done.
template <class Fit>
Status fit_one_vs_rest(LinearSVC& model, VectorView<double> y, std::size_t width, bool exact_two_class, Fit&& fit) {
    std::vector<double> classes = sorted_classes(y);
    if (classes.size() < 2) return fail("LinearSVC requires at least 2 classes");
    const bool two = classes.size() == 2;
    const std::size_t models = two ? 1 : classes.size();
    Array2<double> coef({models, width});
    Array1<double> intercept({models});
    std::vector<double> labels(y.size);
    for (std::size_t m = 0; m < models; ++m) {
        const double positive = two ? classes[1] : classes[m];
        for (std::size_t i = 0; i < y.size; ++i) {
            const bool is_positive =
                two && exact_two_class ? y[i] == positive : std::abs(y[i] - positive) < machine_epsilon;
            labels[i] = is_positive ? 1.0 : -1.0;
        }
        BinaryLinearModel fitted = fit(labels);
        VM_TRY(check_finite_model(fitted));
        std::copy(fitted.w.begin(), fitted.w.end(), coef.data.begin() + std::ptrdiff_t(m * width));
        intercept.data[m] = fitted.b;
    }
    model.coef_ = std::move(coef);
    model.intercept_ = std::move(intercept);
    model.classes_ = std::move(classes);
    return {};
}

Status check_predict(const LinearSVC& model, std::size_t width) {
    VM_TRY(check_fitted(model.coef_.has_value()));
    return check_feature_count(model.coef_->shape[1], width);
}

// The class of each row from its scores: for one model, classes_[1] when the
// score is not negative; otherwise the first largest score, NaN never winning.
template <class Score>
Array1<double> predict_rows(const LinearSVC& model, std::size_t rows, Score&& score) {
    const auto& classes = *model.classes_;
    const std::size_t models = model.coef_->shape[0];
    Array1<double> out({rows});
    for (std::size_t i = 0; i < rows; ++i) {
        if (models == 1) {
            out.data[i] = score(i, 0) >= 0.0 ? classes[1] : classes[0];
            continue;
        }
        double best = -std::numeric_limits<double>::infinity();
        std::size_t best_class = 0;
        for (std::size_t m = 0; m < models; ++m) {
            const double s = score(i, m);
            if (s > best) {
                best = s;
                best_class = m;
            }
        }
        out.data[i] = classes[best_class];
    }
    return out;
}

}  // namespace

BinaryLinearModel fit_binary(MatrixView<double> X, const std::vector<double>& labels, const SubgradientSettings& s) {
    const std::size_t n = X.rows, d = X.cols;
    std::vector<double> storage;
    const double* rows = row_major_view(X, storage).data;
    const Eigen::Map<const RowMatrix> X_rows(rows, Eigen::Index(n), Eigen::Index(d));
    BinaryLinearModel m{std::vector<double>(d, 0.0), 0.0};
    const double count = static_cast<double>(n);
    for (std::size_t iter = 0; iter < s.max_iter; ++iter) {
        const Eigen::Map<const Eigen::VectorXd> w(m.w.data(), Eigen::Index(d));
        std::vector<double> g_w(d);
        penalty_gradient(m, s, g_w);
        double g_b = 0.0;
        const Eigen::VectorXd scores = X_rows * w;
        for (std::size_t j = 0; j < n; ++j) {
            if (!(labels[j] * (scores[Eigen::Index(j)] + m.b) < 1.0)) continue;
            const double factor = -labels[j] / count;
            const double* row = rows + j * d;
            for (std::size_t k = 0; k < d; ++k) g_w[k] += factor * row[k];
            g_b += factor;
        }
        if (take_step(m, g_w, g_b, s)) break;
    }
    return m;
}

BinaryLinearModel fit_binary_sparse(const CsrMatrix& X, const std::vector<double>& labels,
                                    const SubgradientSettings& s) {
    const std::size_t n = X.rows, d = X.cols;
    BinaryLinearModel m{std::vector<double>(d, 0.0), 0.0};
    const double count = static_cast<double>(n);
    for (std::size_t iter = 0; iter < s.max_iter; ++iter) {
        std::vector<double> scores(n);
        for (std::size_t j = 0; j < n; ++j) {
            const auto row = X.row(j);
            double score = m.b;
            for (std::size_t k = 0; k < row.size(); ++k) score += row.values[k] * m.w[row.indices[k]];
            scores[j] = score;
        }
        std::vector<double> g_w(d);
        penalty_gradient(m, s, g_w);
        double g_b = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (!(labels[j] * scores[j] < 1.0)) continue;
            const double factor = -labels[j] / count;
            const auto row = X.row(j);
            for (std::size_t k = 0; k < row.size(); ++k) g_w[row.indices[k]] += factor * row.values[k];
            g_b += factor;
        }
        if (take_step(m, g_w, g_b, s)) break;
    }
    return m;
}

Status LinearSVC::fit(MatrixView<double> X, VectorView<double> y) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    VM_TRY(check_sample_count(X.rows, y.size));
    // The row-major copy and a binary target per row.
    require_memory({row_major_copy_bytes(X), bytes_for<double>(X.rows, 1)});
    VM_TRY(check_values(X));
    VM_TRY(check_labels_finite(y));
    const auto s = settings();
    std::vector<double> storage;  // one row-major copy for every binary fit, when X is not row-major already
    const MatrixView<double> rows = row_major_view(X, storage);
    return fit_one_vs_rest(*this, y, X.cols, true,
                           [&](const std::vector<double>& labels) { return fit_binary(rows, labels, s); });
}

Status LinearSVC::fit_sparse(const CsrMatrix& X, VectorView<double> y) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    VM_TRY(check_sample_count(X.rows, y.size));
    VM_TRY(check_finite_input(X.data));
    VM_TRY(check_labels_finite(y));
    const auto s = settings();
    return fit_one_vs_rest(*this, y, X.cols, false,
                           [&](const std::vector<double>& labels) { return fit_binary_sparse(X, labels, s); });
}

Result<Array1<double>> LinearSVC::predict(MatrixView<double> X) const {
    VM_TRY(check_predict(*this, X.cols));
    VM_TRY(check_values(X));
    const auto& coef = *coef_;
    return predict_rows(*this, X.rows, [&](std::size_t i, std::size_t m) {
        double s = intercept_->data[m];
        const double* w = coef.data.data() + m * coef.shape[1];
        for (std::size_t k = 0; k < X.cols; ++k) s += X(i, k) * w[k];
        return s;
    });
}

Result<Array1<double>> LinearSVC::predict_sparse(const CsrMatrix& X) const {
    VM_TRY(check_predict(*this, X.cols));
    VM_TRY(check_finite_input(X.data));
    const auto& coef = *coef_;
    const std::size_t models = coef.shape[0], d = coef.shape[1];
    std::vector<double> scores(models * X.rows);
    for (std::size_t m = 0; m < models; ++m)
        row_dots(X, 0, std::span<const double>(coef.data.data() + m * d, d), intercept_->data[m],
                 std::span<double>(scores.data() + m * X.rows, X.rows));
    return predict_rows(*this, X.rows, [&](std::size_t i, std::size_t m) { return scores[m * X.rows + i]; });
}

}  // namespace velmoran
