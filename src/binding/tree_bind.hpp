// The decision trees and their node view PyTree.
#pragma once

#include <span>

#include "binding/py/ref.hpp"
#include "core/tree.hpp"

namespace velmoran::bind {

// A new PyTree: a snapshot of the node arrays, as `tree_` and the forests' `estimators_` return it.
py::Ref make_py_tree(std::span<const TreeNode> nodes);

}  // namespace velmoran::bind
