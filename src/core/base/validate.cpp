/*
 * Implements the shared input checks. A test lambda travels down through any_element, any_unit,
 * any_in_vector and any_in_run to any_in_run_body, which runs it as AVX2 four-lane code when the
 * processor has it and as two-lane code otherwise. A matrix laid out as one run is cut into units
 * of kChunk values and any other matrix into rows; small matrices are tested unit by unit on the
 * calling thread, large ones on the pool through a shared flag. The Status checks build their
 * messages with fail and format.
 */
#include "core/base/validate.hpp"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <type_traits>

#include "core/base/block_reduce.hpp"
#include "core/base/cpu_dispatch.hpp"
#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {
namespace {

// Matrices below 2^16 = 65536 elements are scanned on the calling thread; larger ones are spread
// over the pool.
constexpr std::size_t kSerialElements = 1 << 16;
// Values tested between two looks at the result, so the inner loop has no exit
// and vectorises.
constexpr std::size_t kChunk = 2048;

// |x| of a value, or of each lane of a vector by clearing its sign bits.
template <class T>
VELMORAN_KERNEL_BODY T magnitude(T x) {
    if constexpr (std::is_same_v<T, double>) {
        return std::fabs(x);
    } else {
        using Mask = decltype(x < x);
        // -0.0 has only the sign bit set, so ANDing each lane with its complement clears that bit
        // alone: -3.5 becomes 3.5.
        return T(Mask(x) & ~Mask(lanes::splat<T>(-0.0)));
    }
}

// Lambdas rather than functions, so each scan is compiled with its test inlined.
// A test takes a value, or a vector of values and gives a mask of lanes.
constexpr auto is_infinite = [](auto x) __attribute__((always_inline)) { return magnitude(x) == INFINITY; };
// NaN is the only value that compares unequal to itself.
constexpr auto is_nan = [](auto x) __attribute__((always_inline)) { return x != x; };
// Written as not (≤ DBL_MAX) so that NaN, for which the comparison is false, counts as not finite
// along with ±inf.
constexpr auto not_finite = [](auto x) __attribute__((always_inline)) { return !(magnitude(x) <= DBL_MAX); };

// Values a vector of W lanes at a time, the lanes' findings gathered once a chunk.
template <std::size_t W, class Pred>
VELMORAN_KERNEL_BODY bool any_in_run_body(const double* values, std::size_t n, Pred pred) {
    using V = typename lanes::Vec<W>::Lanes;
    using M = typename lanes::Vec<W>::Mask;
    // The scan stops at the end of the first chunk that holds a hit, so a bad value early in a
    // long run ends it after at most kChunk values.
    for (std::size_t at = 0; at < n; at += kChunk) {
        const std::size_t end = std::min(n, at + kChunk);
        M lanes_found{};
        std::size_t i = at;
        // A lane that compares true sets all its bits, so OR-ing the masks keeps every lane that
        // has ever matched.
        for (; i + W <= end; i += W) lanes_found |= M(pred(lanes::load<V>(values + i)));
        bool found = false;
        // The up to W − 1 values after the last whole vector: a chunk of 2047 values with W = 4
        // leaves 3 here.
        for (; i < end; ++i) found |= pred(values[i]);
        for (std::size_t l = 0; l < W; ++l) found |= lanes_found[l] != 0;
        if (found) return true;
    }
    return false;
}

template <class Pred>
VELMORAN_TARGET_AVX2 bool any_in_run_avx2(const double* values, std::size_t n, Pred pred) {
    return any_in_run_body<4>(values, n, pred);
}

template <class Pred>
bool any_in_run(const double* values, std::size_t n, Pred pred) {
    // The processor is asked on every call.
    if (cpu_has_avx2()) return any_in_run_avx2(values, n, pred);
    return any_in_run_body<2>(values, n, pred);
}

template <class Pred>
bool any_in_vector(VectorView<double> v, Pred pred) {
    // A strided vector is tested one element at a time and stops at its first hit.
    if (v.contiguous()) return any_in_run(v.data, v.size, pred);
    for (std::size_t i = 0; i < v.size; ++i)
        if (pred(v[i])) return true;
    return false;
}

// Whether pred holds for some element; `units` pieces of work, unit k tested by
// test(k), spread over the pool when the matrix is large.
template <class Test>
bool any_unit(std::size_t units, std::size_t elements, Test test) {
    if (elements < kSerialElements) {
        for (std::size_t k = 0; k < units; ++k)
            if (test(k)) return true;
        return false;
    }
    // Each unit reads the flag before it starts, so the others stop soon after a hit; a unit that
    // is already running finishes.
    std::atomic<bool> found{false};
    parallel_for(0, units, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi && !found.load(std::memory_order_relaxed); ++k)
            if (test(k)) found.store(true, std::memory_order_relaxed);
    });
    return found.load();
}

template <class Pred>
bool any_element(MatrixView<double> X, Pred pred) {
    const std::size_t n = X.size();
    // Either order is one run of n values, and a test does not care where an element sits, so unit
    // k covers values from k·kChunk and the last unit takes what is left.
    if (X.c_contiguous() || X.f_contiguous()) {
        const std::size_t units = block_count(n, kChunk);
        return any_unit(units, n, [&](std::size_t k) {
            const std::size_t at = k * kChunk;
            return any_in_run(X.data + at, std::min(kChunk, n - at), pred);
        });
    }
    // Any other layout is scanned one unit per row through its row view.
    return any_unit(X.rows, n, [&](std::size_t i) { return any_in_vector(X.row(i), pred); });
}

}  // namespace

bool all_finite(MatrixView<double> X) { return !any_element(X, not_finite); }

bool all_finite(VectorView<double> v) { return !any_in_vector(v, not_finite); }

bool all_finite(std::span<const double> values) { return !any_in_run(values.data(), values.size(), not_finite); }

bool all_finite_two_lanes(std::span<const double> values) {
    return !any_in_run_body<2>(values.data(), values.size(), not_finite);
}

bool any_infinite(MatrixView<double> X) { return any_element(X, is_infinite); }

bool any_nan(MatrixView<double> X) { return any_element(X, is_nan); }

bool any_nan(VectorView<double> v) { return any_in_vector(v, is_nan); }

Error feature_mismatch(std::size_t expected, std::size_t got, std::string_view unit) {
    // An empty unit drops the word together with its space.
    if (unit.empty()) return fail(format("Feature mismatch: expected {}, got {}", expected, got));
    return fail(format("Feature mismatch: expected {} {}, got {}", expected, unit, got));
}

Status check_feature_count(std::size_t expected, std::size_t got, std::string_view unit) {
    if (got != expected) return feature_mismatch(expected, got, unit);
    return {};
}

Status check_no_infinity(MatrixView<double> X) {
    require_holdable(X.rows, X.cols);
    if (any_infinite(X)) return fail("Input contains infinity");
    return {};
}

// The message names X first, although y_name comes first among the parameters.
Error sample_count_mismatch(std::size_t rows, std::size_t elements, std::string_view y_name, std::string_view x_name) {
    return fail(format("Sample count mismatch: {} has {} rows, {} has {} elements", x_name, rows, y_name, elements));
}

Status check_sample_count(MatrixView<double> X, VectorView<double> y) { return check_sample_count(X.rows, y.size); }

Status check_sample_count(std::size_t rows, std::size_t elements, std::string_view y_name) {
    if (elements != rows) return sample_count_mismatch(rows, elements, y_name);
    return {};
}

Status check_fitted(bool fitted, std::string_view subject) {
    if (!fitted) return fail(format("{} is not fitted yet", subject));
    return {};
}

Status check_fitted_as(bool fitted, std::string_view message) {
    if (!fitted) return fail(std::string(message));
    return {};
}

// The range is checked first so the message names the index that is out of range; then a sorted
// copy brings repeats together, and the smallest repeated index is reported: {3, 1, 3} gives
// "names column 3 twice".
Status check_categorical_columns(std::span<const std::uint64_t> columns, std::size_t n_features) {
    for (std::uint64_t c : columns)
        if (c >= n_features)
            return fail(format("categorical_features names column {}, but X has {} features", c, n_features));
    std::vector<std::uint64_t> sorted(columns.begin(), columns.end());
    std::sort(sorted.begin(), sorted.end());
    const auto repeated = std::adjacent_find(sorted.begin(), sorted.end());
    if (repeated != sorted.end()) return fail(format("categorical_features names column {} twice", *repeated));
    return {};
}

Result<std::vector<std::uint64_t>> categorical_columns_of_mask(std::span<const std::uint64_t> mask,
                                                               std::size_t n_features) {
    if (mask.size() != n_features)
        return fail(
            format("categorical_features given as bools is a mask of one per column, but it has {} and X "
                   "has {} features; or give the column numbers",
                   mask.size(), n_features));
    std::vector<std::uint64_t> columns;
    for (std::size_t j = 0; j < mask.size(); ++j)
        if (mask[j] != 0) columns.push_back(j);
    return columns;
}

Status check_not_empty(MatrixView<double> X) {
    // Only rows are counted; an X with rows but no columns passes.
    if (X.rows == 0) return fail("Cannot fit on empty data");
    return {};
}

Status check_labels(VectorView<double> y) {
    require_holdable(y.size, 1);
    // NaN is tested first, so labels holding both NaN and infinity are refused as NaN.
    if (any_in_vector(y, is_nan)) return fail("Labels must not be NaN");
    if (any_in_vector(y, is_infinite)) return fail("Labels must not be infinite");
    return {};
}

Status check_finite_target(VectorView<double> y) {
    require_holdable(y.size, 1);
    if (any_in_vector(y, not_finite)) return fail("Input y contains NaN or infinity");
    return {};
}

namespace {
Error not_finite_input() { return fail("Input contains NaN or infinity values"); }
}  // namespace

Status check_finite_input(MatrixView<double> X) {
    require_holdable(X.rows, X.cols);
    return all_finite(X) ? Status{} : not_finite_input();
}

Status check_finite_input(VectorView<double> v) {
    require_holdable(v.size, 1);
    return all_finite(v) ? Status{} : not_finite_input();
}

// This overload scans without first calling require_holdable.
Status check_finite_input(std::span<const double> values) { return all_finite(values) ? Status{} : not_finite_input(); }

Error fitted_overflow(std::string_view what) {
    return fail(format("Input values overflow: the fitted {} are not finite", what));
}

Status check_fitted_finite(std::span<const double> values, std::string_view what) {
    if (!all_finite(values)) return fitted_overflow(what);
    return {};
}

Status check_fitted_finite(std::span<const float> values, std::string_view what) {
    // Floats are tested one at a time with std::isfinite, with no vector scan.
    for (float v : values)
        if (!std::isfinite(v)) return fitted_overflow(what);
    return {};
}

}  // namespace velmoran
