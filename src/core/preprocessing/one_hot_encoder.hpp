// OneHotEncoder: categories to indicator columns.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// The categories of one fitted column, ascending and unique: integers
// (variant 0) or strings in byte order (variant 1).
using ColumnCategories = std::variant<std::vector<std::int64_t>, std::vector<std::string>>;

// One block of indicator columns per input column, one indicator per category.
struct OneHotEncoderCore {
    std::vector<ColumnCategories> categories;
    std::string handle_unknown = "error";  // "error"; anything else ignores unknown categories

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.categories, s.handle_unknown);
    }

    static Result<OneHotEncoderCore> create(std::string handle_unknown);

    void fit_int(MatrixView<std::int64_t> X);
    // Columns may differ in length.
    void fit_str(std::vector<std::vector<std::string>> X_cols);

    Result<Array2<double>> transform_int(MatrixView<std::int64_t> X) const;
    // The row count is the length of the first column.
    Result<Array2<double>> transform_str(const std::vector<std::vector<std::string>>& X_cols) const;

    Result<Array2<std::int64_t>> inverse_transform_int(MatrixView<double> X) const;
    // Rows of strings, one per fitted column.
    Result<std::vector<std::vector<std::string>>> inverse_transform_str(MatrixView<double> X) const;

    std::size_t total_width() const;
};

}  // namespace velmoran
