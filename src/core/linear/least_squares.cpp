#include "core/linear/least_squares.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>

#include "core/base/block_reduce.hpp"
#include "core/base/fault.hpp"
#include "core/base/matrix_product.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/linear/cholesky.hpp"
#include "core/linear/dense_input.hpp"
#include "core/linear/qr_least_squares.hpp"
#include "core/linear/row_scores.hpp"
#include "core/linear/separated_rank.hpp"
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

// What the rows are shifted by before their products: a value per column and y's.
struct RowShift {
    std::vector<double> columns;
    double y = 0.0;
};

// Rows whose mean tells whether a column sits far from zero.
constexpr std::size_t kShiftRows = 256;
// Rows a pass over X takes at a time, from cache.
constexpr std::size_t kTileRows = 256;

// The mean of a column's first finite values (of its first kShiftRows rows) when it
// lies more than four of their deviations from zero, else 0.
double far_mean(auto&& value, std::size_t rows) {
    double sum = 0.0, count = 0.0;
    for (std::size_t i = 0; i < rows; ++i)
        if (std::isfinite(value(i))) sum += value(i), count += 1.0;
    if (count == 0.0) return 0.0;
    const double mean = sum / count;
    double squares = 0.0;
    for (std::size_t i = 0; i < rows; ++i)
        if (std::isfinite(value(i))) squares += (value(i) - mean) * (value(i) - mean);
    return mean * mean > 16.0 * squares / count ? mean : 0.0;
}

// With an intercept, columns (and y) far from zero against their spread are shifted
// by the mean of their first rows before the normal equations: a column at 5.6e6 with
// unit spread would give them a condition of 3e13. Columns near zero are not shifted,
// so their products keep their bits. None when nothing is shifted.
std::optional<RowShift> offset_shift(MatrixView<double> X, VectorView<double> y, bool fit_intercept) {
    if (!fit_intercept) return std::nullopt;
    const std::size_t rows = std::min(X.rows, kShiftRows);
    RowShift shift{std::vector<double>(X.cols), far_mean([&](std::size_t i) { return y[i]; }, rows)};
    bool any = shift.y != 0.0;
    for (std::size_t j = 0; j < X.cols; ++j) {
        shift.columns[j] = far_mean([&](std::size_t i) { return X(i, j); }, rows);
        any = any || shift.columns[j] != 0.0;
    }
    if (!any) return std::nullopt;
    return shift;
}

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

// The columns' means and their norms before any shift, and y's mean, from the
// products of the shifted rows (means only with an intercept: else zeros).
struct ColumnSizes {
    std::vector<double> means, raw_norms;
    double y_mean = 0.0;
};

ColumnSizes column_sizes(const Array2<double>& gram, const RowShift* shift, std::size_t rows, bool fit_intercept) {
    const std::size_t first = fit_intercept ? 1 : 0, width = gram.shape[0], cols = width - first - 1;
    const double n = double(rows);
    auto g = [&](std::size_t i, std::size_t j) { return gram.data[i * width + j]; };
    ColumnSizes sizes{std::vector<double>(cols, 0.0), std::vector<double>(cols), 0.0};
    for (std::size_t j = 0; j < cols; ++j) {
        const double s = shift ? shift->columns[j] : 0.0, sum = fit_intercept ? g(0, first + j) : 0.0;
        if (fit_intercept) sizes.means[j] = s + sum / n;
        sizes.raw_norms[j] = std::sqrt(std::max(g(first + j, first + j) + 2.0 * s * sum + n * s * s, 0.0));
    }
    if (fit_intercept) sizes.y_mean = (shift ? shift->y : 0.0) + g(0, width - 1) / n;
    return sizes;
}

// Xaᵀ(y − Xa·W) − αI'·W over the rows [1, X − shift, y − shift.y] (no 1 when W has no
// intercept first): what the penalised normal equations leave unmet, from the rows
// themselves rather than their products; blocked as the products, so the same bits
// on any pool.
Array2<double> unmet_normal_equations(MatrixView<double> X, VectorView<double> y, const RowShift* shift,
                                      std::optional<double> ridge_alpha, const Array2<double>& W) {
    const std::size_t p = W.shape[0], first = p - X.cols, width = p + 1;
    auto block = [&](std::size_t lo, std::size_t hi) {
        std::vector<double> sums(p, 0.0), tile(kTileRows * width);
        for (std::size_t at = lo; at < hi; at += kTileRows) {
            const std::size_t end = std::min(hi, at + kTileRows);
            copy_rows_into(X, at, end, tile.data() + first, width);
            for (std::size_t i = at; i < end; ++i) {
                double* row = tile.data() + (i - at) * width;
                if (first == 1) row[0] = 1.0;
                double r = y[i] - (shift ? shift->y : 0.0);
                for (std::size_t j = 0; shift && j < X.cols; ++j) row[first + j] -= shift->columns[j];
                for (std::size_t k = 0; k < p; ++k) r -= row[k] * W.data[k];
                for (std::size_t k = 0; k < p; ++k) sums[k] += row[k] * r;
            }
        }
        return sums;
    };
    auto add = [](std::vector<double>& total, const std::vector<double>& part) {
        for (std::size_t k = 0; k < total.size(); ++k) total[k] += part[k];
    };
    const std::vector<double> sums =
        reduce_blocks(X.rows, normal_equation_block_rows(X.rows, width), std::vector<double>(p, 0.0), block, add);
    Array2<double> unmet({p, 1});
    for (std::size_t k = 0; k < p; ++k)
        unmet.data[k] = sums[k] - (ridge_alpha && k >= first ? *ridge_alpha * W.data[k] : 0.0);
    return unmet;
}

// Normal equations whose rounding moves the coefficients by up to `drift` of
// themselves, drift below 1, are refined from the rows: each step solves, with the
// same factor, for what they leave unmet, taking the error down by a factor of about
// the true drift. The steps go on until their size (relative, in G's scale) stops
// falling by half, at the rounding of the rows' residuals: the accuracy of a QR solve.
// A step costs a pass over X, a QR factor about p of them: at most p/4 steps (2 to
// 10). False when the steps do not get below 1e-8 of the coefficients: a QR factor
// is needed.
bool refine(Array2<double>& W, const Array2<double>& G, const Array2<double>& L, MatrixView<double> X,
            VectorView<double> y, const RowShift* shift, std::optional<double> ridge_alpha, double drift) {
    if (!(drift <= 1.0)) return false;
    const std::size_t p = W.shape[0];
    auto scaled_norm = [&](const Array2<double>& v) {
        double sum = 0.0;
        for (std::size_t k = 0; k < p; ++k) sum += G.data[k * p + k] * v.data[k] * v.data[k];
        return std::sqrt(sum);
    };
    double last = INFINITY;
    const std::size_t steps = std::clamp<std::size_t>(p / 4, 2, 10);
    for (std::size_t step = 0; step < steps; ++step) {
        const Array2<double> correction = cholesky_solve(L, unmet_normal_equations(X, y, shift, ridge_alpha, W));
        for (std::size_t k = 0; k < p; ++k) W.data[k] += correction.data[k];
        const double size = scaled_norm(correction) / scaled_norm(W);
        if (!std::isfinite(size)) return false;
        if (size <= 1e-14) return true;
        if (size > 0.5 * last) return size <= 1e-8;
        last = size;
    }
    return last <= 1e-8;
}

// The fit's coefficients and intercept from the solution W of the shifted rows'
// normal equations (the intercept first when there is one): y − shift.y = W₀ + Σ (x − shift)·w.
LinearFit fit_of(const Array2<double>& W, const RowShift* shift, std::size_t first) {
    LinearFit fit;
    fit.intercept = first == 1 ? W.data[0] : 0.0;
    const std::size_t d = W.shape[0] - first;
    for (std::size_t j = 0; shift && j < d; ++j) fit.intercept -= shift->columns[j] * W.data[first + j];
    if (shift) fit.intercept += shift->y;
    fit.coef = make_vector(std::vector<double>(W.data.begin() + std::ptrdiff_t(first), W.data.end()));
    return fit;
}

// Kept directions that move the normal equations' answer by more than this share of
// itself (their rounding times their condition) are refined once from the rows.
constexpr double kRefinedDrift = 1e-10;

// ‖Xc·v‖² for each column v of `null`, Xc the rows less `centre` (and the shift).
Eigen::VectorXd squared_images(MatrixView<double> X, const RowShift* shift, const Eigen::VectorXd& centre,
                               const Eigen::MatrixXd& null) {
    const std::size_t d = X.cols;
    const auto k = null.cols();
    auto block = [&](std::size_t lo, std::size_t hi) {
        Eigen::VectorXd sums = Eigen::VectorXd::Zero(k);
        std::vector<double> tile(kTileRows * d);
        for (std::size_t at = lo; at < hi; at += kTileRows) {
            const std::size_t end = std::min(hi, at + kTileRows);
            copy_rows_into(X, at, end, tile.data(), d);
            for (std::size_t i = 0; i < end - at; ++i) {
                double* row = tile.data() + i * d;
                for (std::size_t j = 0; j < d; ++j)
                    row[j] -= (shift ? shift->columns[j] : 0.0) + centre[Eigen::Index(j)];
                for (Eigen::Index c = 0; c < k; ++c) {
                    double image = 0.0;
                    for (std::size_t j = 0; j < d; ++j) image += row[j] * null(Eigen::Index(j), c);
                    sums[c] += image * image;
                }
            }
        }
        return sums;
    };
    auto add = [](Eigen::VectorXd& total, const Eigen::VectorXd& part) { total += part; };
    return reduce_blocks(X.rows, normal_equation_block_rows(X.rows, d + 2), Eigen::VectorXd(Eigen::VectorXd::Zero(k)),
                         block, add);
}

// Least squares (no penalty) on columns that are exact combinations of others, from
// the normal equations when their spectrum splits cleanly and X is null, at its own
// rounding, along the split-off directions (see separated_rank.hpp): the least-norm
// answer, refined once from the rows. None when that does not hold: a QR factor of
// the rows is needed.
std::optional<LinearFit> fit_separated_collinear(const Array2<double>& gram, MatrixView<double> X, VectorView<double> y,
                                                 const RowShift* shift, bool fit_intercept) {
    const std::size_t first = fit_intercept ? 1 : 0, width = gram.shape[0], d = X.cols, last = width - 1;
    const auto n = double(X.rows);
    auto g = [&](std::size_t i, std::size_t j) { return gram.data[i * width + j]; };
    const auto q = Eigen::Index(d);
    Eigen::VectorXd sums = Eigen::VectorXd::Zero(q), b(q);
    for (Eigen::Index j = 0; fit_intercept && j < q; ++j) sums[j] = g(0, first + std::size_t(j));
    const double y_sum = fit_intercept ? g(0, last) : 0.0;
    Eigen::MatrixXd C(q, q);
    for (Eigen::Index j = 0; j < q; ++j) {
        for (Eigen::Index k = 0; k < q; ++k)
            C(j, k) = g(first + std::size_t(j), first + std::size_t(k)) - sums[j] * sums[k] / n;
        b[j] = g(first + std::size_t(j), last) - sums[j] * y_sum / n;
    }
    const std::optional<SeparatedSpectrum> spectrum = separate_spectrum(C);
    if (!spectrum) return std::nullopt;
    const Eigen::VectorXd images = squared_images(X, shift, sums / n, spectrum->null);
    if (!(images.maxCoeff() <= kNullLevel * kNullLevel * spectrum->largest)) return std::nullopt;

    // The centred solution, the intercept from the column sums; then once what the
    // rows leave unmet, solved the same way (eliminating the intercept's equation).
    const std::size_t p = d + first;
    Array2<double> W({p, 1});
    auto add = [&](const Eigen::VectorXd& w, double unmet_sum) {
        for (std::size_t j = 0; j < d; ++j) W.data[first + j] += w[Eigen::Index(j)];
        if (fit_intercept) W.data[0] += (unmet_sum - sums.dot(w)) / n;
    };
    add(kept_solve(*spectrum, b), y_sum);
    if (std::sqrt(double(p)) * normal_matrix_rounding(X.rows, p) * spectrum->largest / spectrum->kept_values[0] >
        kRefinedDrift) {
        const Array2<double> unmet = unmet_normal_equations(X, y, shift, std::nullopt, W);
        const double unmet_sum = fit_intercept ? unmet.data[0] : 0.0;
        Eigen::VectorXd h(q);
        for (Eigen::Index j = 0; j < q; ++j) h[j] = unmet.data[first + std::size_t(j)] - sums[j] * unmet_sum / n;
        add(kept_solve(*spectrum, h), unmet_sum);
    }
    // Least norm in X's own units: no part along the null directions (X·v = 0, so
    // taking it off moves only the intercept, by the columns' means).
    Eigen::VectorXd w(q);
    for (Eigen::Index j = 0; j < q; ++j) w[j] = W.data[first + std::size_t(j)];
    const Eigen::HouseholderQR<Eigen::MatrixXd> null_basis(spectrum->null);
    const Eigen::MatrixXd Q = null_basis.householderQ() * Eigen::MatrixXd::Identity(q, spectrum->null.cols());
    add(-(Q * (Q.transpose() * w)), 0.0);
    if (!all_finite(W.data)) return std::nullopt;
    return fit_of(W, shift, first);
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
    const std::optional<RowShift> shift = offset_shift(X, y, fit_intercept);
    const RowShift* shifted = shift ? &*shift : nullptr;
    std::atomic<bool> infinite{false};
    Array2<double> gram = normal_equation_gram(X, y, fit_intercept, &infinite, shifted);
    if (infinite.load() || !all_finite(y)) return failed_check();
    ColumnMeans columns = compute_column_means_and_impute(X);
    if (columns.imputed) gram = normal_equation_gram(view_of(*columns.imputed), y, fit_intercept, nullptr, shifted);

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

    const MatrixView<double> rows = columns.imputed ? view_of(*columns.imputed) : X;
    auto L = cholesky_decompose(G);
    if (L) {
        Array2<double> W = cholesky_solve(*L, R);
        double penalty = 0.0;
        for (std::size_t j = first; ridge_alpha && j < p; ++j) penalty += *ridge_alpha * W.data[j] * W.data[j];
        if (overflowed) VM_TRY(check_fitted_finite(W.data, "coefficients"));
        const NormalEquationsCheck normal =
            overflowed ? NormalEquationsCheck{true, 0.0}
                       : check_normal_equations(G, *L, R, W, gram.data[(p + 1) * (p + 1) - 1], penalty, X.rows);
        if (normal.hold || refine(W, G, *L, rows, y, shifted, ridge_alpha, normal.drift)) {
            LinearFit fit = fit_of(W, shifted, first);
            fit.impute_values = std::move(columns.means);
            return fit;
        }
    } else if (overflowed) {
        return fitted_overflow("coefficients");
    }
    if (!ridge_alpha || *ridge_alpha == 0.0) {
        if (std::optional<LinearFit> fit = fit_separated_collinear(gram, rows, y, shifted, fit_intercept)) {
            fit->impute_values = std::move(columns.means);
            return std::move(*fit);
        }
    }
    // Columns that others explain to rounding level, or so nearly that the normal
    // equations lose the answer: solved from the centred rows themselves.
    const ColumnSizes sizes = column_sizes(gram, shifted, X.rows, fit_intercept);
    auto fit = fit_qr_least_squares(rows, y, sizes.means, sizes.y_mean, sizes.raw_norms, fit_intercept, ridge_alpha);
    if (fit) fit->impute_values = std::move(columns.means);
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
