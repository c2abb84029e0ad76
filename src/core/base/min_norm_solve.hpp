// Least squares from normal equations that may be singular: columns that are
// combinations of others (a total beside its parts, a constant column beside the
// intercept, a full one-hot block) leave a whole family of answers, of which this
// takes the one of least norm. The rank is cut on the normal matrix scaled to a
// unit diagonal, so the cut and the answer do not depend on the units of the columns.
#pragma once

#include <Eigen/Dense>
#include <vector>

namespace velmoran {

struct MinNormSolution {
    Eigen::MatrixXd coef;                 // p×m; zero when not positive
    std::vector<Eigen::Index> collinear;  // columns in a combination of others (constant ones too), ascending
    bool positive = true;                 // false: a negative α leaves C + αI not positive definite
};

// W of least norm among the minimisers of ‖Y − X·W‖² + α‖W‖², from C = XᵀX and
// B = XᵀY (p×m); X is usually centred, and `raw` holds each column's sum of squares
// before centring (diag(C) when it was not), which tells a column that is constant
// to rounding from a merely small one. Directions of the scaled C whose eigenvalue is
// at most `rounding` times the largest are taken as null. A non-finite C or B, or a
// NaN α, must not reach here.
MinNormSolution min_norm_solve(const Eigen::MatrixXd& C, const Eigen::MatrixXd& B, const Eigen::VectorXd& raw,
                               double alpha, double rounding);

// The columns that a set of null directions (one per column of `null`) combines:
// those with an entry above 1e-6 of the direction's largest, ascending.
std::vector<Eigen::Index> columns_in(const Eigen::MatrixXd& null);

}  // namespace velmoran
