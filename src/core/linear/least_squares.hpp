// Ordinary and ridge least squares on a dense sample matrix: the normal equations
// formed in one pass over the rows and solved by Cholesky factorisation where they
// hold the answer, else a QR factor of the centred rows (qr_least_squares.hpp).
//
// Each struct is its own state record: its fields in declaration order are the
// bytes of its pickle and checkpoint file, and other models embed it as a field.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// Rows per block of the normal-equation products, for ZᵀZ of `width` columns. Set
// by the shape alone, so the sums are the same on any pool: one block (on the
// calling thread) below 1000 rows, else max(512, width, ⌈n/64⌉): at most 64
// blocks, whose partial matrices together hold no more values than about Z.
std::size_t normal_equation_block_rows(std::size_t rows, std::size_t width);

// The fitted values of a least-squares fit, all replaced together on success.
struct LinearFit {
    Array1<double> coef;
    double intercept = 0.0;
    std::vector<double> impute_values;
};

// Runs the dense fit checks, replaces NaN by column means and solves
// (XaᵀXa + αI')·w = Xaᵀy, where Xa has a leading column of ones with an intercept
// and I' is the identity without the intercept's entry (no `ridge_alpha`: no
// penalty at all). With an intercept, columns far from zero are shifted before the
// products, so the answer does not depend on where the columns lie. Where the
// normal equations are too ill-conditioned to hold the answer, or singular (columns
// that are combinations of others), it comes from a QR factor of the centred rows,
// of least norm in the singular case, the intercept left out of it (see
// qr_least_squares.hpp); columns that are exact combinations of others, with the
// rest plainly of full rank, keep the normal equations (see separated_rank.hpp). "Matrix is not positive definite" only
// when a negative alpha makes the system so. y may have any stride.
Result<LinearFit> fit_least_squares(MatrixView<double> X, VectorView<double> y, bool fit_intercept,
                                    std::optional<double> ridge_alpha);

// intercept + Σⱼ x[i][j]·coef[j] for every row, j ascending, a NaN x replaced by
// impute_values[j]; rows run on the pool, each on its own, so values do not
// depend on the pool size. `out` has one element per row of X.
Status predict_linear_in_place(const std::optional<Array1<double>>& coef, double intercept,
                               const std::optional<std::vector<double>>& impute_values, MatrixView<double> X,
                               std::span<double> out);

struct LinearRegression {
    std::optional<Array1<double>> coef_;
    double intercept_ = 0.0;
    bool fit_intercept = true;
    std::optional<std::vector<double>> impute_values;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.coef_, s.intercept_, s.fit_intercept, s.impute_values);
    }

    // On success coef_, intercept_ and impute_values change together; a failed fit changes nothing.
    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<Array1<double>> predict(MatrixView<double> X) const;
    Status predict_in_place(MatrixView<double> X, std::span<double> out) const;
};

// As LinearRegression, with `alpha` added to the diagonal of the normal matrix
// except the intercept's. alpha is not checked: 0, negative and NaN are allowed.
struct Ridge {
    std::optional<Array1<double>> coef_;
    double intercept_ = 0.0;
    bool fit_intercept = true;
    double alpha = 1.0;
    std::optional<std::vector<double>> impute_values;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.coef_, s.intercept_, s.fit_intercept, s.alpha, s.impute_values);
    }

    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<Array1<double>> predict(MatrixView<double> X) const;
    Status predict_in_place(MatrixView<double> X, std::span<double> out) const;
};

}  // namespace velmoran
