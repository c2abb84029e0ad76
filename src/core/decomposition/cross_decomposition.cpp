/*
 * Fits two linear maps from X to Y on column-centred data. PLSRegression solves a minimum-norm
 * least-squares system for the coefficients and keeps both sets of column means; prediction
 * centres X, multiplies by the coefficients and adds back the Y means. CCA builds the
 * cross-product Xcᵀ·Yc, takes its leading r singular triplets and keeps U·Vt as a p × q
 * coefficient matrix; prediction multiplies X as given by it. Both fits store results only after
 * every check passes, so a failed fit leaves the earlier model intact.
 */
#include "core/decomposition/cross_decomposition.hpp"

#include <algorithm>

#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/decomposition/dense.hpp"
#include "core/decomposition/pls_least_squares.hpp"
#include "core/decomposition/power_svd.hpp"

namespace velmoran {

namespace {

using dense::Threads;

// The tolerance handed to min_norm_coefficients for the PLS solve.
constexpr double kTinySingular = 1e-12;

// The row-count mismatch is tested before emptiness, so 0 rows against 3 reports the mismatch and
// only 0 against 0 reports "no rows".
Status check_pair(MatrixView<double> X, MatrixView<double> Y) {
    if (X.rows != Y.rows) return fail(format("X and Y have different numbers of rows: {} and {}", X.rows, Y.rows));
    if (X.rows == 0) return fail("X and Y have no rows");
    // One NaN or infinity would pass through the column means into every coefficient.
    VM_TRY(check_finite_input(X));
    return check_finite_input(Y);
}

}  // namespace

Status PLSRegression::fit(MatrixView<double> X, MatrixView<double> Y) {
    // The centred copies of X and Y, and the smaller Gram matrix (the QR route
    // copies the rows of X once more).
    const std::size_t smaller = std::min(X.rows, X.cols);
    require_memory({bytes_for<double>(X.rows, X.cols), bytes_for<double>(Y.rows, Y.cols),
                    bytes_for<double>(X.rows, X.cols), bytes_for<double>(smaller, smaller)});
    VM_TRY(check_pair(X, Y));
    Array1<double> xm = compute_mean(X, Threads::calling);
    Array1<double> ym = compute_mean(Y, Threads::calling);
    Array2<double> Xc = center(X, xm, Threads::calling);
    Array2<double> Yc = center(Y, ym, Threads::calling);
    // A failed solve returns here with coefficients, x_mean and y_mean all unchanged; the three
    // are assigned together only once the coefficients are known to be finite.
    auto solved = min_norm_coefficients(Xc, Yc, kTinySingular);
    VM_TRY(solved);
    Array2<double> coef = std::move(*solved);
    VM_TRY(check_fitted_finite(coef.data, "coefficients"));
    coefficients = std::move(coef);
    x_mean = std::move(xm);
    y_mean = std::move(ym);
    return {};
}

Result<Array2<double>> PLSRegression::predict(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(coefficients.has_value(), "Model not fitted"));
    VM_TRY(check_feature_count(x_mean->size(), X.cols));
    VM_TRY(check_finite_input(X));
    const Array2<double> Xc = center(X, *x_mean, Threads::calling);
    Array2<double> out({X.rows, coefficients->shape[1]});
    auto result = dense::map(out);
    result.noalias() = dense::map(Xc) * dense::map(*coefficients);
    // Adding y_mean to every row undoes the centring of Y done in fit.
    result.rowwise() += Eigen::Map<const Eigen::RowVectorXd>(y_mean->data.data(), Eigen::Index(y_mean->size()));
    return out;
}

Status CCA::fit(MatrixView<double> X, MatrixView<double> Y) {
    // The centred copies of X and Y.
    require_memory({bytes_for<double>(X.rows, X.cols), bytes_for<double>(Y.rows, Y.cols)});
    VM_TRY(check_pair(X, Y));
    const Array2<double> Xc = center(X, compute_mean(X, Threads::calling), Threads::calling);
    const Array2<double> Yc = center(Y, compute_mean(Y, Threads::calling), Threads::calling);
    const std::size_t p = X.cols, q = Y.cols;
    Array2<double> C({p, q});
    dense::map(C).noalias() = dense::map(Xc).transpose() * dense::map(Yc);

    // For example, n_components 5 with p = 3 and q = 10 gives r = 3, so coef below has rank at
    // most 3.
    const std::size_t r = std::min({settings.n_components, p, q});
    // Drawn from the calling thread's generator, so two fits on the same data may differ.
    const SvdTriplets svd = power_svd(C, r, thread_rng());
    Array2<double> coef({p, q});
    dense::map(coef).noalias() = dense::map(svd.U) * dense::map(svd.Vt);
    VM_TRY(check_fitted_finite(coef.data, "coefficients"));
    coefficients = std::move(coef);
    return {};
}

Result<Array2<double>> CCA::predict(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(coefficients.has_value(), "Model not fitted"));
    VM_TRY(check_feature_count(coefficients->shape[0], X.cols));
    VM_TRY(check_finite_input(X));
    std::vector<double> storage;
    Array2<double> out({X.rows, coefficients->shape[1]});
    // storage is declared before the view so that anything row_major_view puts in it lives until
    // the product is done.
    dense::map(out).noalias() = dense::map(row_major_view(X, storage)) * dense::map(*coefficients);
    return out;
}

}  // namespace velmoran
