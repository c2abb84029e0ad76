// TLearner: two least-squares outcome models, control and treated.
#include "binding/meta/t_learner_doc.hpp"
#include "binding/py/module.hpp"
#include "core/meta/t_learner.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using meta::TLearner;

// A default constructor only, so TLearner takes no settings. fit and predict_cate run the core
// methods directly with the interpreter lock released.
const ClassDef<TLearner> t_learner_class{
    "TLearner",
    init<TLearner>(),
    {
        method<"fit", &TLearner::fit>("x", "treatment", "y", release_gil),
        method<"predict_cate", &TLearner::predict_cate>("x", release_gil),
        pickling<TLearner>(),
    },
    t_learner_doc,
};

}  // namespace

// Registers TLearner on the module passed in.
void bind_causal(PyObject* module) { add_class(module, t_learner_class); }

}  // namespace velmoran::bind
