#include "core/linear/least_squares.hpp"

#include <algorithm>
#include <atomic>
#include <span>

#include "core/base/fault.hpp"
#include "core/base/matrix_product.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/linear/cholesky.hpp"
#include "core/linear/collinear_least_squares.hpp"
#include "core/linear/dense_input.hpp"
#include "core/linear/row_scores.hpp"
#include "core/linear/wide_least_squares.hpp"

namespace velmoran {
namespace {

template <class Model>
Status store(Model& model, Result<LinearFit>&& fit) {
    if (!fit) return std::move(fit).error();
    model.coef_ = std::move(fit->coef);
    model.intercept_ = fit->intercept;
    model.impute_values = std::move(fit->impute_values);
    return {};
}

template <class Model>
Status predict_into(const Model& model, MatrixView<double> X, std::span<double> out) {
    return predict_linear_in_place(model.coef_, model.intercept_, model.impute_values, X, out);
}

template <class Model>
Result<Array1<double>> predict_new(const Model& model, MatrixView<double> X) {
    Array1<double> out({X.rows}, 0.0);
    VM_TRY(predict_into(model, X, out.data));
    return out;
}

// What the rows are shifted by before their products: the columns' means and y's.
struct RowShift {
    std::span<const double> columns;
    double y = 0.0;
};

// ZᵀZ for the rows Z[i] = [1, X[i], y[i]] (no 1 without an intercept): it holds the
// normal matrix G = XaᵀXa and the right-hand side R = Xaᵀy. With `infinite`, each
// tile of X is also searched for infinities while it is in cache; with `shift`, the
// rows are [1, X[i] − shift.columns, y[i] − shift.y].
Array2<double> normal_equation_gram(MatrixView<double> X, VectorView<double> y, bool fit_intercept,
                                    std::atomic<bool>* infinite, const RowShift* shift = nullptr) {
    const std::size_t first = fit_intercept ? 1 : 0;
    const std::size_t width = X.cols + first + 1;
    auto write_rows = [&](std::size_t lo, std::size_t hi, double* out) {
        copy_rows_into(X, lo, hi, out + first, width);
        for (std::size_t i = lo; i < hi; ++i) {
            double* row = out + (i - lo) * width;
            if (fit_intercept) row[0] = 1.0;
            row[width - 1] = y[i];
            if (shift == nullptr) continue;
            for (std::size_t j = 0; j < X.cols; ++j) row[first + j] -= shift->columns[j];
            row[width - 1] -= shift->y;
        }
        // One pass over the whole tile finds the usual clean one; only a tile with a
        // NaN or an infinity (perhaps only in y) is searched for an infinity in X. The
        // pass runs between the Gram's Eigen products, built for baseline x86-64, so
        // it keeps to their two-lane vectors (see all_finite_two_lanes).
        if (infinite == nullptr || all_finite_two_lanes(std::span<const double>(out, (hi - lo) * width))) return;
        const MatrixView<double> tile{out + first, hi - lo, X.cols, std::ptrdiff_t(width), 1};
        if (any_infinite(tile)) infinite->store(true, std::memory_order_relaxed);
    };
    return gram_of_rows(X.rows, width, normal_equation_block_rows(X.rows, width), write_rows);
}

}  // namespace

std::size_t normal_equation_block_rows(std::size_t rows, std::size_t width) {
    if (rows < 1000) return std::max<std::size_t>(rows, 1);
    return std::max({std::size_t{512}, width, (rows + 63) / 64});
}

Result<LinearFit> fit_least_squares(MatrixView<double> X, VectorView<double> y, bool fit_intercept,
                                    std::optional<double> ridge_alpha) {
    // The normal equations come from the same pass that looks for infinities; a
    // second pass takes the column means that replace NaN at prediction. A failed
    // check is reported in the checks' order; an X with NaN has them replaced by
    // the means, and its normal equations are formed again.
    auto failed_check = [&] {
        Status status = check_dense_fit(X, y);
        check(!status.ok(), "a failed fit check went unreported");
        return std::move(status).error();
    };
    if (X.rows == 0 || X.cols == 0 || X.rows != y.size) return failed_check();
    require_holdable(X.rows, X.cols);
    if (fewer_rows_than_coefficients(X.rows, X.cols, fit_intercept)) {
        VM_TRY(check_dense_fit(X, y));
        return fit_wide_least_squares(X, y, nan_column_means(X).means, fit_intercept, ridge_alpha);
    }
    std::atomic<bool> infinite{false};
    Array2<double> gram = normal_equation_gram(X, y, fit_intercept, &infinite);
    if (infinite.load() || !all_finite(y)) return failed_check();
    ColumnMeans columns = compute_column_means_and_impute(X);
    if (columns.imputed) gram = normal_equation_gram(view_of(*columns.imputed), y, fit_intercept, nullptr);

    const std::size_t first = fit_intercept ? 1 : 0;
    const std::size_t p = X.cols + first;
    Array2<double> G({p, p}), R({p, 1});
    for (std::size_t i = 0; i < p; ++i) {
        std::copy_n(gram.data.data() + i * (p + 1), p, G.data.data() + i * p);
        R.data[i] = gram.data[i * (p + 1) + p];
    }
    // Taken before the penalty: a NaN alpha gives NaN coefficients as a setting, not an overflow.
    const bool overflowed = !all_finite(G.data) || !all_finite(R.data);
    if (ridge_alpha)
        for (std::size_t j = first; j < p; ++j) G.data[j * p + j] += *ridge_alpha;

    // Columns that others explain to rounding level leave the factor without a pivot
    // or with one at rounding level: the least-norm answer instead, from centred rows.
    auto L = cholesky_decompose(G);
    if (!L || has_rounding_pivot(*L, G, normal_matrix_rounding(X.rows, p))) {
        if (overflowed) return fitted_overflow("coefficients");
        const MatrixView<double> rows = columns.imputed ? view_of(*columns.imputed) : X;
        double y_mean = 0.0;
        for (std::size_t i = 0; fit_intercept && i < y.size; ++i) y_mean += y[i];
        const RowShift shift{columns.means, y_mean / double(y.size)};
        const Array2<double> moments = fit_intercept ? normal_equation_gram(rows, y, true, nullptr, &shift) : gram;
        auto fit =
            fit_collinear_least_squares(moments, gram, columns.means, shift.y, fit_intercept, ridge_alpha, X.rows);
        if (fit) fit->impute_values = std::move(columns.means);
        return fit;
    }
    const Array2<double> W = cholesky_solve(*L, R);
    if (overflowed) VM_TRY(check_fitted_finite(W.data, "coefficients"));
    LinearFit fit;
    fit.intercept = fit_intercept ? W.data[0] : 0.0;
    fit.coef = make_vector(std::vector<double>(W.data.begin() + std::ptrdiff_t(first), W.data.end()));
    fit.impute_values = std::move(columns.means);
    return fit;
}

Status predict_linear_in_place(const std::optional<Array1<double>>& coef, double intercept,
                               const std::optional<std::vector<double>>& impute_values, MatrixView<double> X,
                               std::span<double> out) {
    check(out.size() == X.rows, "the prediction buffer needs one element per row");
    const bool can_predict = coef && X.cols == coef->size() && impute_values && impute_values->size() == coef->size();
    // The infinity check runs inside the prediction pass, so X is read once; when
    // a check fails, check_dense_predict reports the first in their order.
    auto failed_check = [&] {
        Status status = check_dense_predict(coef, impute_values, X);
        check(!status.ok(), "a failed prediction check went unreported");
        return status;
    };
    if (!can_predict) return failed_check();

    const LinearWeights model{coef->data.data(), impute_values->data(), intercept};
    std::atomic<bool> infinite{false};
    parallel_for(0, X.rows, [&](std::size_t lo, std::size_t hi) {
        if (linear_scores(X, lo, hi, model, out.data() + lo)) infinite.store(true, std::memory_order_relaxed);
    });
    if (infinite.load()) return failed_check();
    return {};
}

Status LinearRegression::fit(MatrixView<double> X, VectorView<double> y) {
    return store(*this, fit_least_squares(X, y, fit_intercept, std::nullopt));
}

Result<Array1<double>> LinearRegression::predict(MatrixView<double> X) const { return predict_new(*this, X); }

Status LinearRegression::predict_in_place(MatrixView<double> X, std::span<double> out) const {
    return predict_into(*this, X, out);
}

Status Ridge::fit(MatrixView<double> X, VectorView<double> y) {
    return store(*this, fit_least_squares(X, y, fit_intercept, alpha));
}

Result<Array1<double>> Ridge::predict(MatrixView<double> X) const { return predict_new(*this, X); }

Status Ridge::predict_in_place(MatrixView<double> X, std::span<double> out) const {
    return predict_into(*this, X, out);
}

}  // namespace velmoran
