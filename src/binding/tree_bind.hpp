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

// fit(X, y, categorical_features=None) of the trees and the tree ensembles. The
// categorical list is stored on the model before the fit runs and stays even
// when the fit then fails; the trees check the arrays first.
template <class Model, bool check_arrays = false>
Status fit_with_categorical(Model& model, MatrixView<double> X, VectorView<double> y,
                            std::optional<std::vector<std::uint64_t>> categorical_features) {
    model.categorical_features = categorical_features.value_or(std::vector<std::uint64_t>{});
    if constexpr (check_arrays) VM_TRY(check_fit_arrays(X, y));
    return model.fit(X, y);
}

// fit, predict and compile, shared by the trees, the forests and gradient boosting.
template <class Model, bool check_arrays = false>
std::vector<py::Member> fit_predict_compile() {
    using namespace py;
    return {
        method<"fit", &fit_with_categorical<Model, check_arrays>>("($self, X, y, categorical_features=None)", "X", "y",
                                                                  param("categorical_features", std::nullopt),
                                                                  release_gil),
        method<"predict", &Model::predict>("($self, X)", "X", release_gil),
        method<"compile", &Model::compile>("($self, language)", "language"),
    };
}

}  // namespace velmoran::bind
