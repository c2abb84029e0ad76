// IterativeImputer: round-robin ridge re-estimation of missing cells.
#include "binding/meta/iterative_imputer_doc.hpp"
#include "binding/py/module.hpp"
#include "core/meta/iterative_imputer.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using meta::IterativeImputer;

// Only max_iter is exposed, and fit_transform is the only method. X is taken with
// Borrow::exclusive, and the result is a new array.
const ClassDef<IterativeImputer> imputer_class{
    "IterativeImputer",
    init(arg<"max_iter", &IterativeImputer::max_iter>()),
    {
        method<"fit_transform", &IterativeImputer::fit_transform>("X", Borrow::exclusive),
    },
    iterative_imputer_doc,
};

}  // namespace

// Adds the single IterativeImputer class to the module.
void bind_impute(PyObject* module) { add_class(module, imputer_class); }

}  // namespace velmoran::bind
