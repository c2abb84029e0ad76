// TLearner: two least-squares outcome models, control and treated.
#include "binding/py/module.hpp"
#include "core/meta/t_learner.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using meta::TLearner;

const ClassDef<TLearner> t_learner_class{
    "TLearner",
    init<TLearner>(),
    {
        method<"fit", &TLearner::fit>("x", "treatment", "y", release_gil),
        method<"predict_cate", &TLearner::predict_cate>("x", release_gil),
        pickling<TLearner>(),
    },
    "NaN in x marks a missing value, replaced by its column's mean as LinearRegression\n"
    "does; infinity is refused.\n"
    "\n"
    "A group with fewer rows than columns, or with columns that are combinations of others,\n"
    "gets LinearRegression's least-norm answer on its centred rows, as two scikit-learn\n"
    "LinearRegression fits do.\n",
};

}  // namespace

void bind_causal(PyObject* module) { add_class(module, t_learner_class); }

}  // namespace velmoran::bind
