// ALS: fit runs without the interpreter lock; the state pickles.
#include "binding/decomposition/als_doc.hpp"
#include "binding/py/module.hpp"
#include "core/decomposition/als.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// The validators reject factors or iterations below 1 and a negative regularization. fit passes
// release_gil and predict does not, so a single-entry prediction keeps the interpreter lock.
const ClassDef<ALS> als_class{
    "ALS",
    init(arg<"factors", &ALS::factors>(count_at_least(1)), arg<"iterations", &ALS::iterations>(count_at_least(1)),
         arg<"regularization", &ALS::regularization>(at_least(0.0))),
    {
        method<"fit", &ALS::fit>("R", release_gil),
        method<"predict", &ALS::predict>("user_id", "item_id"),
        pickling<ALS>(),
    },
    als_doc,
};

}  // namespace

// Registers ALS on module under the name given in als_class.
void bind_recommender(PyObject* module) { add_class(module, als_class); }

}  // namespace velmoran::bind
