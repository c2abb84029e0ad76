// Columns that are exact combinations of others (a total beside its parts, a full
// one-hot block beside the intercept) leave the centred normal matrix C with
// eigenvalues at its rounding level. Whether X itself is singular there, at its own
// rounding, C cannot tell: that takes X's singular values. When C's spectrum splits
// far above its rounding into kept and near-null directions, the near-null ones are
// measured on the rows (‖X·v‖), and if X is null along them too, the least-norm answer
// comes from C's kept eigenpairs at the cost of the normal equations instead of a QR
// factor of the rows.
#pragma once

#include <Eigen/Dense>
#include <optional>

namespace velmoran {

// C = D·S·D with S of unit diagonal, S = V·Λ·Vᵀ split into kept eigenpairs and
// near-null directions (columns of `null`, in C's coordinates: unit in S's).
struct SeparatedSpectrum {
    Eigen::VectorXd scale;         // D
    Eigen::MatrixXd kept_vectors;  // V's kept columns
    Eigen::VectorXd kept_values;   // their eigenvalues, all ≥ kGap times the largest
    Eigen::MatrixXd null;          // D⁻¹ times V's other columns
    double largest = 0.0;          // Λ's largest
};

// Eigenvalues of S below this share of the largest are the near-null ones: the kept
// directions then hold C's rounding well enough that its near-null eigenvectors are
// X's to about 1e-10 of X's largest singular value.
inline constexpr double kGap = 1e-4;

// Along a near-null direction, X must be null to within this share of its largest
// singular value for the direction to be cut: far below the 1e-7 that still carries an
// answer, far above the error of the direction itself.
inline constexpr double kNullLevel = 1e-9;

// None when C has a non-positive or non-finite diagonal entry, or no eigenvalue below
// kGap of the largest (a full-rank C: nothing to cut), or only such ones.
std::optional<SeparatedSpectrum> separate_spectrum(const Eigen::MatrixXd& C);

// The least-norm solution of C·w = b within the kept directions: D⁻¹·V·Λ⁻¹·Vᵀ·D⁻¹·b.
Eigen::VectorXd kept_solve(const SeparatedSpectrum& spectrum, const Eigen::VectorXd& b);

}  // namespace velmoran
