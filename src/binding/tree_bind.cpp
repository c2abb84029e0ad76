// DecisionTreeClassifier, DecisionTreeRegressor and the read-only node view PyTree.
#include "binding/tree_bind.hpp"

#include "binding/py/module.hpp"
#include "core/base/file_write.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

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
};

// ---- shared by both trees ----

// Through the core constructor, which raises the sample minimums to 2 and 1.
template <class Tree>
Tree with_minimums(Tree t) {
    return Tree(t.max_depth, t.min_samples_split, t.min_samples_leaf, t.max_features, t.random_state);
}

template <class Tree>
Constructor<Tree> tree_init() {
    return init<&with_minimums<Tree>>(
        arg<"max_depth", &Tree::max_depth>(), arg<"min_samples_split", &Tree::min_samples_split>(),
        arg<"min_samples_leaf", &Tree::min_samples_leaf>(), arg<"max_features", &Tree::max_features>(count_at_least(1)),
        arg<"random_state", &Tree::random_state>());
}

template <class Tree>
Ref tree(const Tree& model) {
    return make_py_tree(model.nodes);
}

template <class Tree>
std::vector<Member> tree_members() {
    return {
        fit_predict_compile<Tree, true>(),
        method<"get_depth", &Tree::get_depth>(),
        pickling<Tree>(),
        getter<"tree_", &tree<Tree>>(),
    };
}

constexpr const char* missing_values_doc =
    "NaN in X marks a missing value: each split sends it down the side that suits it best,\n"
    "and predict routes it the same way. Infinity is refused at fit; predict compares it\n"
    "with the split thresholds like any other number.\n";

// A tree compiles to a function body, unlike the ensembles: how to wrap it,
// for a predict returning `result_type`.
std::string compiled_body_doc(const char* result_type) {
    return std::string(
               "compile(\"c\") returns the body of a C function, without its head or closing brace:\n"
               "statements that read a sample's features from a parameter const double* X and\n"
               "return its prediction. Wrap it to compile it (isnan needs math.h):\n"
               "    source = (\"#include <math.h>\\n\"\n"
               "              \"") +
           result_type +
           " predict(const double* X) {\\n\" + model.compile(\"c\") + \"}\\n\")\n"
           "The forests and boosting models return whole functions instead.\n";
}

// Where a tree on very wide data spends its time.
constexpr const char* column_draws_doc =
    "With max_features below F, each node that may split draws its columns by shuffling\n"
    "all F column indices, one random draw per column, so a node's cost grows with F\n"
    "whatever max_features is. On 200 rows, max_features=10, one thread: 5,000 columns fit\n"
    "in 0.007 s (classifier) and 0.014 s (regressor, a node for about every row), 80,000 in\n"
    "0.08 s and 0.19 s; scikit-learn, which stops drawing once it has its columns, takes\n"
    "0.007 s on both at 5,000 columns and 0.02 s at 80,000.\n";

const std::string classifier_doc = std::string(column_draws_doc) + "\n" + compiled_classes_doc + "\n" +
                                   compiled_body_doc("int") + "\n" + missing_values_doc + "\n" + sample_minimums_doc;
const std::string regressor_doc = std::string(column_draws_doc) + "\n" + compiled_body_doc("double") + "\n" +
                                  missing_values_doc + "\n" + sample_minimums_doc;

// ---- the classifier's own ----

Status to_onnx(const DecisionTreeClassifier&, const FilePath& file) { return write_onnx_placeholder(file.path); }

const ClassDef<DecisionTreeClassifier> classifier_class{
    "DecisionTreeClassifier",
    tree_init<DecisionTreeClassifier>(),
    {
        method<"predict_proba", &DecisionTreeClassifier::predict_proba>("X", release_gil),
        method<"to_onnx", &to_onnx>("filepath"),
        field<"classes_", &DecisionTreeClassifier::classes>(as_array),
        tree_members<DecisionTreeClassifier>(),
    },
    classifier_doc.c_str(),
};

const ClassDef<DecisionTreeRegressor> regressor_class{
    "DecisionTreeRegressor",
    tree_init<DecisionTreeRegressor>(),
    tree_members<DecisionTreeRegressor>(),
    regressor_doc.c_str(),
};

}  // namespace

Ref make_py_tree(std::span<const TreeNode> nodes) { return py_tree_class.wrap(tree_arrays(nodes)); }

void bind_tree(PyObject* module) {
    add_class(module, py_tree_class);
    add_class(module, classifier_class);
    add_class(module, regressor_class);
}

}  // namespace velmoran::bind
