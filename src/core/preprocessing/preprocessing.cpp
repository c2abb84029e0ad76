/*
 * Implements StandardScaler, MinMaxScaler, LabelEncoderCore and OneHotEncoderCore on a few shared
 * helpers. The scalers compute per-column state in fit and replace it only once every column is
 * done. Their transforms copy the input with copy_for_transform, keeping its layout, and rewrite
 * the copy element by element in parallel over rows. The encoders keep ascending, unique label
 * lists built by sorted_unique under label_order, and locate values in them with the binary search
 * in find_label. column_sum and copy_for_transform are defined outside the anonymous namespace.
 */
#include "core/preprocessing/preprocessing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <initializer_list>
#include <limits>

#include "core/base/fault.hpp"
#include "core/base/float_order.hpp"
#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/validate.hpp"

namespace velmoran {
namespace {

// ---- scalers -----------------------------------------------------------------

double unrolled_sum(const double* x, std::size_t n, std::ptrdiff_t step) {
    // Keeps eight running sums, one per position mod 8, and combines them in a fixed pairwise
    // order, so the sum depends only on the values and n. Example with n = 19: two full blocks
    // fill p, then elements 16, 17 and 18 are added one at a time.
    double p[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    std::size_t full = n / 8 * 8;
    for (std::size_t b = 0; b < full; b += 8)
        for (std::size_t k = 0; k < 8; ++k) p[k] += x[static_cast<std::ptrdiff_t>(b + k) * step];
    // Reordering these additions changes the rounding of the result.
    double sum = 0.0 + (p[0] + p[4]);
    sum += p[1] + p[5];
    sum += p[2] + p[6];
    sum += p[3] + p[7];
    for (std::size_t i = full; i < n; ++i) sum += x[static_cast<std::ptrdiff_t>(i) * step];
    return sum;
}

// Applies `op(value, column)` to every element of a transform's copy, in parallel over rows.
template <class Op>
void for_each_element(Array2<double>& out, Op op) {
    // A Fortran-ordered copy is indexed column-major, so each element is rewritten in place
    // whatever the layout. Rows are split among the threads.
    std::size_t rows = out.shape[0], cols = out.shape[1];
    bool fortran = out.order == MemoryOrder::fortran;
    double* data = out.data.data();
    parallel_for(0, rows, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t j = 0; j < cols; ++j) {
                double& x = fortran ? data[j * rows + i] : data[i * cols + j];
                x = op(x, j);
            }
    });
}

// Holds a reference, so it is valid only while the initializer list built at the call exists.
struct NamedArray {
    const char* name;
    const Array1<double>& values;
};

// A restored state is taken as it comes; before a transform reads per-column
// arrays, refuse any that is not as long as the fitted width rather than read
// past its end.
Status check_state_lengths(const char* model, std::size_t width, std::initializer_list<NamedArray> arrays) {
    // Stops at the first array whose length differs, and the message names that array.
    for (const NamedArray& a : arrays)
        if (a.values.size() != width)
            return fail(format("{} state is inconsistent: {} has {} entries, expected {}", model, a.name,
                               a.values.size(), width));
    return {};
}

Status check_transform_input(const StandardScaler& s, MatrixView<double> X) {
    // Fitted state is checked first, since the lines after it read mean and scale.
    VM_TRY(check_fitted(s.mean.has_value() && s.scale.has_value(), "StandardScaler"));
    require_memory({bytes_for<double>(X.rows, X.cols)});  // the result
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    VM_TRY(check_feature_count(s.mean->size(), X.cols));
    // scale is read only when with_std is set, so only then must its length match the fitted
    // width.
    if (s.with_std) return check_state_lengths("StandardScaler", s.mean->size(), {{"scale", *s.scale}});
    return {};
}

// The value and width checks both MinMaxScaler transforms share.
Status check_min_max_input(const MinMaxScaler& s, MatrixView<double> X) {
    // The result's memory is requested before the value scan. s.scale is dereferenced here, so
    // callers must confirm fitted state first.
    require_memory({bytes_for<double>(X.rows, X.cols)});  // the result
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    return check_feature_count(s.scale->size(), X.cols);
}

// ---- label orders --------------------------------------------------------------

// Integers numerically, strings by their bytes (unsigned, a proper prefix
// first), floats by totalOrder, so floats are equal only when their bits are.
template <class T>
std::strong_ordering label_order(const T& a, const T& b) {
    return a <=> b;
}
// Comparing totalOrder keys gives NaN a place in the order, so std::sort gets a strict weak
// ordering even with NaNs present. Under this order 0.0 and −0.0 stay distinct.
std::strong_ordering label_order(double a, double b) { return total_order_key(a) <=> total_order_key(b); }

// Sorts ascending and drops repeats, keeping the first of each run.
template <class T>
std::vector<T> sorted_unique(std::vector<T> values) {
    // Sorting with label_order rather than < keeps NaN labels from breaking the sort.
    std::sort(values.begin(), values.end(), [](const T& a, const T& b) { return label_order(a, b) < 0; });
    auto last =
        std::unique(values.begin(), values.end(), [](const T& a, const T& b) { return label_order(a, b) == 0; });
    // std::unique keeps the first of each equal run; for doubles, equal means identical bits.
    values.erase(last, values.end());
    return values;
}

template <class T>
std::vector<T> copy_of(VectorView<T> view) {
    // Reads through the view element by element, so any stride works, including a negative one.
    std::vector<T> out(view.size);
    for (std::size_t i = 0; i < view.size; ++i) out[i] = view[i];
    return out;
}

// The position of `value` in sorted `classes`. The halving steps are fixed so
// that a restored, unsorted list gives the same answers on every build.
template <class T>
std::optional<std::size_t> find_label(const std::vector<T>& classes, const T& value) {
    // An empty list returns before classes[0] would be read.
    if (classes.empty()) return std::nullopt;
    std::size_t base = 0, size = classes.size();
    // Example, searching [1, 3, 5, 7, 9] for 7: base 0, size 5 → mid 2, 5 ≤ 7, base 2, size 3 →
    // mid 3, base 3, size 2 → mid 4, 9 > 7, size 1. classes[3] is 7, so the result is 3.
    while (size > 1) {
        std::size_t half = size / 2;
        std::size_t mid = base + half;
        if (label_order(classes[mid], value) <= 0) base = mid;
        size -= half;
    }
    // base ends at the last element not above value, and only an exact match is returned.
    if (label_order(classes[base], value) == 0) return base;
    return std::nullopt;
}

// ---- LabelEncoder ---------------------------------------------------------------

template <class T, class ValueAt>
Result<std::vector<std::int64_t>> encode_labels(const std::optional<std::vector<T>>& classes, const char* not_fitted,
                                                std::size_t n, ValueAt value_at) {
    // A missing class list fails with the not-fitted message for that kind.
    if (!classes) return fail(not_fitted);
    std::vector<std::int64_t> out(n);
    // Stops at the first unseen label, so no partial output is returned.
    for (std::size_t i = 0; i < n; ++i) {
        const T& value = value_at(i);
        auto position = find_label(*classes, value);
        if (!position) return fail(format("y contains previously unseen labels: {}", value));
        out[i] = static_cast<std::int64_t>(*position);
    }
    return out;
}

template <class T>
Result<std::vector<T>> decode_labels(const std::optional<std::vector<T>>& classes, const char* not_fitted,
                                     VectorView<std::int64_t> y) {
    if (!classes) return fail(not_fitted);
    std::vector<T> out;
    out.reserve(y.size);
    for (std::size_t i = 0; i < y.size; ++i) {
        std::int64_t index = y[i];
        // The negative test comes first, then the unsigned comparison against the class count.
        if (index < 0 || static_cast<std::uint64_t>(index) >= classes->size())
            return fail(format("y contains out-of-bounds index: {}", index));
        out.push_back((*classes)[static_cast<std::size_t>(index)]);
    }
    return out;
}

constexpr const char* not_fitted_int = "LabelEncoder not fitted on integers";
constexpr const char* not_fitted_str = "LabelEncoder not fitted on strings";
constexpr const char* not_fitted_float = "LabelEncoder not fitted on floats";

// ---- OneHotEncoder ----------------------------------------------------------------

constexpr std::size_t int_kind = 0;
constexpr std::size_t str_kind = 1;

std::size_t width_of(const ColumnCategories& c) {
    return std::visit([](const auto& values) { return values.size(); }, c);
}

// Where each column's block starts; the last entry is the total width.
std::vector<std::size_t> block_offsets(const std::vector<ColumnCategories>& categories) {
    std::vector<std::size_t> offsets(categories.size() + 1, 0);
    for (std::size_t i = 0; i < categories.size(); ++i) offsets[i + 1] = offsets[i] + width_of(categories[i]);
    return offsets;
}

// Fills a zeroed indicator matrix row by row; `value_at(row, column)` reads the input.
template <std::size_t Kind, class ValueAt>
Result<Array2<double>> encode_rows(const OneHotEncoderCore& e, std::size_t rows, ValueAt value_at,
                                   const char* wrong_kind) {
    std::vector<std::size_t> offsets = block_offsets(e.categories);
    std::size_t width = offsets.back();
    // Any value other than "error" leaves the block of an unknown category all zero.
    bool strict = e.handle_unknown == "error";
    Array2<double> out({rows, width}, 0.0);
    double* data = out.data.data();
    // Each parallel task writes only row r of the zeroed matrix.
    VM_TRY(parallel_try_each(0, rows, [&](std::size_t r) -> Status {
        for (std::size_t i = 0; i < e.categories.size(); ++i) {
            const auto* categories = std::get_if<Kind>(&e.categories[i]);
            if (categories == nullptr) return fail(wrong_kind);
            const auto& value = value_at(r, i);
            if (auto p = find_label(*categories, value)) data[r * width + offsets[i] + *p] = 1.0;
            else if (strict) return fail(format("Found unknown category {} in column {}", value, i));
        }
        return {};
    }));
    return out;
}

// The first position of the largest value of a block; a NaN is never taken
// over an earlier value. An empty block gives position 0.
std::size_t first_max(VectorView<double> row, std::size_t begin, std::size_t end) {
    // Ties keep the first position, and a NaN never wins a comparison.
    if (begin == end) return 0;
    std::size_t best = 0;
    double max = row[begin];
    for (std::size_t k = begin + 1; k < end; ++k)
        if (row[k] > max) {
            max = row[k];
            best = k - begin;
        }
    return best;
}

Status check_encoded_width(const OneHotEncoderCore& e, MatrixView<double> X) {
    std::size_t width = e.total_width();
    return check_feature_count(width, X.cols, "one-hot encoded columns");
}

// Picks each row's category per column; `store(row, column, category)` writes the result.
template <std::size_t Kind, class Store>
Status decode_rows(const OneHotEncoderCore& e, MatrixView<double> X, const char* wrong_kind, Store store) {
    // Offsets are computed once per call and read by every row task.
    std::vector<std::size_t> offsets = block_offsets(e.categories);
    return parallel_try_each(0, X.rows, [&](std::size_t r) -> Status {
        VectorView<double> row = X.row(r);
        for (std::size_t i = 0; i < e.categories.size(); ++i) {
            const auto* categories = std::get_if<Kind>(&e.categories[i]);
            if (categories == nullptr) return fail(wrong_kind);
            // Refuses an empty block, which first_max would answer with 0.
            if (categories->empty())
                return fail(format("Column {} was fitted on no values: it has no category to give", i));
            store(r, i, at(*categories, first_max(row, offsets[i], offsets[i + 1])));
        }
        return {};
    });
}

}  // namespace

// ---- shared -----------------------------------------------------------------------

double column_sum(VectorView<double> column) {
    // Contiguous columns go straight to the eight-way sum.
    if (column.stride == 1) return unrolled_sum(column.data, column.size, 1);
    // With stride −1, data is the last element in memory, so stepping back size − 1 reaches the
    // first and the same elements are summed forward in memory order. The size test keeps size − 1
    // from wrapping at 0.
    if (column.stride == -1 && column.size > 0)
        return unrolled_sum(column.data - static_cast<std::ptrdiff_t>(column.size - 1), column.size, 1);
    // Any other stride is summed one element at a time, in order.
    double sum = 0.0;
    for (std::size_t i = 0; i < column.size; ++i) sum += column[i];
    return sum;
}

Array2<double> copy_for_transform(MatrixView<double> X) {
    // A view that is both C- and F-contiguous, such as a single row or column, is copied in C
    // order.
    bool fortran = X.f_contiguous() && !X.c_contiguous();
    Array2<double> out({X.rows, X.cols}, 0.0);
    out.order = fortran ? MemoryOrder::fortran : MemoryOrder::c;
    // Reads X by logical index, so any source strides work.
    for (std::size_t i = 0; i < X.rows; ++i)
        for (std::size_t j = 0; j < X.cols; ++j) out.data[fortran ? j * X.rows + i : i * X.cols + j] = X(i, j);
    return out;
}

// ---- StandardScaler -------------------------------------------------------------------

Status StandardScaler::fit(MatrixView<double> X) {
    // Empty input, oversized input and non-finite values are all refused before any state changes.
    if (X.size() == 0) return fail("Input array is empty");
    require_holdable(X.rows, X.cols);
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    std::size_t d = X.cols;
    auto n = static_cast<double>(X.rows);
    Array1<double> new_mean({d}), new_var({d}), new_scale({d});
    parallel_for_each(0, d, [&](std::size_t j) {
        VectorView<double> column = X.column(j);
        // Two passes: the mean first, then the squared deviations from it, divided by n rather
        // than n − 1.
        double m = column_sum(column) / n;
        double squares = -0.0;
        for (std::size_t i = 0; i < column.size; ++i) squares += (column[i] - m) * (column[i] - m);
        double v = squares / n;
        new_mean.data[j] = m;
        new_var.data[j] = v;
        // Zero variance gets scale 1, so dividing leaves the centred values unchanged. Example
        // column [1, 5]: mean 3, squares 8, variance 4, scale 2.
        new_scale.data[j] = v == 0.0 ? 1.0 : std::sqrt(v);
    });
    // State is replaced together, only after every column is done.
    mean = std::move(new_mean);
    var = std::move(new_var);
    scale = std::move(new_scale);
    n_samples_seen = X.rows;
    return {};
}

Result<Array2<double>> StandardScaler::transform(MatrixView<double> X) const {
    VM_TRY(check_transform_input(*this, X));
    Array2<double> out = copy_for_transform(X);
    // Taken after the checks, which ensure both arrays exist and match the width.
    const double* m = mean->data.data();
    const double* s = scale->data.data();
    for_each_element(out, [&](double x, std::size_t j) {
        // Centres, then scales; inverse_transform undoes these steps in reverse order.
        if (with_mean) x = x - m[j];
        if (with_std) x = x / s[j];
        return x;
    });
    return out;
}

Result<Array2<double>> StandardScaler::inverse_transform(MatrixView<double> X) const {
    VM_TRY(check_transform_input(*this, X));
    Array2<double> out = copy_for_transform(X);
    const double* m = mean->data.data();
    const double* s = scale->data.data();
    for_each_element(out, [&](double x, std::size_t j) {
        // Multiplies before adding the mean back, reversing transform's order.
        if (with_std) x = x * s[j];
        if (with_mean) x = x + m[j];
        return x;
    });
    return out;
}

// ---- MinMaxScaler ----------------------------------------------------------------------

Result<MinMaxScaler> MinMaxScaler::create(double lower, double upper) {
    // A NaN bound makes this comparison false, so it passes here and is caught later by fit's
    // finiteness check.
    if (lower >= upper) return fail("feature_range min must be less than max");
    MinMaxScaler s;
    s.feature_range = {lower, upper};
    return s;
}

Status MinMaxScaler::check_finite_range(std::pair<double, double> range) {
    if (!std::isfinite(range.first) || !std::isfinite(range.second))
        return fail("feature_range must hold finite bounds");
    return {};
}

Status MinMaxScaler::fit(MatrixView<double> X) {
    // The range is checked again at fit time, because create does not refuse infinite bounds and
    // feature_range is a public field.
    VM_TRY(check_finite_range(feature_range));
    if (X.size() == 0) return fail("Input array is empty");
    require_holdable(X.rows, X.cols);
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    std::size_t d = X.cols;
    auto [lower, upper] = feature_range;
    Array1<double> new_min({d}), new_max({d}), new_scale({d}), new_offset({d});
    parallel_for_each(0, d, [&](std::size_t j) {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < X.rows; ++i) {
            double x = X(i, j);
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
        // A constant column has range 0, scale 1 and offset lower − lo, so every value maps to
        // lower. Example column [2, 6] with range (0, 1): scale 0.25, offset −0.5.
        double range = hi - lo;
        // A range that overflows to infinity gives scale 0.
        double s = range != 0.0 ? (upper - lower) / range : 1.0;
        new_min.data[j] = lo;
        new_max.data[j] = hi;
        new_scale.data[j] = s;
        new_offset.data[j] = lower - lo * s;
    });
    // The four arrays are replaced together, only after the parallel loop finishes.
    data_min = std::move(new_min);
    data_max = std::move(new_max);
    scale = std::move(new_scale);
    min = std::move(new_offset);
    return {};
}

Result<Array2<double>> MinMaxScaler::transform(MatrixView<double> X) const {
    VM_TRY(check_fitted(scale.has_value() && min.has_value(), "MinMaxScaler"));
    VM_TRY(check_min_max_input(*this, X));
    // Only min needs a length check; the width check above already matched scale to X.
    VM_TRY(check_state_lengths("MinMaxScaler", scale->size(), {{"min", *min}}));
    Array2<double> out = copy_for_transform(X);
    const double* s = scale->data.data();
    const double* offset = min->data.data();
    for_each_element(out, [&](double x, std::size_t j) { return s[j] * x + offset[j]; });
    return out;
}

Result<Array2<double>> MinMaxScaler::inverse_transform(MatrixView<double> X) const {
    VM_TRY(check_fitted(scale.has_value() && min.has_value() && data_min.has_value(), "MinMaxScaler"));
    VM_TRY(check_min_max_input(*this, X));
    VM_TRY(check_state_lengths("MinMaxScaler", scale->size(), {{"min", *min}, {"data_min", *data_min}}));
    Array2<double> out = copy_for_transform(X);
    const double* s = scale->data.data();
    const double* offset = min->data.data();
    const double* lowest = data_min->data.data();
    // A zero scale, which fit gives an overflowed range, decodes every value in that column to its
    // training minimum.
    for_each_element(out, [&](double x, std::size_t j) { return s[j] != 0.0 ? (x - offset[j]) / s[j] : lowest[j]; });
    return out;
}

// ---- LabelEncoderCore ---------------------------------------------------------------------

void LabelEncoderCore::fit_int(VectorView<std::int64_t> y) {
    // Copies the view, so sorting leaves the caller's data untouched; the other kinds are cleared
    // afterwards.
    classes_int = sorted_unique(copy_of(y));
    classes_str.reset();
    classes_float.reset();
}

void LabelEncoderCore::fit_str(std::vector<std::string> y) {
    classes_str = sorted_unique(std::move(y));
    classes_int.reset();
    classes_float.reset();
}

void LabelEncoderCore::fit_float(VectorView<double> y) {
    // Float classes follow totalOrder and keep distinct bit patterns apart, NaNs included.
    classes_float = sorted_unique(copy_of(y));
    classes_int.reset();
    classes_str.reset();
}

Result<std::vector<std::int64_t>> LabelEncoderCore::transform_int(VectorView<std::int64_t> y) const {
    return encode_labels(classes_int, not_fitted_int, y.size,
                         [&](std::size_t i) -> const std::int64_t& { return y[i]; });
}

Result<std::vector<std::int64_t>> LabelEncoderCore::transform_str(const std::vector<std::string>& y) const {
    return encode_labels(classes_str, not_fitted_str, y.size(),
                         [&](std::size_t i) -> const std::string& { return y[i]; });
}

Result<std::vector<std::int64_t>> LabelEncoderCore::transform_float(VectorView<double> y) const {
    return encode_labels(classes_float, not_fitted_float, y.size, [&](std::size_t i) -> const double& { return y[i]; });
}

Result<std::vector<std::int64_t>> LabelEncoderCore::inverse_transform_int(VectorView<std::int64_t> y) const {
    return decode_labels(classes_int, not_fitted_int, y);
}

Result<std::vector<std::string>> LabelEncoderCore::inverse_transform_str(VectorView<std::int64_t> y) const {
    return decode_labels(classes_str, not_fitted_str, y);
}

Result<std::vector<double>> LabelEncoderCore::inverse_transform_float(VectorView<std::int64_t> y) const {
    return decode_labels(classes_float, not_fitted_float, y);
}

// ---- OneHotEncoderCore ------------------------------------------------------------------------

Result<OneHotEncoderCore> OneHotEncoderCore::create(std::string handle_unknown) {
    // Only "error" and "ignore" are accepted here.
    if (handle_unknown != "error" && handle_unknown != "ignore")
        return fail("handle_unknown must be either 'error' or 'ignore'");
    OneHotEncoderCore e;
    e.handle_unknown = std::move(handle_unknown);
    return e;
}

void OneHotEncoderCore::fit_int(MatrixView<std::int64_t> X) {
    std::vector<ColumnCategories> fitted;
    fitted.reserve(X.cols);
    // Each column is sorted on its own, and the list replaces categories only after all of them
    // are built.
    for (std::size_t j = 0; j < X.cols; ++j)
        fitted.emplace_back(std::in_place_index<int_kind>, sorted_unique(copy_of(X.column(j))));
    categories = std::move(fitted);
}

void OneHotEncoderCore::fit_str(std::vector<std::vector<std::string>> X_cols) {
    std::vector<ColumnCategories> fitted;
    fitted.reserve(X_cols.size());
    for (auto& column : X_cols) fitted.emplace_back(std::in_place_index<str_kind>, sorted_unique(std::move(column)));
    categories = std::move(fitted);
}

std::size_t OneHotEncoderCore::total_width() const { return block_offsets(categories).back(); }

Result<Array2<double>> OneHotEncoderCore::transform_int(MatrixView<std::int64_t> X) const {
    // The column count is checked first, so encode_rows can read X(r, i) for every fitted column.
    VM_TRY(check_feature_count(categories.size(), X.cols));
    return encode_rows<int_kind>(
        *this, X.rows, [&](std::size_t r, std::size_t i) -> const std::int64_t& { return X(r, i); },
        "Expected integer category, found string categories");
}

Result<Array2<double>> OneHotEncoderCore::transform_str(const std::vector<std::vector<std::string>>& X_cols) const {
    // An empty list is refused before X_cols[0] is read.
    if (X_cols.empty()) return fail("Input is empty");
    VM_TRY(check_feature_count(categories.size(), X_cols.size()));
    // The first column sets the row count; longer columns are read up to it.
    std::size_t rows = X_cols[0].size();
    // A column shorter than the first one fails before any encoding starts.
    for (std::size_t i = 1; i < X_cols.size(); ++i)
        if (X_cols[i].size() < rows)
            return fail(
                format("Column {} of X_cols has {} values, fewer than the {} of column 0", i, X_cols[i].size(), rows));
    return encode_rows<str_kind>(
        *this, rows, [&](std::size_t r, std::size_t i) -> const std::string& { return X_cols[i][r]; },
        "Expected string category, found integer categories");
}

Result<Array2<std::int64_t>> OneHotEncoderCore::inverse_transform_int(MatrixView<double> X) const {
    VM_TRY(check_encoded_width(*this, X));
    // Row-major, with one column per fitted input column, filled by the store callback.
    Array2<std::int64_t> out({X.rows, categories.size()}, 0);
    std::size_t cols = categories.size();
    VM_TRY(decode_rows<int_kind>(
        *this, X, "Expected integer categories",
        [&](std::size_t r, std::size_t i, std::int64_t category) { out.data[r * cols + i] = category; }));
    return out;
}

Result<std::vector<std::vector<std::string>>> OneHotEncoderCore::inverse_transform_str(MatrixView<double> X) const {
    VM_TRY(check_encoded_width(*this, X));
    // Pre-sized so that each parallel row task assigns only its own strings.
    std::vector<std::vector<std::string>> out(X.rows, std::vector<std::string>(categories.size()));
    VM_TRY(decode_rows<str_kind>(
        *this, X, "Expected string categories",
        [&](std::size_t r, std::size_t i, const std::string& category) { out[r][i] = category; }));
    return out;
}

}  // namespace velmoran
