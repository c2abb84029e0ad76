// The decision trees and their node view PyTree.
#pragma once

#include <span>

#include <optional>
#include <vector>

#include "binding/py/args.hpp"
#include "binding/py/numpy.hpp"
#include "core/tree/tree.hpp"

namespace velmoran::bind {

// A new PyTree: a snapshot of the node arrays, as `tree_` and the forests' `estimators_` return it.
py::Ref make_py_tree(std::span<const TreeNode> nodes);

struct FitArgs {
    py::MatrixArg<double> X;
    py::VectorArg<double> y;
};

// Reads `fit($self, X, y, categorical_features=None)` of the trees and the tree
// ensembles. The categorical list is stored on the model before the fit runs
// and stays even when the fit then fails.
template <class Model>
FitArgs read_fit_args(Model& model, py::Call& call) {
    auto [X, y, categorical] =
        call.args(py::arg<py::MatrixArg<double>>("X"), py::arg<py::VectorArg<double>>("y"),
                  py::arg<std::optional<std::vector<std::uint64_t>>>("categorical_features", std::nullopt));
    model.categorical_features = categorical.value_or(std::vector<std::uint64_t>{});
    return {std::move(X), std::move(y)};
}

}  // namespace velmoran::bind
