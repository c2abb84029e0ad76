/*
 * Builds C source text for single trees and tree ensembles. compile_tree_c turns a node array into
 * nested if/else statements, and tree_functions wraps each tree in a numbered tree_N function. The
 * compile_* entry points then append a `predict` that averages the trees (regression forest),
 * takes a vote (classification forest), or adds learning-rate-scaled stages to an initial
 * prediction (boosting, with a logistic for classifiers). The histogram variants also emit binning
 * code matching bin_number, plus a wrapper that bins the raw row before calling the boosted sum.
 * Every numeric literal passes through c_float.
 */
#include "core/tree/compiler.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"
#include "core/tree/equal_width_bins.hpp"

namespace velmoran {
namespace {

// Four spaces per level, so level 1 gives the four-space body indent of a tree function.
std::string indent(std::uint64_t level) { return std::string(static_cast<std::size_t>(level) * 4, ' '); }

// A child printed after its node must lie after it, so the walk ends.
std::size_t child_of(std::size_t node, std::uint64_t child, std::size_t size) {
    // The range check comes first, so an index past the end is reported as an index fault rather
    // than as an ordering fault.
    if (child >= size) index_fault(static_cast<std::size_t>(child), size);
    if (child <= node) fault(format("node {} has the child index {}, which is not after it", node, child));
    return static_cast<std::size_t>(child);
}

std::size_t first_largest(std::span<const double> value) {
    std::size_t k = 0;
    // Starting below zero lets any proportion of 0 or more win; strict > keeps the first of ties,
    // so {0.4, 0.6, 0.6} gives 1, and an empty span gives 0.
    double best = -1.0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] > best) {
            best = value[i];
            k = i;
        }
    }
    return k;
}

std::string condition(const TreeNode& node, Infinities infinities) {
    const std::string x = "X[" + std::to_string(node.feature_idx) + "]";
    if (!node.is_categorical) {
        const std::string test = x + " <= " + c_float(node.threshold);
        // Here NaN and both infinities count as missing: with threshold 2.5 on feature 3 and
        // nan_go_left, the text is "!isfinite(X[3]) || X[3] <= 2.5"; otherwise isfinite sends them
        // right.
        if (infinities == Infinities::missing)
            return node.nan_go_left ? "!isfinite(" + x + ") || " + test : "isfinite(" + x + ") && " + test;
        // NaN compares false with <=, so without nan_go_left it takes the else branch; -INFINITY
        // goes left and INFINITY right by comparison.
        return node.nan_go_left ? "isnan(" + x + ") || " + test : test;
    }
    // With no left categories the test is the constant false, so every row takes the right child.
    if (node.left_categories.empty()) return "0";
    std::string joined;
    // Left categories {1, 4} on feature 2 give "X[2] == 1.0 || X[2] == 4.0".
    for (double c : node.left_categories) {
        if (!joined.empty()) joined += " || ";
        joined += x + " == " + c_float(c);
    }
    return joined;
}

std::string leaf_statement(const TreeNode& node, const std::string& ind, LeafForm form) {
    if (form == LeafForm::classifier) return ind + "return " + std::to_string(first_largest(node.value)) + ";\n";
    // A regressor leaf returns its first value; `at` faults on an empty value list.
    return ind + "return " + c_float(at(node.value, 0)) + ";\n";
}

// Each tree starts at node 0 and level 1, so its statements sit one indent inside the function
// body.
template <class Tree>
std::string tree_functions(std::span<const Tree> trees, const char* return_type, LeafForm form,
                           Infinities infinities = Infinities::compared) {
    std::string out;
    for (std::size_t i = 0; i < trees.size(); ++i) {
        out += std::string(return_type) + " tree_" + std::to_string(i) + "(const double* X) {\n";
        out += compile_tree_c(trees[i].nodes, 0, 1, form, infinities);
        out += "}\n\n";
    }
    return out;
}

// bin_value mirrors bin_number: a product that is NaN or not above 0 counts as
// bin 0 before the cap, and a product of 2^64 or more is capped like any other.
std::string binning_functions(const BinnedInput& input) {
    // top is bins - 1 and count is bins, both written as double literals so the C comparisons and
    // returns stay in floating point.
    const std::string top = c_float(static_cast<double>(input.bins - 1));
    const std::string count = c_float(static_cast<double>(input.bins));
    std::string out = "double bin_value(double x, double lo, double hi, double scale) {\n";
    out += "    if (x <= lo) return 0.0;\n";
    out += "    if (x >= hi) return " + top + ";\n";
    out += "    double p = (x - lo) * scale;\n";
    // !(p > 0.0) also catches NaN, which compares false.
    out += "    if (!(p > 0.0)) p = 0.0;\n";
    // Products of bins or more return the top bin before the cast, which matches the cap in
    // bin_number.
    out += "    if (p >= " + count + ") return " + top + ";\n";
    // Truncation toward zero: lo 0, hi 10, bins 4 give scale 0.4, so x = 7 yields p = 2.8 and bin
    // 2.0.
    out += "    return (double)(unsigned long long)p;\n}\n\n";
    out += "void bin_row(const double* X, double* B) {\n";
    for (std::size_t j = 0; j < input.mins.size(); ++j) {
        // maxs is read through `at`, so each column of mins must have a matching max; the scale is
        // computed now with bin_scale, the same rule the fit uses.
        const double lo = input.mins[j], hi = at(input.maxs, j);
        out += "    B[" + std::to_string(j) + "] = bin_value(X[" + std::to_string(j) + "], " + c_float(lo) + ", " +
               c_float(hi) + ", " + c_float(bin_scale(lo, hi, input.bins)) + ");\n";
    }
    return out + "}\n\n";
}

// The opening of a function that bins X into B before it calls `inner`.
std::string binned_call(const char* head, const char* inner, std::size_t columns) {
    std::string out = std::string(head) + " {\n";
    // A model with zero columns still declares B[1], since C has no zero-length arrays.
    out += "    double B[" + std::to_string(std::max<std::size_t>(columns, 1)) + "];\n";
    out += "    bin_row(X, B);\n";
    return out + "    return " + inner + "(B);\n}\n\n";
}

// The stage functions, then `double <name>(const double* X)` returning the
// boosted sum, or for a classifier the probability of the second class; with
// `input`, the binning functions stand between the two.
std::string boosted_function(std::span<const DecisionTreeRegressor> trees, double learning_rate,
                             double initial_prediction, const BinnedInput* input, const char* name, bool classifier) {
    // Stage trees use the default compared infinities, unlike the forests.
    std::string out = tree_functions(trees, "double", LeafForm::regressor);
    if (input != nullptr) out += binning_functions(*input);
    out += std::string("double ") + name + "(const double* X) {\n";
    // Each stage adds learning_rate times its tree output to the initial prediction.
    out += "    double sum = " + c_float(initial_prediction) + ";\n";
    for (std::size_t i = 0; i < trees.size(); ++i)
        out += "    sum += " + c_float(learning_rate) + " * tree_" + std::to_string(i) + "(X);\n";
    // A classifier maps the sum through the logistic 1 / (1 + e^-sum).
    return out + (classifier ? "    return 1.0 / (1.0 + exp(-sum));\n}\n" : "    return sum;\n}\n");
}

// A classifier's `predict`, from its `predict_proba`.
constexpr const char* kPredictFromProba =
    "int predict(const double* X) {\n    return predict_proba(X) >= 0.5 ? 1 : 0;\n}\n";

}  // namespace

Status check_c_language(std::string_view language) {
    if (language != "c") return fail(format("Unsupported language: {}", language));
    return {};
}

std::string c_float(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INFINITY" : "INFINITY";
    char buffer[64];
    // Without a precision argument, to_chars gives the shortest digits that round-trip.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    check(ec == std::errc(), "float does not fit its text buffer");
    // buffer: [-]d[.ddd]e(+|-)dd
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const bool negative = text.front() == '-';
    const std::size_t e = text.find('e');
    std::string digits;
    // -1.25e+02 gives digits "125" here and exponent 2 below.
    for (char ch : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (ch != '.') digits += ch;
    int exponent = 0;
    const std::string_view exp_text = text.substr(e + 1);
    // from_chars does not accept a leading '+', so it is skipped.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);

    std::string out = negative ? "-" : "";
    const double magnitude = std::fabs(value);
    // Zero prints as "0e+00", giving digits "0" and exponent 0, which becomes "0.0" below.
    if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
        if (exponent < 0) {
            // 1.5e-03 gives "0." plus two zeros plus "15", that is "0.0015".
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else {
            const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                // 1.2e+03 has whole 4, so the two digits are padded to "1200.0".
                out += digits + std::string(whole - digits.size(), '0') + ".0";
            } else {
                // 3.14159e+00 has whole 1, giving "3.14159".
                out += digits.substr(0, whole) + "." + digits.substr(whole);
            }
        }
        return out;
    }
    // 1.5e+20 becomes "1.5e20", and 1e-07 becomes "1e-7".
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exponent);
}

std::string compile_tree_c(std::span<const TreeNode> nodes, std::size_t node, std::uint64_t level, LeafForm form,
                           Infinities infinities) {
    // An empty tree gives this statement whatever the leaf form.
    if (nodes.empty()) return "    return 0.0;\n";
    if (node >= nodes.size()) index_fault(node, nodes.size());
    // An explicit stack in place of recursion: a tree may be as deep as it has rows.
    enum class Phase { open, middle, close };
    struct Step {
        std::size_t node;
        std::uint64_t level;
        Phase phase;
    };
    std::string out;
    std::vector<Step> stack{{node, level, Phase::open}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        // Every index on the stack was checked, either the root above or a child through child_of.
        const TreeNode& n = nodes[step.node];
        const std::string ind = indent(step.level);
        switch (step.phase) {
            case Phase::open:
                if (n.is_leaf()) {
                    out += leaf_statement(n, ind, form);
                    break;
                }
                out += ind + "if (" + condition(n, infinities) + ") {\n";
                stack.push_back({step.node, step.level, Phase::middle});
                stack.push_back({child_of(step.node, n.left, nodes.size()), step.level + 1, Phase::open});
                break;
            case Phase::middle:
                out += ind + "} else {\n";
                stack.push_back({step.node, step.level, Phase::close});
                stack.push_back({child_of(step.node, n.right, nodes.size()), step.level + 1, Phase::open});
                break;
            case Phase::close:
                out += ind + "}\n";
                break;
        }
    }
    return out;
}

std::string compile_forest_regressor_c(std::span<const DecisionTreeRegressor> trees) {
    std::string out = tree_functions(trees, "double", LeafForm::regressor, Infinities::missing);
    out += "double predict(const double* X) {\n    double sum = 0.0;\n";
    for (std::size_t i = 0; i < trees.size(); ++i) out += "    sum += tree_" + std::to_string(i) + "(X);\n";
    char count[64];
    // "%.1f" writes the tree count as a double literal, such as "3.0", so the C division is
    // floating point.
    std::snprintf(count, sizeof count, "%.1f", static_cast<double>(trees.size()));
    return out + "    return sum / " + count + ";\n}\n";
}

std::string compile_forest_classifier_c(std::span<const DecisionTreeClassifier> trees, std::uint64_t n_classes) {
    const std::string k = std::to_string(n_classes);
    // C has no arrays of length zero: a forest without classes still counts into one slot.
    const std::string slots = std::to_string(std::max<std::uint64_t>(n_classes, 1));
    std::string out = tree_functions(trees, "int", LeafForm::classifier, Infinities::missing);
    out += "int predict(const double* X) {\n    int counts[" + slots + "] = {0};\n";
    // A tree's result is the position of its leaf's largest proportion, used directly as the
    // counts index.
    for (std::size_t i = 0; i < trees.size(); ++i) out += "    counts[tree_" + std::to_string(i) + "(X)]++;\n";
    out += "    int best_c = 0;\n    int best_v = -1;\n";
    // Strict > gives a tie to the lowest class, and best_v starting at -1 returns class 0 when no
    // votes are counted.
    out += "    for (int i = 0; i < " + k + "; i++) {\n";
    out +=
        "        if (counts[i] > best_v) {\n            best_v = counts[i];\n            best_c = i;\n        }\n    "
        "}\n";
    return out + "    return best_c;\n}\n";
}

std::string compile_boosting_regressor_c(std::span<const DecisionTreeRegressor> trees, double learning_rate,
                                         double initial_prediction) {
    return boosted_function(trees, learning_rate, initial_prediction, nullptr, "predict", false);
}

std::string compile_boosting_classifier_c(std::span<const DecisionTreeRegressor> trees, double learning_rate,
                                          double initial_prediction) {
    // predict_proba comes first because the appended predict calls it and thresholds it at 0.5.
    return boosted_function(trees, learning_rate, initial_prediction, nullptr, "predict_proba", true) + "\n" +
           kPredictFromProba;
}

std::string compile_hist_boosting_regressor_c(std::span<const DecisionTreeRegressor> trees, double learning_rate,
                                              double initial_prediction, const BinnedInput& input) {
    // binned_call ends in "}\n\n"; dropping one newline leaves the text ending in a single "\n".
    std::string last = binned_call("double predict(const double* X)", "predict_binned", input.mins.size());
    last.pop_back();
    // predict_binned and the binning functions come first, since the wrapper calls them.
    return boosted_function(trees, learning_rate, initial_prediction, &input, "predict_binned", false) + "\n" + last;
}

std::string compile_hist_boosting_classifier_c(std::span<const DecisionTreeRegressor> trees, double learning_rate,
                                               double initial_prediction, const BinnedInput& input) {
    // Emitted in order: predict_proba_binned with its binning code, then the predict_proba
    // wrapper, then predict, so each function is defined before it is called.
    return boosted_function(trees, learning_rate, initial_prediction, &input, "predict_proba_binned", true) + "\n" +
           binned_call("double predict_proba(const double* X)", "predict_proba_binned", input.mins.size()) +
           kPredictFromProba;
}

}  // namespace velmoran
