// RandomForestClassifier and RandomForestRegressor.
#include "binding/ensemble/random_forest_bind.hpp"

#include "binding/ensemble/random_forest_doc.hpp"
#include "binding/py/device_arg.hpp"
#include "binding/py/module.hpp"
#include "binding/tree_bind.hpp"
#include "core/ensemble/random_forest.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// Constructor shared by both forests. n_estimators is checked only when fit runs (checked_at_fit),
// while max_features is checked at construction. device alone gets a literal default text,
// "\"cpu\"".
template <class Forest>
Constructor<Forest> forest_init() {
    return init(arg<"n_estimators", &Forest::n_estimators>(checked_at_fit(count_at_least(1))),
                arg<"max_depth", &Forest::max_depth>(), arg<"min_samples_split", &Forest::min_samples_split>(),
                arg<"min_samples_leaf", &Forest::min_samples_leaf>(),
                arg<"max_features", &Forest::max_features>(count_at_least(1)),
                arg<"random_state", &Forest::random_state>(), arg<"device", &Forest::device>("\"cpu\""),
                arg<"bootstrap", &Forest::bootstrap>());
}

// Builds a Python tree from each tree's node arrays, in estimators_ order, so tree 0 comes first.
// An unfitted forest yields an empty list.
template <class Forest>
std::vector<Ref> estimators(const Forest& forest) {
    std::vector<Ref> trees;
    trees.reserve(forest.estimators_.size());
    for (const auto& tree : forest.estimators_) trees.push_back(make_py_tree(tree.nodes));
    return trees;
}

// Class is a reference to the ClassDef being defined, which checkpoints takes as its argument.
template <class Forest, const auto& Class>
std::vector<Member> forest_members() {
    return {
        fit_predict_compile<Forest>(),
        pickling<Forest>(),
        checkpoints<Class>(),
        getter<"estimators_", &estimators<Forest>>(),
    };
}

// Passes itself to forest_members while its own initializer is running, so only the object's
// identity is usable at that point, not its value.
const ClassDef<RandomForestClassifier> classifier_class{
    "RandomForestClassifier",
    forest_init<RandomForestClassifier>(),
    forest_members<RandomForestClassifier, classifier_class>(),
    random_forest_classifier_doc,
};

const ClassDef<RandomForestRegressor> regressor_class{
    "RandomForestRegressor",
    forest_init<RandomForestRegressor>(),
    forest_members<RandomForestRegressor, regressor_class>(),
    random_forest_regressor_doc,
};

}  // namespace

// Each add_class registers one ClassDef on the module.
void add_random_forests(PyObject* module) {
    add_class(module, classifier_class);
    add_class(module, regressor_class);
}

}  // namespace velmoran::bind
