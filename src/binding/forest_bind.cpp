// RandomForestClassifier and RandomForestRegressor.
#include "binding/forest_bind.hpp"

#include "binding/estimator_methods.hpp"
#include "binding/py/gil.hpp"
#include "binding/py/module.hpp"
#include "binding/tree_bind.hpp"
#include "core/ensemble/random_forest.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// Shown as the constructor signature of both forest classes. Each default here must match the one
// new_forest passes to arg, or the help text and the real defaults drift apart: n_estimators 100,
// min_samples_split 2, min_samples_leaf 1, device "cpu", bootstrap True, and None for the rest.
constexpr const char* forest_signature =
    "(n_estimators=100, max_depth=None, min_samples_split=2, min_samples_leaf=1, max_features=None, "
    "random_state=None, device=\"cpu\", bootstrap=True)";

// Reads the keyword arguments into a default-constructed forest and copies them field by field,
// each with the default shown in forest_signature. max_depth, max_features and random_state stay
// std::nullopt when left out. The device name is turned into a device value by
// kernels::device_from_string before it is stored.
template <class Forest>
Forest new_forest(Call& call) {
    auto [n_estimators, max_depth, min_samples_split, min_samples_leaf, max_features, random_state, device,
          bootstrap] =
        call.args(arg<std::uint64_t>("n_estimators", 100),
                  arg<std::optional<std::uint64_t>>("max_depth", std::nullopt),
                  arg<std::uint64_t>("min_samples_split", 2), arg<std::uint64_t>("min_samples_leaf", 1),
                  arg<std::optional<std::uint64_t>>("max_features", std::nullopt),
                  arg<std::optional<std::uint64_t>>("random_state", std::nullopt),
                  arg<std::string>("device", "cpu"), arg<bool>("bootstrap", true));
    Forest forest;
    forest.n_estimators = n_estimators;
    forest.max_depth = max_depth;
    forest.min_samples_split = min_samples_split;
    forest.min_samples_leaf = min_samples_leaf;
    forest.max_features = max_features;
    forest.random_state = random_state;
    forest.device = kernels::device_from_string(device);
    forest.bootstrap = bootstrap;
    return forest;
}

// The arguments are read while the interpreter lock is held, which reading Python objects
// requires; only the core fit runs with the lock released. The lambda captures X and y by
// reference, and both outlive the call because without_gil returns before fit does.
template <class Forest>
void fit(Forest& forest, Call& call) {
    auto [X, y] = read_fit_args(forest, call);
    unwrap(without_gil([&] { return forest.fit(X.view, y.view); }));
}

template <class Forest>
std::string compile(const Forest& forest, Call& call) {
    // language has no default, so a call without it fails when the arguments are read, before
    // compile runs.
    auto [language] = call.args(arg<std::string>("language"));
    return unwrap(forest.compile(language));
}

// Builds a new list on every read, with one Python tree object per element of estimators_, made
// from that tree's nodes and kept in the same order. An empty estimators_ gives an empty list.
template <class Forest>
std::vector<Ref> estimators(const Forest& forest) {
    std::vector<Ref> trees;
    trees.reserve(forest.estimators_.size());
    for (const auto& tree : forest.estimators_) trees.push_back(make_py_tree(tree.nodes));
    return trees;
}

// Takes the ClassDef itself as a reference template argument so that checkpoints can name the
// class being defined. The classes below pass themselves here while they are still being
// initialised, which needs only their address.
template <class Forest, const auto& Class>
std::vector<Member> forest_members() {
    return members({{
                        method<"fit", &fit<Forest>>("($self, X, y, categorical_features=None)"),
                        method<"predict", &predict<Forest>>("($self, X)"),
                        method<"compile", &compile<Forest>>("($self, language)"),
                    },
                    pickling<Forest>(),
                    checkpoints<Class>(),
                    {getter<"estimators_", &estimators<Forest>>()}});
}


const ClassDef<RandomForestClassifier> classifier_class{
    "RandomForestClassifier", forest_signature, constructor<&new_forest<RandomForestClassifier>>(),
    forest_members<RandomForestClassifier, classifier_class>()};

const ClassDef<RandomForestRegressor> regressor_class{
    "RandomForestRegressor", forest_signature, constructor<&new_forest<RandomForestRegressor>>(),
    forest_members<RandomForestRegressor, regressor_class>()};

}  // namespace

// Registers the classifier before the regressor.
void add_random_forests(PyObject* module) {
    add_class(module, classifier_class);
    add_class(module, regressor_class);
}

}  // namespace velmoran::bind
