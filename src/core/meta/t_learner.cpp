#include "core/meta/t_learner.hpp"

#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/validate.hpp"

namespace velmoran::meta {
namespace {

// The rows of one group, row-major, with their targets.
struct Group {
    std::vector<double> rows;
    std::vector<double> targets;

    MatrixView<double> matrix(std::size_t cols) const {
        return {rows.data(), targets.size(), cols, std::ptrdiff_t(cols), 1};
    }
    VectorView<double> target() const { return {targets.data(), targets.size(), 1}; }
};

}  // namespace

Status TLearner::fit(MatrixView<double> x, VectorView<double> treatment, VectorView<double> y) {
    if (treatment.size != x.rows) return sample_count_mismatch(x.rows, treatment.size, "treatment", "x");
    if (y.size != x.rows) return sample_count_mismatch(x.rows, y.size, "y", "x");
    // The two groups' rows and targets.
    require_memory({bytes_for<double>(x.rows, x.cols), bytes_for<double>(x.rows, 1)});
    Group control, treated;
    for (std::size_t i = 0; i < x.rows; ++i) {
        Group& g = treatment[i] == 0.0 ? control : treated;  // NaN is treated
        for (std::size_t j = 0; j < x.cols; ++j) g.rows.push_back(x(i, j));
        g.targets.push_back(y[i]);
    }
    // An empty group would reach its model as an empty input and be reported as
    // one; say which group has no row instead.
    if (x.rows > 0 && control.targets.empty())
        return fail("No row has treatment 0: the control model has no rows to fit");
    if (x.rows > 0 && treated.targets.empty())
        return fail("Every row has treatment 0: the treated model has no rows to fit");
    LinearRegression new_control = model_control, new_treatment = model_treatment;
    VM_TRY(new_control.fit(control.matrix(x.cols), control.target()));
    VM_TRY(new_treatment.fit(treated.matrix(x.cols), treated.target()));
    model_control = std::move(new_control);
    model_treatment = std::move(new_treatment);
    return {};
}

Result<Array1<double>> TLearner::predict_cate(MatrixView<double> x) const {
    auto control = model_control.predict(x);
    VM_TRY(control);
    auto treated = model_treatment.predict(x);
    VM_TRY(treated);
    for (std::size_t i = 0; i < treated->data.size(); ++i) treated->data[i] -= control->data[i];
    return treated;
}

}  // namespace velmoran::meta
