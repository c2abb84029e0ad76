// C source text of trees and tree ensembles, so a fitted model can be compiled
// into another program. Samples arrive as `const double* X`, indexed by feature;
// the text uses `isnan`, `isfinite`, `exp`, `NAN` and `INFINITY` of math.h and
// includes nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/tree/tree.hpp"

namespace velmoran {

enum class LeafForm { classifier, regressor };

// How a numeric test reads an infinity: compared with the threshold as routing
// does, or as a missing value, as the forests take it.
enum class Infinities { compared, missing };

// "Unsupported language: {}" for anything but exactly "c".
Status check_c_language(std::string_view language);

// Floats as C literals: shortest round-trip digits, positional for magnitudes in
// [1e-4, 1e16) and zero (always with a digit after the point), exponent form
// otherwise (1e-7, 1.5e20); NAN, INFINITY and -INFINITY for the non-finite.
std::string c_float(double value);

// The statements of the subtree under `node`, indented four spaces per level. A
// classifier leaf returns the position of its first largest proportion, a
// regressor leaf its value. An empty tree gives "    return 0.0;\n".
std::string compile_tree_c(std::span<const TreeNode> nodes, std::size_t node, std::uint64_t level, LeafForm form,
                           Infinities infinities = Infinities::compared);

// Whole models: one function per tree (tree_0, tree_1, ...) and `predict`. The
// forests' trees take infinities as missing values.
std::string compile_forest_regressor_c(std::span<const DecisionTreeRegressor> trees);
std::string compile_forest_classifier_c(std::span<const DecisionTreeClassifier> trees, std::uint64_t n_classes);
std::string compile_boosting_regressor_c(std::span<const DecisionTreeRegressor> trees, double learning_rate,
                                         double initial_prediction);
// Adds `predict_proba`, the probability of the second class, before `predict`.
std::string compile_boosting_classifier_c(std::span<const DecisionTreeRegressor> trees, double learning_rate,
                                          double initial_prediction);

// The equal-width bins a histogram boosting model reads its rows through.
struct BinnedInput {
    std::span<const double> mins, maxs;
    std::uint64_t bins;
};

// Histogram boosting: the stage trees test bin numbers, so the text first bins
// the raw row (`bin_row`, as the model's predict does) and then runs the boosted
// sum of the stages (`predict_binned` / `predict_proba_binned`, which take rows
// that already hold bin numbers).
std::string compile_hist_boosting_regressor_c(std::span<const DecisionTreeRegressor> trees, double learning_rate,
                                              double initial_prediction, const BinnedInput& input);
std::string compile_hist_boosting_classifier_c(std::span<const DecisionTreeRegressor> trees, double learning_rate,
                                               double initial_prediction, const BinnedInput& input);

}  // namespace velmoran
