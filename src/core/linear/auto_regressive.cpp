#include "core/linear/auto_regressive.hpp"

#include <new>
#include <string>
#include <vector>

#include "core/base/format.hpp"
#include "core/base/matrix_product.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/validate.hpp"
#include "core/linear/cholesky.hpp"
#include "core/linear/least_squares.hpp"

namespace velmoran {

namespace {

// With fewer windows than unknowns (the intercept and a weight per lag) the
// least-squares weights are not determined: the normal equations are singular
// and their factorisation passes or fails on rounding alone, passing with
// weights in the thousands. A series of that length is refused, whatever its values.
Status check_windows(std::size_t n, std::uint64_t lags) {
    if (n > lags && n - lags >= lags + 1) return {};
    const std::string needed = lags < (std::uint64_t{1} << 62) ? std::to_string(2 * lags + 1) : "2 x lags + 1";
    return fail(
        format("Not enough data: lags={} needs at least {} values, as many windows (values - lags) as "
               "unknowns (lags + 1); got {}",
               lags, needed, n));
}

// Whether no pivot of the Cholesky factor of A lost more than all but 1e-8 of
// its diagonal: lag windows so nearly collinear (a straight line, a pure
// sinusoid at more than two lags) leave pivots at rounding level, positive or
// not as rounding falls, and weights that are rounding alone.
bool well_conditioned(const Array2<double>& A, const Array2<double>& L) {
    const std::size_t q = A.shape[0];
    for (std::size_t i = 0; i < q; ++i) {
        const double pivot = L.data[i * q + i];
        if (!(pivot * pivot > 1e-8 * A.data[i * q + i])) return false;
    }
    return true;
}

// Least squares on the lag windows themselves, as LinearRegression fits them:
// accurate where the normal equations are not, and of least norm where the
// windows are collinear, so that every series of a kind gets the same answer.
Status fit_from_windows(AutoRegressive& model, VectorView<double> y) {
    const std::size_t p = model.lags, windows = y.size - p;
    require_holdable(windows, p);
    std::vector<double> design(windows * p), target(windows);
    for (std::size_t i = 0; i < windows; ++i) {
        for (std::size_t c = 1; c <= p; ++c) design[i * p + c - 1] = y[p + i - c];
        target[i] = y[p + i];
    }
    const MatrixView<double> X{design.data(), windows, p, std::ptrdiff_t(p), 1};
    const VectorView<double> z{target.data(), windows, 1};
    Result<LinearFit> fit = fit_least_squares(X, z, true, std::nullopt);
    if (!fit) return std::move(fit).error();
    model.intercept = fit->intercept;
    model.coef = std::move(fit->coef);
    return {};
}

}  // namespace

Status AutoRegressive::fit(VectorView<double> y) {
    VM_TRY(check_windows(y.size, lags));
    require_holdable(y.size, 1);
    // One NaN or infinity would pass into every coefficient.
    VM_TRY(check_finite_input(y));
    const std::size_t p = lags, windows = y.size - p, width = p + 2;
    // The Gram matrix of the rows [1, y[p+i-1], ..., y[i], y[p+i]]: the design
    // (most recent lag first) with its target beside it, so that it holds both
    // DᵀD and Dᵀz. The rows are written from the series a tile at a time and
    // never held whole; one block keeps the work on the calling thread.
    auto write_rows = [&](std::size_t lo, std::size_t hi, double* out) {
        for (std::size_t i = lo; i < hi; ++i, out += width) {
            out[0] = 1.0;
            for (std::size_t c = 1; c <= p; ++c) out[c] = y[p + i - c];
            out[p + 1] = y[p + i];
        }
    };
    const Array2<double> gram = gram_of_rows(windows, width, windows, write_rows);

    const std::size_t q = p + 1;
    Array2<double> A({q, q}), b({q, 1});
    for (std::size_t r = 0; r < q; ++r) {
        for (std::size_t c = 0; c < q; ++c) A.data[r * q + c] = gram.data[r * width + c];
        b.data[r] = gram.data[r * width + q];
    }
    auto L = cholesky_decompose(A);
    if (!L || !well_conditioned(A, *L)) return fit_from_windows(*this, y);
    const Array2<double> beta = cholesky_solve(*L, b);
    VM_TRY(check_fitted_finite(beta.data, "coefficients"));
    intercept = beta.data[0];
    coef = make_vector(std::vector<double>(beta.data.begin() + 1, beta.data.end()));
    return {};
}

Result<Array1<double>> AutoRegressive::predict(std::uint64_t steps, VectorView<double> last_y) const {
    VM_TRY(check_fitted_as(coef.has_value(), "Not fitted"));
    // A NaN or an infinity would pass into every forecast after it.
    VM_TRY(check_finite_input(last_y));
    const std::size_t p = coef->size();
    if (steps == 0) return Array1<double>({0});
    if (last_y.size < p) return fail(format("Not enough history: last_y has {} values, lags is {}", last_y.size, lags));
    // The last p values of last_y, then the forecasts as they are made.
    std::size_t length = 0;
    if (__builtin_add_overflow(p, steps, &length)) throw std::bad_alloc();
    Array1<double> history({length});
    for (std::size_t k = 0; k < p; ++k) history.data[k] = last_y[last_y.size - p + k];
    const double* weights = coef->data.data();
    for (std::size_t t = p; t < history.size(); ++t) {
        double f = intercept;
        for (std::size_t k = 0; k < p; ++k) f += weights[k] * history.data[t - 1 - k];
        history.data[t] = f;
    }
    return make_vector(std::vector<double>(history.data.begin() + std::ptrdiff_t(p), history.data.end()));
}

}  // namespace velmoran
