// RandomForestClassifier and RandomForestRegressor.
#include "binding/ensemble/random_forest_bind.hpp"

#include <string>

#include "binding/py/device_arg.hpp"
#include "binding/py/module.hpp"
#include "binding/tree_bind.hpp"
#include "core/ensemble/random_forest.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

template <class Forest>
Constructor<Forest> forest_init() {
    return init(arg<"n_estimators", &Forest::n_estimators>(checked_at_fit(count_at_least(1))),
                arg<"max_depth", &Forest::max_depth>(), arg<"min_samples_split", &Forest::min_samples_split>(),
                arg<"min_samples_leaf", &Forest::min_samples_leaf>(),
                arg<"max_features", &Forest::max_features>(count_at_least(1)),
                arg<"random_state", &Forest::random_state>(), arg<"device", &Forest::device>("\"cpu\""),
                arg<"bootstrap", &Forest::bootstrap>());
}

template <class Forest>
std::vector<Ref> estimators(const Forest& forest) {
    std::vector<Ref> trees;
    trees.reserve(forest.estimators_.size());
    for (const auto& tree : forest.estimators_) trees.push_back(make_py_tree(tree.nodes));
    return trees;
}

template <class Forest, const auto& Class>
std::vector<Member> forest_members() {
    return {
        fit_predict_compile<Forest>(),
        pickling<Forest>(),
        checkpoints<Class>(),
        getter<"estimators_", &estimators<Forest>>(),
    };
}

constexpr const char* missing_values_doc =
    "NaN in X marks a missing value that each tree sends down the side that suits it\n"
    "best. Infinite values are taken as they are: while a tree grows they go with the\n"
    "missing values.\n";

// The default is kept, but it is not the decision tree's.
constexpr const char* max_features_doc =
    "max_features=None considers ceil(sqrt(F)) of the F columns at each node, unlike\n"
    "DecisionTreeClassifier(max_features=None) and RandomForestRegressor, which consider\n"
    "every column: with 100 columns of which 2 carry the label (4,000 rows, a quarter held\n"
    "out, 50 trees) None and max_features=10 both score 0.942, max_features=100 0.977.\n"
    "Pass max_features=X.shape[1] to consider every column.\n\n";

// Where a forest on very wide data spends its time.
constexpr const char* column_draws_doc =
    "With max_features below F, each node that may split draws its columns by shuffling\n"
    "all F column indices, one random draw per column, so a tree's cost grows with F\n"
    "whatever max_features is. On 200 rows, 50 trees, max_features=10, one thread: 5,000\n"
    "columns fit in 0.14-0.21 s (scikit-learn 0.21-0.37 s), 80,000 in 1.2-2.0 s\n"
    "(scikit-learn, which stops drawing once it has its columns, 0.25-0.37 s); on 8\n"
    "threads 80,000 columns take 0.28-0.57 s against 0.33-0.58 s. Ranges: runs on one\n"
    "shared machine on different days.\n\n";

const std::string classifier_doc = std::string(max_features_doc) + column_draws_doc + compiled_classes_doc + "\n" +
                                   compiled_functions_doc + "\n" + missing_values_doc + "\n" + sample_minimums_doc;
const std::string regressor_doc =
    std::string(column_draws_doc) + compiled_functions_doc + "\n" + missing_values_doc + "\n" + sample_minimums_doc;

const ClassDef<RandomForestClassifier> classifier_class{
    "RandomForestClassifier",
    forest_init<RandomForestClassifier>(),
    forest_members<RandomForestClassifier, classifier_class>(),
    classifier_doc.c_str(),
};

const ClassDef<RandomForestRegressor> regressor_class{
    "RandomForestRegressor",
    forest_init<RandomForestRegressor>(),
    forest_members<RandomForestRegressor, regressor_class>(),
    regressor_doc.c_str(),
};

}  // namespace

void add_random_forests(PyObject* module) {
    add_class(module, classifier_class);
    add_class(module, regressor_class);
}

}  // namespace velmoran::bind
