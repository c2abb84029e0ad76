// The decision trees and their node view PyTree, and what the tree ensembles
// share with them.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "binding/py/class.hpp"
#include "core/tree/tree.hpp"

namespace velmoran::bind {

// A new PyTree: a snapshot of the node arrays, as `tree_` and the forests' `estimators_` return it.
py::Ref make_py_tree(std::span<const TreeNode> nodes);

// categorical_features as given: column numbers, or one bool per column of X
// (a mask, as scikit-learn takes it), which fit reads against X's width. True
// is never read as column 1.
struct CategoricalArgument {
    std::vector<std::uint64_t> values;  // the numbers, or the mask as 0 and 1
    bool is_mask = false;
};

}  // namespace velmoran::bind

namespace velmoran::py {

// A sequence (not a str) of whole numbers, or of bools only; a mix is refused.
template <>
struct From<bind::CategoricalArgument> {
    static bind::CategoricalArgument convert(PyObject* o);
};

}  // namespace velmoran::py

namespace velmoran::bind {

// fit(X, y, categorical_features=None) of the trees and the tree ensembles. The
// fit reads the categorical list from the model, so it goes in for the fit and
// is taken back out when the fit fails; the trees check X for infinities first.
template <class Model, bool check_arrays = false>
Status fit_with_categorical(Model& model, MatrixView<double> X, VectorView<double> y,
                            std::optional<CategoricalArgument> categorical_features) {
    std::vector<std::uint64_t> categorical;
    if (categorical_features && categorical_features->is_mask) {
        auto columns = categorical_columns_of_mask(categorical_features->values, X.cols);
        if (!columns) return std::move(columns).error();
        categorical = std::move(*columns);
    } else if (categorical_features) {
        categorical = std::move(categorical_features->values);
    }
    VM_TRY(check_categorical_columns(categorical, X.cols));
    if constexpr (check_arrays) VM_TRY(check_no_infinity(X));
    std::swap(model.categorical_features, categorical);
    Status status;
    try {
        status = model.fit(X, y);
    } catch (...) {
        std::swap(model.categorical_features, categorical);
        throw;
    }
    if (!status.ok()) std::swap(model.categorical_features, categorical);
    return status;
}

// The help() text of every classifier with compile: what its C code returns.
inline constexpr const char* compiled_classes_doc =
    "compile(\"c\") gives C code whose predict(X) returns the class's position among the\n"
    "sorted training labels, not the label: labels 1, 2 and 3 come back as 0, 1 and 2, and\n"
    "labels 3 and 7 as 0 and 1. Map a result back with np.unique(y_train)[result]; on 600\n"
    "rows the mapped results of the compiled trees, forests and boosting models all equal\n"
    "predict's.\n";

// The help() text of the trees and forests: the sample minimums below their floor.
inline constexpr const char* sample_minimums_doc =
    "min_samples_split below 2 acts as 2 and min_samples_leaf 0 as 1: a node of one row\n"
    "is never split, and a leaf holds at least one row.\n";

// The help() text of the forests and boosting models: what their C code holds.
inline constexpr const char* compiled_functions_doc =
    "compile(\"c\") returns whole C functions: tree_0, tree_1, ... and predict (the boosting\n"
    "classifiers add predict_proba), each reading a sample's features from a parameter\n"
    "const double* X. They use isnan, isfinite (the forests) and exp (the boosting\n"
    "classifiers): put #include <math.h> before the text.\n";

// fit, predict and compile, shared by the trees, the forests and gradient boosting.
template <class Model, bool check_arrays = false>
std::vector<py::Member> fit_predict_compile() {
    using namespace py;
    return {
        method<"fit", &fit_with_categorical<Model, check_arrays>>("X", "y", param("categorical_features", std::nullopt),
                                                                  release_gil),
        method<"predict", &Model::predict>("X", release_gil),
        method<"compile", &Model::compile>("language"),
    };
}

}  // namespace velmoran::bind
