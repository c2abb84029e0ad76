// DecisionTreeClassifier, DecisionTreeRegressor and the read-only node view PyTree.
#include "binding/tree_bind.hpp"

#include "binding/estimator_methods.hpp"
#include "binding/py/gil.hpp"
#include "binding/py/module.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using PyTreeValue = TreeArrays;

// ---- PyTree ----

std::uint64_t node_count(const PyTreeValue& t) { return t.node_count; }
const std::vector<std::int64_t>& children_left(const PyTreeValue& t) { return t.children_left; }
const std::vector<std::int64_t>& children_right(const PyTreeValue& t) { return t.children_right; }
const std::vector<std::int64_t>& feature(const PyTreeValue& t) { return t.feature; }
const std::vector<double>& threshold(const PyTreeValue& t) { return t.threshold; }
std::uint64_t max_depth(const PyTreeValue& t) { return t.max_depth; }

const ClassDef<PyTreeValue> py_tree_class{"PyTree", nullptr, Constructor<PyTreeValue>{},
                                          {
                                              getter<"node_count", &node_count>(),
                                              getter<"children_left", &children_left>(),
                                              getter<"children_right", &children_right>(),
                                              getter<"feature", &feature>(),
                                              getter<"threshold", &threshold>(),
                                              getter<"max_depth", &max_depth>(),
                                          }};

// ---- shared by both trees ----

constexpr const char* tree_signature =
    "(max_depth=None, min_samples_split=2, min_samples_leaf=1, max_features=None, random_state=None)";

template <class Model>
Model new_tree(Call& call) {
    auto [max_depth, min_samples_split, min_samples_leaf, max_features, random_state] =
        call.args(arg<std::optional<std::uint64_t>>("max_depth", std::nullopt),
                  arg<std::uint64_t>("min_samples_split", 2), arg<std::uint64_t>("min_samples_leaf", 1),
                  arg<std::optional<std::uint64_t>>("max_features", std::nullopt),
                  arg<std::optional<std::uint64_t>>("random_state", std::nullopt));
    return Model(max_depth, min_samples_split, min_samples_leaf, max_features, random_state);
}

template <class Model>
void fit(Model& model, Call& call) {
    auto [X, y] = read_fit_args(model, call);
    unwrap(check_fit_arrays(X.view, y.view));
    unwrap(without_gil([&] { return model.fit(X.view, y.view); }));
}

template <class Model>
std::uint64_t get_depth(const Model& model, Call& call) {
    call.no_args();
    return model.get_depth();
}

template <class Model>
std::string compile(const Model& model, Call& call) {
    auto [language] = call.args(arg<std::string>("language"));
    return unwrap(model.compile(language));
}

template <class Model>
Ref tree(const Model& model) {
    return make_py_tree(model.nodes);
}

// ---- the classifier's own ----

Ref predict_proba(const DecisionTreeClassifier& model, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(without_gil([&] { return model.predict_proba(X.view); })));
}

Ref classes(const DecisionTreeClassifier& model) { return to_python(make_vector(model.classes)); }

const ClassDef<DecisionTreeClassifier> classifier_class{
    "DecisionTreeClassifier", tree_signature, constructor<&new_tree<DecisionTreeClassifier>>(),
    members({{
                 method<"fit", &fit<DecisionTreeClassifier>>("($self, X, y, categorical_features=None)"),
                 method<"predict", &predict<DecisionTreeClassifier>>("($self, X)"),
                 method<"predict_proba", &predict_proba>("($self, X)"),
                 method<"get_depth", &get_depth<DecisionTreeClassifier>>("($self)"),
                 method<"compile", &compile<DecisionTreeClassifier>>("($self, language)"),
                 to_onnx<DecisionTreeClassifier>(),
             },
             pickling<DecisionTreeClassifier>(),
             {
                 getter<"classes_", &classes>(),
                 getter<"tree_", &tree<DecisionTreeClassifier>>(),
             }})};

const ClassDef<DecisionTreeRegressor> regressor_class{
    "DecisionTreeRegressor", tree_signature, constructor<&new_tree<DecisionTreeRegressor>>(),
    members({{
                 method<"fit", &fit<DecisionTreeRegressor>>("($self, X, y, categorical_features=None)"),
                 method<"predict", &predict<DecisionTreeRegressor>>("($self, X)"),
                 method<"get_depth", &get_depth<DecisionTreeRegressor>>("($self)"),
                 method<"compile", &compile<DecisionTreeRegressor>>("($self, language)"),
             },
             pickling<DecisionTreeRegressor>(),
             {getter<"tree_", &tree<DecisionTreeRegressor>>()}})};

}  // namespace

Ref make_py_tree(std::span<const TreeNode> nodes) { return py_tree_class.wrap(tree_arrays(nodes)); }

void bind_tree(PyObject* module) {
    add_class(module, py_tree_class);
    add_class(module, classifier_class);
    add_class(module, regressor_class);
}

}  // namespace velmoran::bind
