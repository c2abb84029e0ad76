// ALS: fit runs without the interpreter lock; the state pickles.
#include "binding/py/module.hpp"
#include "core/decomposition/als.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

const ClassDef<ALS> als_class{
    "ALS",
    init(arg<"factors", &ALS::factors>(), arg<"iterations", &ALS::iterations>(),
         arg<"regularization", &ALS::regularization>()),
    {
        method<"fit", &ALS::fit>("R", release_gil),
        method<"predict", &ALS::predict>("user_id", "item_id"),
        pickling<ALS>(),
    },
};

}  // namespace

void bind_recommender(PyObject* module) { add_class(module, als_class); }

}  // namespace velmoran::bind
