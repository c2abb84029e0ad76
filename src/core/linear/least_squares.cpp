#include "core/linear/least_squares.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/fault.hpp"
#include "core/base/matrix_product.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/linear/cholesky.hpp"
#include "core/linear/dense_input.hpp"

namespace velmoran {
namespace {

// Rows predicted together, column by column, so that a column-major X is read in
// order and a row-major one from cache.
constexpr std::size_t kPredictRows = 128;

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

}  // namespace

std::size_t normal_equation_block_rows(std::size_t rows, std::size_t threads) {
    if (rows < 1000 || threads < 2) return std::max<std::size_t>(rows, 1);
    return std::max<std::size_t>(512, rows / threads);
}

Result<LinearFit> fit_least_squares(MatrixView<double> X, VectorView<double> y, bool fit_intercept,
                                    std::optional<double> ridge_alpha) {
    VM_TRY(check_dense_fit(X, y));
    ColumnMeans columns = compute_column_means_and_impute(X);
    const MatrixView<double> Xw = columns.imputed ? view_of(*columns.imputed) : X;

    // Rows of Z = [1, Xw[i], y[i]] (no 1 without an intercept): ZᵀZ holds the
    // normal matrix G = XaᵀXa and the right-hand side R = Xaᵀy, from one pass over X.
    const std::size_t first = fit_intercept ? 1 : 0;
    const std::size_t p = X.cols + first;
    const std::size_t width = p + 1;
    auto write_rows = [&](std::size_t lo, std::size_t hi, double* out) {
        copy_rows_into(Xw, lo, hi, out + first, width);
        for (std::size_t i = lo; i < hi; ++i) {
            double* row = out + (i - lo) * width;
            if (fit_intercept) row[0] = 1.0;
            row[p] = y[i];
        }
    };
    const Array2<double> gram =
        gram_of_rows(X.rows, width, normal_equation_block_rows(X.rows, pool_size()), write_rows);

    Array2<double> G({p, p}), R({p, 1});
    for (std::size_t i = 0; i < p; ++i) {
        std::copy_n(gram.data.data() + i * width, p, G.data.data() + i * p);
        R.data[i] = gram.data[i * width + p];
    }
    if (ridge_alpha)
        for (std::size_t j = first; j < p; ++j) G.data[j * p + j] += *ridge_alpha;

    auto W = solve_linear_system_cholesky(G, R);
    if (!W) return std::move(W).error();
    LinearFit fit;
    fit.intercept = fit_intercept ? W->data[0] : 0.0;
    fit.coef = make_vector(std::vector<double>(W->data.begin() + std::ptrdiff_t(first), W->data.end()));
    fit.impute_values = std::move(columns.means);
    return fit;
}

Status predict_linear_in_place(const std::optional<Array1<double>>& coef, double intercept,
                               const std::optional<std::vector<double>>& impute_values, MatrixView<double> X,
                               std::span<double> out) {
    check(out.size() == X.rows, "the prediction buffer needs one element per row");
    VM_TRY(check_dense_predict(coef, impute_values, X));
    const double* weights = coef->data.data();
    const double* fill = impute_values->data();
    parallel_for(0, X.rows, [&](std::size_t lo, std::size_t hi) {
        double sums[kPredictRows];
        for (std::size_t at = lo; at < hi; at += kPredictRows) {
            const std::size_t m = std::min(kPredictRows, hi - at);
            std::fill_n(sums, m, intercept);
            for (std::size_t j = 0; j < X.cols; ++j) {
                const double* column = &X(at, j);
                const double w = weights[j], f = fill[j];
                for (std::size_t r = 0; r < m; ++r) {
                    const double x = column[std::ptrdiff_t(r) * X.row_stride];
                    sums[r] += (std::isnan(x) ? f : x) * w;
                }
            }
            std::copy_n(sums, m, out.data() + at);
        }
    });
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

Status Ridge::predict_in_place(MatrixView<double> X, std::span<double> out) const { return predict_into(*this, X, out); }

}  // namespace velmoran
