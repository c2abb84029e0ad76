// DecisionTreeClassifier, DecisionTreeRegressor and the read-only node view PyTree.
#include "binding/tree_bind.hpp"

#include "binding/py/module.hpp"
#include "binding/tree_doc.hpp"
#include "core/base/file_write.hpp"

namespace velmoran::py {

// Reads any Python sequence item by item. Bools are tested before integers because a Python bool
// is also an int, and to_u64 would otherwise take True as column 1. For example, [True, False,
// True] gives values {1, 0, 1} with all 3 flagged, so it is a mask. [0, 2] gives no flags, so it
// is a list of column numbers. [True, 2] flags 1 of 2 items and raises TypeError. An empty
// sequence gives an empty column list, not a mask.
bind::CategoricalArgument From<bind::CategoricalArgument>::convert(PyObject* o) {
    const Py_ssize_t n = sequence_length(o);
    bind::CategoricalArgument out;
    out.values.reserve(static_cast<std::size_t>(n));
    Py_ssize_t flags = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = checked_ref(PySequence_GetItem(o, i));
        if (is_boolean(item.get())) {
            ++flags;
            out.values.push_back(From<bool>::convert(item.get()) ? 1 : 0);
        } else {
            out.values.push_back(to_u64(item.get()));
        }
    }
    if (flags > 0 && flags < n)
        raise(PyExc_TypeError, "give column numbers or one bool per column (a mask), not a mix of the two");
    out.is_mask = flags > 0;
    return out;
}

}  // namespace velmoran::py

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// PyTree exposes the node arrays as read-only fields of a TreeArrays snapshot. Python builds
// instances of it through make_py_tree below.
const ClassDef<TreeArrays> py_tree_class{
    "PyTree",
    Constructor<TreeArrays>{},
    {
        field<"node_count", &TreeArrays::node_count>(),
        field<"children_left", &TreeArrays::children_left>(),
        field<"children_right", &TreeArrays::children_right>(),
        field<"feature", &TreeArrays::feature>(),
        field<"threshold", &TreeArrays::threshold>(),
        field<"max_depth", &TreeArrays::max_depth>(),
    },
    py_tree_doc,
};

// ---- shared by both trees ----

// Through the core constructor, which raises the sample minimums to 2 and 1.
template <class Tree>
Tree with_minimums(Tree t) {
    // Rebuilds the tree through its core constructor from the values the arguments just set, so
    // the constructor's floors on the sample minimums apply.
    return Tree(t.max_depth, t.min_samples_split, t.min_samples_leaf, t.max_features, t.random_state);
}

template <class Tree>
Constructor<Tree> tree_init() {
    // Each argument is written into its field, then with_minimums runs on the result. max_features
    // is checked to be at least 1 at construction, not deferred to fit.
    return init<&with_minimums<Tree>>(
        arg<"max_depth", &Tree::max_depth>(), arg<"min_samples_split", &Tree::min_samples_split>(),
        arg<"min_samples_leaf", &Tree::min_samples_leaf>(), arg<"max_features", &Tree::max_features>(count_at_least(1)),
        arg<"random_state", &Tree::random_state>());
}

template <class Tree>
Ref tree(const Tree& model) {
    // Every read of tree_ builds a new PyTree from the current nodes, so a later fit does not
    // change a PyTree already returned.
    return make_py_tree(model.nodes);
}

template <class Tree>
std::vector<Member> tree_members() {
    // check_arrays is true, so both trees' fit rejects X holding infinities before fitting.
    return {
        fit_predict_compile<Tree, true>(),
        method<"get_depth", &Tree::get_depth>(),
        pickling<Tree>(),
        getter<"tree_", &tree<Tree>>(),
    };
}

// ---- the classifier's own ----

Status to_onnx(const DecisionTreeClassifier&, const FilePath& file) { return write_onnx_placeholder(file.path); }

// predict_proba releases the interpreter lock. to_onnx, bound without release_gil, passes only the
// file path on and does not read the model. classes_ is returned as an array.
const ClassDef<DecisionTreeClassifier> classifier_class{
    "DecisionTreeClassifier",
    tree_init<DecisionTreeClassifier>(),
    {
        method<"predict_proba", &DecisionTreeClassifier::predict_proba>("X", release_gil),
        method<"to_onnx", &to_onnx>("filepath"),
        field<"classes_", &DecisionTreeClassifier::classes>(as_array),
        tree_members<DecisionTreeClassifier>(),
    },
    decision_tree_classifier_doc,
};

// The regressor gets only the members shared with the classifier.
const ClassDef<DecisionTreeRegressor> regressor_class{
    "DecisionTreeRegressor",
    tree_init<DecisionTreeRegressor>(),
    tree_members<DecisionTreeRegressor>(),
    decision_tree_regressor_doc,
};

}  // namespace

// Converts the node span into arrays with tree_arrays, then wraps them in a new PyTree object.
Ref make_py_tree(std::span<const TreeNode> nodes) { return py_tree_class.wrap(tree_arrays(nodes)); }

// Registers the node view and both trees on the module.
void bind_tree(PyObject* module) {
    add_class(module, py_tree_class);
    add_class(module, classifier_class);
    add_class(module, regressor_class);
}

}  // namespace velmoran::bind
