#include "core/ensemble/hist_gradient_boosting.hpp"

#include "core/base/fault.hpp"
#include "core/base/validate.hpp"
#include "core/ensemble/hist_binning.hpp"
#include "core/tree/bin_codes.hpp"
#include "core/tree/compiler.hpp"

namespace velmoran {

template <class Core>
Result<Array2<double>> HistGradientBoosting<Core>::discretize(MatrixView<double> X) const {
    check(mins.size() == maxs.size(), kUnequalBounds);
    // A narrower X would be read with its columns' bounds shifted onto the wrong
    // columns wherever no stage splits on the last ones.
    VM_TRY(check_feature_count(mins.size(), X.cols));
    return bin_matrix(X, mins, maxs, bins);
}

template <class Core>
Status HistGradientBoosting<Core>::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_boosting_fit(X, y, core.learning_rate, std::same_as<Core, GradientBoostingClassifier>));
    // An infinite bound would make every bin of its column infinitely wide: the
    // column's finite values would all share one bin.
    if (any_infinite(X)) return fail("Input contains infinity values");
    std::vector<double> new_mins, new_maxs;
    column_bounds(X, new_mins, new_maxs);
    // The stages grow on the codes of the bin numbers, which are whole numbers
    // below `bins` and so are their own codes: X itself is only read for its shape.
    const BinCodes codes = bin_codes(X, new_mins, new_maxs, bins);
    // The stage settings go in on a copy, so a failure leaves the model whole.
    Core fitted = core;
    fitted.is_binned = true;
    fitted.max_bins = bins;
    if constexpr (std::same_as<Core, GradientBoostingClassifier>)
        VM_TRY(fitted.fit(X, y, &codes, "HistGradientBoostingClassifier"));
    else VM_TRY(fitted.fit(X, y, &codes));
    core = std::move(fitted);
    mins = std::move(new_mins);
    maxs = std::move(new_maxs);
    return {};
}

template <class Core>
Result<Array1<double>> HistGradientBoosting<Core>::predict(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(!core.estimators_.empty(), "Model is not fitted"));
    Result<Array2<double>> binned = discretize(X);
    if (!binned) return std::move(binned).error();
    return core.predict(view_of(*binned));
}

template <class Core>
Result<Array2<double>> HistGradientBoosting<Core>::predict_proba(MatrixView<double> X) const
    requires std::same_as<Core, GradientBoostingClassifier>
{
    VM_TRY(check_fitted_as(!core.estimators_.empty(), "Model is not fitted"));
    Result<Array2<double>> binned = discretize(X);
    if (!binned) return std::move(binned).error();
    return core.predict_proba(view_of(*binned));
}

template <class Core>
Result<std::string> HistGradientBoosting<Core>::compile(std::string_view language) const {
    VM_TRY(check_c_language(language));
    check_stage_records(core.estimators_);
    check(mins.size() == maxs.size(), kUnequalBounds);
    const BinnedInput input{mins, maxs, bins};
    if constexpr (std::same_as<Core, GradientBoostingClassifier>)
        return compile_hist_boosting_classifier_c(core.estimators_, core.learning_rate, core.initial_prediction_,
                                                  input);
    else
        return compile_hist_boosting_regressor_c(core.estimators_, core.learning_rate, core.initial_prediction_, input);
}

template struct HistGradientBoosting<GradientBoostingRegressor>;
template struct HistGradientBoosting<GradientBoostingClassifier>;

}  // namespace velmoran
