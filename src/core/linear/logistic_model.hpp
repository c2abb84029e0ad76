// What the dense and the sparse logistic operations share: the class search,
// the per-class fits, the state checks of the predictions and the turning of
// raw scores into labels and probabilities.
#pragma once

#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/base/validate.hpp"
#include "core/linear/logistic.hpp"
#include "core/linear/logistic_solver.hpp"

namespace velmoran::logistic {

// Values of y closer than the float64 epsilon to a class met earlier join it;
// the classes come back in the IEEE total order.
std::vector<double> find_classes(VectorView<double> y);

// 1.0 where y is within the float64 epsilon of `positive`, else 0.0.
std::vector<double> targets_for(VectorView<double> y, double positive);

// Rows of coef_ the classes imply: one for two classes, else one per class.
std::size_t model_rows(std::size_t classes);

LogisticSolverSettings solver_settings(const LogisticRegression& model);

// Fits one binary model (two classes) or one per class with fit_one(targets) on
// finite data, then replaces coef_, intercept_ and classes_ together. A fit that
// overflowed, with coefficients that are not finite or a search stopped by
// numbers that are not, is refused and the model keeps its state.
template <class FitOne>
Status fit_classes(LogisticRegression& model, VectorView<double> y, std::size_t cols, FitOne&& fit_one) {
    std::vector<double> classes = find_classes(y);
    const std::size_t rows = model_rows(classes.size());
    Array2<double> coef({rows, cols}, 0.0);
    Array1<double> intercept({rows}, 0.0);
    bool overflowed = false;
    for (std::size_t k = 0; k < rows; ++k) {
        const double positive = classes.size() == 2 ? classes[1] : classes[k];
        BinaryLogisticFit fit = fit_one(targets_for(y, positive));
        std::copy(fit.coef.begin(), fit.coef.end(), coef.data.begin() + std::ptrdiff_t(k * cols));
        intercept.data[k] = fit.intercept;
        overflowed |= fit.overflowed;
    }
    if (overflowed || !all_finite(coef.data) || !all_finite(intercept.data)) return fitted_overflow("coefficients");
    model.coef_ = std::move(coef);
    model.intercept_ = std::move(intercept);
    model.classes_ = std::move(classes);
    return {};
}

// After coef_ is known present: intercept_ and classes_ present with the sizes
// coef_'s rows imply, else "Inconsistent model state".
Status check_fitted_state(const LogisticRegression& model);

// "Model has no classes" when there are rows to label and no class to give.
Status check_has_classes(const LogisticRegression& model, std::size_t rows);

// The label of one row from its raw scores (one score for two classes): the
// larger class when σ(z) ≥ 0.5, else the greatest score, ties to the lowest
// class and NaN never winning.
double label_of(std::span<const double> scores, const std::vector<double>& classes);

// Probabilities of one row from its raw scores into `out`, one per class. For
// several classes each σ(z_k) is divided by their sum; `divide_degenerate` says
// whether that happens when the sum is 0 or NaN.
void probabilities_of(std::span<const double> scores, std::size_t classes, bool divide_degenerate,
                      std::span<double> out);

}  // namespace velmoran::logistic
