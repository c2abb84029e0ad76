// MLPClassifier, the neural-network registration step. Every method runs without
// the interpreter lock.
#include "binding/neural_doc.hpp"
#include "binding/py/device_arg.hpp"
#include "binding/py/module.hpp"
#include "core/neural/mlp_classifier.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// settings_checked<MLPClassifier> is given to init alongside the four settings. learning_rate must
// be above 0 and max_iter at least 1, while hidden_layer_sizes and device take the strings "..."
// and "\"cpu\"" in place of a check. All three methods are declared with release_gil.
const ClassDef<MLPClassifier> mlp_classifier_class{
    "MLPClassifier",
    init<&settings_checked<MLPClassifier>>(arg<"hidden_layer_sizes", &MLPClassifier::hidden_layer_sizes>("..."),
                                           arg<"learning_rate", &MLPClassifier::learning_rate>(above(0.0)),
                                           arg<"max_iter", &MLPClassifier::max_iter>(count_at_least(1)),
                                           arg<"device", &MLPClassifier::device>("\"cpu\"")),
    {
        method<"fit", &MLPClassifier::fit>("X", "y", release_gil),
        method<"predict", &MLPClassifier::predict>("X", release_gil),
        method<"predict_proba", &MLPClassifier::predict_proba>("X", release_gil),
    },
    mlp_classifier_doc,
};

}  // namespace

// MLPClassifier is the only class this step registers.
void bind_neural_network(PyObject* module) { add_class(module, mlp_classifier_class); }

}  // namespace velmoran::bind
