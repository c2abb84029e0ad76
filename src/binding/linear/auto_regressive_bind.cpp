// AutoRegressive, the time-series registration step.
#include "binding/linear/auto_regressive_doc.hpp"
#include "binding/py/module.hpp"
#include "core/linear/auto_regressive.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// The constructor takes lags into the field of the same name. fit and predict run with the
// interpreter lock released, coef and intercept are exposed as fields, and auto_regressive_doc
// supplies the help text.
const ClassDef<AutoRegressive> auto_regressive_class{
    "AutoRegressive",
    init(arg<"lags", &AutoRegressive::lags>()),
    {
        method<"fit", &AutoRegressive::fit>("y", release_gil),
        method<"predict", &AutoRegressive::predict>("steps", "last_y", release_gil),
        field<"coef", &AutoRegressive::coef>(),
        field<"intercept", &AutoRegressive::intercept>(),
    },
    auto_regressive_doc,
};

}  // namespace

void bind_time_series(PyObject* module) { add_class(module, auto_regressive_class); }

}  // namespace velmoran::bind
