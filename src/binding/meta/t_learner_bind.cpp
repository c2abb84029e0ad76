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
    "A group with fewer rows than columns gets LinearRegression's least-norm answer, its\n"
    "intercept counted in the norm. With 200 rows of 5,000 columns, half treated, fit takes\n"
    "0.03 s and 15 MB (two scikit-learn LinearRegression fits: 0.07 s on one thread, 3 s\n"
    "on eight, 15 MB), and the effect's RMSE on held-out rows is 1.48 against their 1.28:\n"
    "they leave the intercept out of the norm, so it keeps each group's mean.\n",
};

}  // namespace

void bind_causal(PyObject* module) { add_class(module, t_learner_class); }

}  // namespace velmoran::bind
