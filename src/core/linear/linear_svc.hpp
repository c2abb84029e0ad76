// Linear support vector classification: the L2-regularised hinge loss minimised
// by full-batch subgradient descent with a fixed step, one binary model for two
// classes and one per class (one-vs-rest) for three or more, on dense or
// compressed-sparse-row samples. Not persisted.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/csr.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// The weights and bias of one binary model.
struct BinaryLinearModel {
    std::vector<double> w;
    double b = 0.0;
    std::size_t rows_skipped = 0;  // row reads the dense fit's screen spared, over all passes
};

// The descent's settings: the penalty weight is 1 / C.
struct SubgradientSettings {
    double C = 1.0;
    std::size_t max_iter = 1000;
    double tol = 1e-4;
    double step = 0.01;
    // The dense fixed-step fit leaves out rows that cannot be active; off, it reads
    // every row at every pass, to the same bits.
    bool screen = true;
};

// labels are +1 or -1, one per row of X. The dense fit reads X in place when its
// rows are one run of memory each, one after the other, else from a row-major copy.
BinaryLinearModel fit_binary(MatrixView<double> X, const std::vector<double>& labels, const SubgradientSettings& s);
BinaryLinearModel fit_binary_sparse(const CsrMatrix& X, const std::vector<double>& labels,
                                    const SubgradientSettings& s);

// The descent's fixed step. The penalty multiplies the weights by 1 - step / C at
// every step, which never shrinks them once C is at most step / 2: any weight that
// left 0 grows with every step, so C must be above it (the binding's range says so).
inline constexpr double linear_svc_step = 0.01;

// The fixed step settles where the penalty shrinks the weights by at most a fifth
// per step. Below this C it overshoots (the weights change sign at every step
// below C = step) or never settles, so the weights step by C / t at pass t, which
// makes them the mean of -C times the hinge gradients of the passes so far, and
// the bias moves to the one that minimises the loss of the pass's scores: both
// reach the optimum and stop by tol.
inline constexpr double fixed_step_least_C = 5 * linear_svc_step;

struct LinearSVC {
    std::optional<std::vector<double>> classes_;
    std::optional<Array2<double>> coef_;       // 1 row for two classes, K rows for K >= 3
    std::optional<Array1<double>> intercept_;  // one bias per row of coef_
    double C = 1.0;
    std::size_t max_iter = 1000;
    double tol = 1e-4;
    double step_size = linear_svc_step;

    // On success coef_, intercept_ and classes_ change together; a failed fit changes nothing.
    Status fit(MatrixView<double> X, VectorView<double> y);
    Status fit_sparse(const CsrMatrix& X, VectorView<double> y);
    Result<Array1<double>> predict(MatrixView<double> X) const;
    Result<Array1<double>> predict_sparse(const CsrMatrix& X) const;

private:
    SubgradientSettings settings() const { return {C, max_iter, tol, step_size}; }
};

}  // namespace velmoran
