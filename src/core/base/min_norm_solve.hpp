// Least squares from the triangular factor R of a QR of X (RᵀR = XᵀX, z = the
// first entries of Qᵀy), where columns may be combinations of others (a total
// beside its parts, a constant column beside the intercept, a full one-hot block):
// they leave a whole family of answers, of which this takes the one of least norm.
// The rank is cut on R with its columns scaled to unit norm, so the cut and the
// answer do not depend on the units of the columns; R holds X's singular values to
// the rounding of X, so the cut is at rounding level of X itself, not of its squares.
#pragma once

#include <Eigen/Dense>
#include <vector>

namespace velmoran {

struct MinNormSolution {
    Eigen::VectorXd coef;                 // q; zero when not positive
    std::vector<Eigen::Index> collinear;  // columns in a combination of others (constant ones too), ascending
    bool positive = true;                 // false: a negative α leaves RᵀR + αI not positive definite
};

// w of least norm among the minimisers of ‖z − R·w‖² + α‖w‖², R upper triangular
// (q×q). `raw_norms` holds each column's norm before centring (R's column norms
// when it was not), which tells a column that is constant to rounding from a merely
// small one. Directions of the scaled R whose singular value is at most `rounding`
// times the largest are taken as null. Well-conditioned R is solved by substitution;
// others by singular value decompositions. A non-finite R or z, or a NaN α, must not
// reach here.
MinNormSolution min_norm_solve(const Eigen::MatrixXd& R, const Eigen::VectorXd& z, const Eigen::VectorXd& raw_norms,
                               double alpha, double rounding);

// The columns that a set of null directions (one per column of `null`) combines:
// those with an entry above 1e-6 of the direction's largest, ascending.
std::vector<Eigen::Index> columns_in(const Eigen::MatrixXd& null);

}  // namespace velmoran
