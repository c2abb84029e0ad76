// Column scalers and label encoders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/base/validate.hpp"

namespace velmoran {

// Standardises columns: subtracts the mean and divides by the population
// standard deviation (1 where the variance is exactly 0).
struct StandardScaler {
    std::optional<Array1<double>> mean;
    std::optional<Array1<double>> var;
    std::optional<Array1<double>> scale;
    std::uint64_t n_samples_seen = 0;
    bool with_mean = true;
    bool with_std = true;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.mean, s.var, s.scale, s.n_samples_seen, s.with_mean, s.with_std);
    }

    Status fit(MatrixView<double> X);
    Result<Array2<double>> transform(MatrixView<double> X) const;
    Result<Array2<double>> inverse_transform(MatrixView<double> X) const;
};

// Maps each column linearly so that its training minimum goes to the lower end
// of `feature_range` and its maximum to the upper end.
struct MinMaxScaler {
    std::optional<Array1<double>> data_min;
    std::optional<Array1<double>> data_max;
    std::optional<Array1<double>> scale;
    std::optional<Array1<double>> min;  // offset added after multiplying by scale
    std::pair<double, double> feature_range{0.0, 1.0};

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.data_min, s.data_max, s.scale, s.min, s.feature_range);
    }

    // Refuses a range whose lower end is not below its upper end (a NaN passes).
    static Result<MinMaxScaler> create(double lower, double upper);
    // "feature_range must hold finite bounds": what fit and the setter ask of a
    // range, since a NaN or infinite bound makes every output NaN.
    static Status check_finite_range(std::pair<double, double> range);

    Status fit(MatrixView<double> X);
    Result<Array2<double>> transform(MatrixView<double> X) const;
    Result<Array2<double>> inverse_transform(MatrixView<double> X) const;
};

// Maps labels of one kind (integers, strings or floats) to their positions
// among the distinct labels seen when fitting, in ascending order. Floats are
// told apart by bit pattern and sorted by IEEE-754 totalOrder.
struct LabelEncoderCore {
    std::optional<std::vector<std::int64_t>> classes_int;
    std::optional<std::vector<std::string>> classes_str;
    std::optional<std::vector<double>> classes_float;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.classes_int, s.classes_str, s.classes_float);
    }

    // Each fit keeps only the kind it fits.
    void fit_int(VectorView<std::int64_t> y);
    void fit_str(std::vector<std::string> y);
    void fit_float(VectorView<double> y);

    Result<std::vector<std::int64_t>> transform_int(VectorView<std::int64_t> y) const;
    Result<std::vector<std::int64_t>> transform_str(const std::vector<std::string>& y) const;
    Result<std::vector<std::int64_t>> transform_float(VectorView<double> y) const;

    Result<std::vector<std::int64_t>> inverse_transform_int(VectorView<std::int64_t> y) const;
    Result<std::vector<std::string>> inverse_transform_str(VectorView<std::int64_t> y) const;
    Result<std::vector<double>> inverse_transform_float(VectorView<std::int64_t> y) const;
};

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

// Shared by the scalers and encoders.
// The sum of a column: left to right for a strided column; for one lying in
// a single run of memory, eight interleaved partial sums in memory order.
double column_sum(VectorView<double> column);
// A copy of X in the memory order a transform returns: column-major when X is
// stored column-major, row-major otherwise.
Array2<double> copy_for_transform(MatrixView<double> X);

}  // namespace velmoran
