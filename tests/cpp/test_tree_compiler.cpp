// The whole-model texts of the ensembles, which have no Python class here yet.
#include "core/tree/compiler.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmoran {
namespace {

// A tree made of a single root leaf, so the compiled function is just a return of the value.
DecisionTreeRegressor leaf_regressor(double value) {
    DecisionTreeRegressor tree;
    tree.nodes.push_back(TreeNode{.value = {value}, .n_samples = 1});
    return tree;
}

// Each tree becomes its own tree_i function, and predict adds their results and divides by the
// tree count, written as a double literal.
TEST(CompileEnsembles, ForestRegressorAveragesItsTrees) {
    const std::vector<DecisionTreeRegressor> trees{leaf_regressor(1.0), leaf_regressor(2.0), leaf_regressor(0.5)};
    EXPECT_EQ(compile_forest_regressor_c(trees),
              "double tree_0(const double* X) {\n    return 1.0;\n}\n\n"
              "double tree_1(const double* X) {\n    return 2.0;\n}\n\n"
              "double tree_2(const double* X) {\n    return 0.5;\n}\n\n"
              "double predict(const double* X) {\n    double sum = 0.0;\n"
              "    sum += tree_0(X);\n    sum += tree_1(X);\n    sum += tree_2(X);\n"
              "    return sum / 3.0;\n}\n");
    // With no trees, no tree functions are emitted and the divisor written is the count 0.0.
    EXPECT_EQ(compile_forest_regressor_c({}),
              "double predict(const double* X) {\n    double sum = 0.0;\n"
              "    return sum / 0.0;\n}\n");
}

// The leaf weights 0.25 and 0.75 compile to the index of the larger one, 1. In the vote, the
// strict > keeps the lowest class index when counts tie.
TEST(CompileEnsembles, ForestClassifierVotes) {
    DecisionTreeClassifier tree;
    tree.nodes.push_back(TreeNode{.value = {0.25, 0.75}, .n_samples = 4});
    const std::vector<DecisionTreeClassifier> trees{tree};
    EXPECT_EQ(compile_forest_classifier_c(trees, 2),
              "int tree_0(const double* X) {\n    return 1;\n}\n\n"
              "int predict(const double* X) {\n    int counts[2] = {0};\n    counts[tree_0(X)]++;\n"
              "    int best_c = 0;\n    int best_v = -1;\n    for (int i = 0; i < 2; i++) {\n"
              "        if (counts[i] > best_v) {\n            best_v = counts[i];\n            best_c = i;\n"
              "        }\n    }\n    return best_c;\n}\n");
    // Without classes the vote still has one slot: C has no arrays of length zero.
    EXPECT_NE(compile_forest_classifier_c({}, 0).find("int counts[1] = {0};\n"), std::string::npos);
}

// The sum starts from the initial prediction and adds the rate times each tree. Here sum = 2.0 +
// 0.1 * -1.5 = 1.85. The classifier maps this through the logistic function, about 0.864, and
// predicts 1 at 0.5 or above.
TEST(CompileEnsembles, BoostingStartsFromTheInitialPrediction) {
    const std::vector<DecisionTreeRegressor> trees{leaf_regressor(-1.5)};
    EXPECT_EQ(compile_boosting_regressor_c(trees, 0.1, 2.0),
              "double tree_0(const double* X) {\n    return -1.5;\n}\n\n"
              "double predict(const double* X) {\n    double sum = 2.0;\n    sum += 0.1 * tree_0(X);\n"
              "    return sum;\n}\n");
    EXPECT_EQ(compile_boosting_classifier_c(trees, 0.1, 2.0),
              "double tree_0(const double* X) {\n    return -1.5;\n}\n\n"
              "double predict_proba(const double* X) {\n    double sum = 2.0;\n    sum += 0.1 * tree_0(X);\n"
              "    return 1.0 / (1.0 + exp(-sum));\n}\n\n"
              "int predict(const double* X) {\n    return predict_proba(X) >= 0.5 ? 1 : 0;\n}\n");
}

}  // namespace
}  // namespace velmoran
