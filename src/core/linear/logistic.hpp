// Logistic regression: one binary model for two classes, one model per class
// (one-vs-rest) otherwise, fitted by L-BFGS on dense or compressed-sparse-row
// samples, or stepped one batch at a time.
//
// The struct is its own state record: its fields in declaration order are the
// bytes of its pickle and checkpoint file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/csr.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct LogisticRegression {
    double C = 1.0;
    std::uint64_t max_iter = 100;
    double tol = 1e-4;
    std::string penalty = "l2";
    std::optional<Array2<double>> coef_;  // 1×d for two classes, else one row per class
    std::optional<Array1<double>> intercept_;
    std::optional<std::vector<double>> classes_;  // ascending after a fit
    double learning_rate = 0.1;
    std::optional<std::vector<double>> impute_values;  // column means, set by every fit

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.C, s.max_iter, s.tol, s.penalty, s.coef_, s.intercept_, s.classes_, s.learning_rate, s.impute_values);
    }

    // Once the data checks and the penalty pass, replaces the fitted model and
    // impute_values together. Classes closer than the float64 epsilon are one class.
    Status fit(MatrixView<double> X, VectorView<double> y);
    // One full-batch gradient step from the current weights; the first call fixes
    // the classes (`classes` verbatim, else y's distinct values), which later calls
    // may repeat in any order but not change, and every label must be one of them.
    // Each later batch moves impute_values a tenth of the way to its column means,
    // weighted by the share of the column it observed. Serial but for the column
    // means. A failed call changes nothing.
    Status partial_fit(MatrixView<double> X, VectorView<double> y, const std::optional<std::vector<double>>& classes);
    Result<Array1<double>> predict(MatrixView<double> X) const;
    // n×2 for two classes, else n×K; column k for classes_[k].
    Result<Array2<double>> predict_proba(MatrixView<double> X) const;

    // Serial. Refuses NaN and infinity among the stored values; like fit, replaces
    // the fitted model and impute_values (the column means, absent entries as 0).
    Status fit_sparse(const CsrMatrix& X, VectorView<double> y);
    Result<Array1<double>> predict_sparse(const CsrMatrix& X) const;
    Result<Array2<double>> predict_proba_sparse(const CsrMatrix& X) const;
};

// "Unsupported penalty '{}'. Only 'l2' is supported." for any penalty but "l2":
// checked when the model is built, and by fit for a model read from a record.
Status check_penalty(const std::string& penalty);

}  // namespace velmoran
