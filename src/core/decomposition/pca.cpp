#include "core/decomposition/pca.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/base/validate.hpp"
#include "core/decomposition/dense.hpp"
#include "core/decomposition/pca_wide.hpp"
#include "core/decomposition/projection.hpp"

namespace velmoran {

namespace {

constexpr std::size_t kMaxPasses = 200;
constexpr double kConvergence = 1e-6;
constexpr double kTinyNorm = 1e-15;

const char* const kNotFinite = "Input contains NaN or infinity values";

// C Q for a p x p C and a p x k Q.
Array2<double> times(const Array2<double>& C, const Array2<double>& Q) {
    Array2<double> out({Q.shape[0], Q.shape[1]});
    dense::map(out).noalias() = dense::map(C) * dense::map(Q);
    return out;
}

// The sum over rows of a[i][e] * b[i][e], in row order.
double column_dot(const Array2<double>& a, const Array2<double>& b, std::size_t e) {
    const std::size_t k = a.shape[1];
    double s = 0.0;
    for (std::size_t i = 0; i < a.shape[0]; ++i) s += a.data[i * k + e] * b.data[i * k + e];
    return s;
}

// v minus its parts along the columns 0 .. o-1 of the row-major block, all
// measured first (classical Gram-Schmidt, which reads the block by rows).
void take_out_earlier(std::vector<double>& v, const Array2<double>& block, std::size_t o) {
    const std::size_t rows = block.shape[0], cols = block.shape[1];
    std::vector<double> parts(o, 0.0);
    for (std::size_t i = 0; i < rows; ++i) {
        const double* row = block.data.data() + i * cols;
        for (std::size_t j = 0; j < o; ++j) parts[j] += v[i] * row[j];
    }
    for (std::size_t i = 0; i < rows; ++i) {
        const double* row = block.data.data() + i * cols;
        double along = 0.0;
        for (std::size_t j = 0; j < o; ++j) along += row[j] * parts[j];
        v[i] -= along;
    }
}

double length(const std::vector<double>& v) {
    double squares = 0.0;
    for (double x : v) squares += x * x;
    return std::sqrt(squares);
}

// Column o of the block becomes a unit vector orthogonal to the columns before
// it: column o of `previous` with those taken out, or, where little of it is
// left, the axis that keeps most. A second taking out follows where the first
// removed much, the only case where rounding can leave a part along them.
void replace_column(Array2<double>& block, std::size_t o, const Array2<double>& previous) {
    constexpr double kEnoughLeft = 1e-6, kOnceIsEnough = 0.7;
    const std::size_t rows = block.shape[0], cols = block.shape[1];
    std::vector<double> v(rows);
    for (std::size_t i = 0; i < rows; ++i) v[i] = previous.data[i * cols + o];
    const double before = length(v);
    take_out_earlier(v, block, o);
    double left = length(v);
    if (left <= kEnoughLeft * before) {
        std::vector<double> axis(rows);
        left = -1.0;
        for (std::size_t a = 0; a < rows; ++a) {
            std::fill(axis.begin(), axis.end(), 0.0);
            axis[a] = 1.0;
            take_out_earlier(axis, block, o);
            if (const double kept = length(axis); kept > left) {
                left = kept;
                v = axis;
            }
        }
        take_out_earlier(v, block, o);
    } else if (left < kOnceIsEnough * before) {
        take_out_earlier(v, block, o);
    }
    const double norm = length(v);
    for (std::size_t i = 0; i < rows; ++i) block.data[i * cols + o] = v[i] / norm;
}

// Modified Gram-Schmidt on the columns: a column longer than `least` is
// normalised. A shorter one is left as it is without `previous`; with it, the
// column is replaced (replace_column) and marked in `replaced`. Either way it
// is then taken out of the later columns.
void orthonormalise(Array2<double>& block, double least, const Array2<double>* previous, std::vector<char>* replaced) {
    const std::size_t rows = block.shape[0], cols = block.shape[1];
    double* q = block.data.data();
    for (std::size_t o = 0; o < cols; ++o) {
        double squares = 0.0;
        for (std::size_t i = 0; i < rows; ++i) squares += q[i * cols + o] * q[i * cols + o];
        const double norm = std::sqrt(squares);
        const bool replace = previous && norm <= least;  // a NaN norm passes on
        if (replace) replace_column(block, o, *previous);
        else if (norm > least)
            for (std::size_t i = 0; i < rows; ++i) q[i * cols + o] /= norm;
        if (replaced) (*replaced)[o] = replace;
        for (std::size_t j = o + 1; j < cols; ++j) {
            double c = 0.0;
            for (std::size_t i = 0; i < rows; ++i) c += q[i * cols + j] * q[i * cols + o];
            for (std::size_t i = 0; i < rows; ++i) q[i * cols + j] -= c * q[i * cols + o];
        }
    }
}

}  // namespace

void gram_schmidt(Array2<double>& block) { orthonormalise(block, kTinyNorm, nullptr, nullptr); }

void orthonormalise_within_rank(Array2<double>& block, double least, const Array2<double>& previous,
                                std::vector<char>& replaced) {
    orthonormalise(block, least, &previous, &replaced);
}

namespace {

// Block power iteration on the p x p covariance, from a seeded start block.
PrincipalDirections tall_components(MatrixView<double> X, const Array1<double>& mean, std::size_t k, SeededRng& rng) {
    const std::size_t n = X.rows, p = X.cols;
    Array2<double> C = centred_gram(X, mean);
    const double divisor = n >= 2 ? double(n - 1) : 1.0;
    for (double& c : C.data) c /= divisor;
    double trace = 0.0;
    for (std::size_t i = 0; i < p; ++i) trace += C.data[i * p + i];
    if (!std::isfinite(trace)) return {{}, {}, trace};

    Array2<double> Q({p, k});
    for (double& q : Q.data) q = rng.unit_f64() - 0.5;
    gram_schmidt(Q);

    // A column of C Q left no longer than rounding makes it once the earlier
    // columns are out lies past the data's numerical rank: normalised, that
    // noise would bring an earlier direction back. The column this pass started
    // from, made orthogonal to the earlier ones, takes its place with a variance
    // of 0; should it hold a direction the earlier columns miss, the next pass
    // brings that out.
    const double least = double(p) * std::numeric_limits<double>::epsilon() * trace;
    // The eigenvalues are in the data's squared units: below a mean column
    // variance of 1 the stop test shrinks with it, so data in small units
    // iterate as far as the same data in unit scale. Each component's own
    // eigenvalue bounds its test too, so one far below the mean variance
    // iterates until it has settled relative to itself; rounding (`least`)
    // bounds it from below.
    const double settled = kConvergence * std::min(1.0, trace / double(p));
    auto settles = [&](double d, double eigenvalue) {
        return !(d >= std::min(settled, std::max(kConvergence * std::fabs(eigenvalue), least)));  // NaN d passes
    };
    std::vector<double> lambda(k, 0.0);
    std::vector<char> replaced(k, 0);
    // C Q of the current block feeds both the Rayleigh quotients of the
    // block and the next pass, which starts from it.
    Array2<double> CQ = times(C, Q);
    for (std::size_t pass = 0; pass < kMaxPasses; ++pass) {
        Array2<double> next = std::move(CQ);
        orthonormalise_within_rank(next, least, Q, replaced);
        CQ = times(C, next);
        bool converged = true;
        for (std::size_t e = 0; e < k; ++e) {
            const double quotient = replaced[e] ? 0.0 : column_dot(next, CQ, e);
            const double d = std::fabs(quotient - lambda[e]);
            lambda[e] = quotient;
            converged = converged && (d == 0.0 || settles(d, quotient));
        }
        Q = std::move(next);
        if (converged) break;
    }

    Array2<double> rows({k, p});
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t e = 0; e < k; ++e) rows.data[e * p + i] = Q.data[i * k + e];
    return {std::move(rows), std::move(lambda), trace};
}

}  // namespace

Status PCA::fit(MatrixView<double> X) {
    const std::size_t n = X.rows, p = X.cols, k = n_components;
    if (n == 0 || p == 0) return fail("Input array is empty");
    require_holdable(n, p);
    // A NaN or infinity makes its column's mean NaN or infinite, so finite means
    // spare the separate pass over X.
    Array1<double> new_mean = compute_mean(X);
    if (!all_finite(view_of(new_mean)) && !all_finite(X)) return fail(kNotFinite);
    if (k > p) return fail(format("n_components={} must be <= n_features={}", k, p));
    VM_TRY(check_fitted_finite(new_mean.data, "means"));

    SeededRng rng = SeededRng::from_seed(random_state.value_or(0));
    PrincipalDirections found = n < p ? wide_components(X, new_mean, k, rng) : tall_components(X, new_mean, k, rng);
    // In an overflowed covariance every direction would seem past the rank.
    if (!std::isfinite(found.trace)) return fitted_overflow("components");
    VM_TRY(check_fitted_finite(found.rows.data, "components"));
    std::vector<double> ratio(k, 0.0);
    if (found.trace > 0.0)
        for (std::size_t e = 0; e < k; ++e) ratio[e] = found.variances[e] / found.trace;

    components = std::move(found.rows);
    explained_variance = make_vector(std::move(found.variances));
    explained_variance_ratio = make_vector(std::move(ratio));
    mean = std::move(new_mean);
    return {};
}

Result<UnfilledMatrix> PCA::transform(MatrixView<double> X) const {
    VM_TRY(check_fitted(components.has_value(), "PCA"));
    const std::size_t k = components->shape[0];
    require_memory({bytes_for<double>(X.rows, k)});
    const std::size_t p = mean->size();
    if (X.cols != p) {
        if (!all_finite(X)) return fail(kNotFinite);
        return feature_mismatch(p, X.cols);
    }
    // The products test the values as they read them, each block of rows apart,
    // and write every element of the result.
    UnfilledMatrix out(X.rows, k);
    std::vector<char> finite((X.rows + dense::kRowBlock - 1) / dense::kRowBlock);
    dense::for_row_blocks(X.rows, [&](Eigen::Index first, Eigen::Index count) {
        finite[std::size_t(first) / dense::kRowBlock] =
            project_rows(X, first, count, *components, mean->data.data(), out.row(std::size_t(first)));
    });
    if (std::find(finite.begin(), finite.end(), 0) != finite.end()) return fail(kNotFinite);
    return out;
}

Result<UnfilledMatrix> PCA::inverse_transform(MatrixView<double> Z) const {
    VM_TRY(check_fitted(components.has_value(), "PCA"));
    const std::size_t p = mean->size();
    require_memory({bytes_for<double>(Z.rows, p)});
    if (!all_finite(Z)) return fail(kNotFinite);
    if (Z.cols != n_components) return fail(format("Expected {} components, got {}", n_components, Z.cols));
    UnfilledMatrix out(Z.rows, p);  // every element written by the products
    dense::for_row_blocks(Z.rows, [&](Eigen::Index first, Eigen::Index count) {
        reconstruct_rows(Z, first, count, *components, mean->data.data(), out.row(std::size_t(first)));
    });
    return out;
}

Result<UnfilledMatrix> PCA::fit_transform(MatrixView<double> X) {
    VM_TRY(fit(X));
    return transform(X);
}

}  // namespace velmoran
