// LabelEncoder: labels to their positions among the fitted ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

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

}  // namespace velmoran
