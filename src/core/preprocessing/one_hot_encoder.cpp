/*
 * Turns categorical columns into blocks of 0/1 indicator columns and back again. Fitting stores
 * each column's ascending unique categories as one alternative of ColumnCategories. block_offsets
 * turns their sizes into the start of each column's block, and encode_rows and decode_rows
 * recompute these offsets on every call. Encoding sets one 1 per known category in a zeroed row
 * and fails on an unknown one only in strict mode. Decoding picks the position of the first
 * largest value in each block and maps it back to its category. The integer and string paths share
 * these helpers through the Kind index and a reader or writer callback.
 */
#include "core/preprocessing/one_hot_encoder.hpp"

#include <variant>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"
#include "core/base/parallel.hpp"
#include "core/base/validate.hpp"
#include "core/preprocessing/shared.hpp"

namespace velmoran {

using namespace preprocessing;

namespace {

// Variant indices for std::get_if and std::in_place_index; they must match the order of the
// alternatives in ColumnCategories.
constexpr std::size_t int_kind = 0;
constexpr std::size_t str_kind = 1;

std::size_t width_of(const ColumnCategories& c) {
    return std::visit([](const auto& values) { return values.size(); }, c);
}

// Where each column's block starts; the last entry is the total width.
std::vector<std::size_t> block_offsets(const std::vector<ColumnCategories>& categories) {
    // Example: two columns with 3 and 2 categories give offsets [0, 3, 5] and a total width of 5.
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
    // Any handle_unknown other than "error" leaves the block of an unknown value all zero.
    bool strict = e.handle_unknown == "error";
    Array2<double> out({rows, width}, 0.0);
    double* data = out.data.data();
    // Rows run in parallel, and each task writes only its own row of out, so no two tasks touch
    // the same element.
    VM_TRY(parallel_try_each(0, rows, [&](std::size_t r) -> Status {
        for (std::size_t i = 0; i < e.categories.size(); ++i) {
            const auto* categories = std::get_if<Kind>(&e.categories[i]);
            if (categories == nullptr) return fail(wrong_kind);
            const auto& value = value_at(r, i);
            // Example: row 1, width 5, column 1 whose block starts at 3, category position 1 gives
            // element 1·5 + 3 + 1 = 9.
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
    if (begin == end) return 0;
    std::size_t best = 0;
    double max = row[begin];
    // The strict > keeps the first of equal maxima, so [0.2, 0.7, 0.7] gives 1. A NaN at the
    // block's start is never replaced, because no comparison with it is true.
    for (std::size_t k = begin + 1; k < end; ++k)
        if (row[k] > max) {
            max = row[k];
            best = k - begin;
        }
    return best;
}

Status check_encoded_width(const OneHotEncoderCore& e, MatrixView<double> X) {
    // The input must be exactly as wide as all the blocks together.
    std::size_t width = e.total_width();
    return check_feature_count(width, X.cols, "one-hot encoded columns");
}

// Picks each row's category per column; `store(row, column, category)` writes the result.
template <std::size_t Kind, class Store>
Status decode_rows(const OneHotEncoderCore& e, MatrixView<double> X, const char* wrong_kind, Store store) {
    std::vector<std::size_t> offsets = block_offsets(e.categories);
    return parallel_try_each(0, X.rows, [&](std::size_t r) -> Status {
        VectorView<double> row = X.row(r);
        for (std::size_t i = 0; i < e.categories.size(); ++i) {
            const auto* categories = std::get_if<Kind>(&e.categories[i]);
            if (categories == nullptr) return fail(wrong_kind);
            // An empty category list has no position to decode to, so the call fails before
            // first_max's 0 would be used.
            if (categories->empty())
                return fail(format("Column {} was fitted on no values: it has no category to give", i));
            store(r, i, at(*categories, first_max(row, offsets[i], offsets[i + 1])));
        }
        return {};
    });
}

}  // namespace

Result<OneHotEncoderCore> OneHotEncoderCore::create(std::string handle_unknown) {
    // Only these two spellings are accepted here, although encode_rows treats any value other than
    // "error" as ignoring.
    if (handle_unknown != "error" && handle_unknown != "ignore")
        return fail("handle_unknown must be either 'error' or 'ignore'");
    OneHotEncoderCore e;
    e.handle_unknown = std::move(handle_unknown);
    return e;
}

// Copies each column, whatever its stride, before sorting it. The new list replaces categories
// only once every column is built.
void OneHotEncoderCore::fit_int(MatrixView<std::int64_t> X) {
    std::vector<ColumnCategories> fitted;
    fitted.reserve(X.cols);
    for (std::size_t j = 0; j < X.cols; ++j)
        fitted.emplace_back(std::in_place_index<int_kind>, sorted_unique(copy_of(X.column(j))));
    categories = std::move(fitted);
}

// Moves each column into sorted_unique, so the caller's strings are consumed rather than copied.
void OneHotEncoderCore::fit_str(std::vector<std::vector<std::string>> X_cols) {
    std::vector<ColumnCategories> fitted;
    fitted.reserve(X_cols.size());
    for (auto& column : X_cols) fitted.emplace_back(std::in_place_index<str_kind>, sorted_unique(std::move(column)));
    categories = std::move(fitted);
}

// Recomputes the offsets on each call; no width is cached.
std::size_t OneHotEncoderCore::total_width() const { return block_offsets(categories).back(); }

Result<Array2<double>> OneHotEncoderCore::transform_int(MatrixView<std::int64_t> X) const {
    // The column count is checked first, so encode_rows can read X(r, i) for every fitted column.
    VM_TRY(check_feature_count(categories.size(), X.cols));
    return encode_rows<int_kind>(
        *this, X.rows, [&](std::size_t r, std::size_t i) -> const std::int64_t& { return X(r, i); },
        "Expected integer category, found string categories");
}

Result<Array2<double>> OneHotEncoderCore::transform_str(const std::vector<std::vector<std::string>>& X_cols) const {
    // An empty list is refused before X_cols[0] is read for the row count.
    if (X_cols.empty()) return fail("Input is empty");
    VM_TRY(check_feature_count(categories.size(), X_cols.size()));
    // The first column sets the row count, and every other column must match it.
    std::size_t rows = X_cols[0].size();
    for (std::size_t i = 1; i < X_cols.size(); ++i)
        if (X_cols[i].size() != rows)
            return fail(format("Column {} of X_cols has {} values, {} than the {} of column 0", i, X_cols[i].size(),
                               X_cols[i].size() < rows ? "fewer" : "more", rows));
    return encode_rows<str_kind>(
        *this, rows, [&](std::size_t r, std::size_t i) -> const std::string& { return X_cols[i][r]; },
        "Expected string category, found integer categories");
}

Result<Array2<std::int64_t>> OneHotEncoderCore::inverse_transform_int(MatrixView<double> X) const {
    VM_TRY(check_encoded_width(*this, X));
    // Row-major, with one column per fitted input column; it starts zeroed and the store callback
    // fills it.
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
