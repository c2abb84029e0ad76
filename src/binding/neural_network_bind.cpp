// MLPClassifier, the neural-network registration step. Every method runs without
// the interpreter lock.
#include "binding/device_arg.hpp"
#include "binding/py/module.hpp"
#include "core/neural/mlp_classifier.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// The Python constructor takes hidden_layer_sizes, learning_rate, max_iter and device, and each
// arg<> writes its keyword into the member of the same name. fit, predict and predict_proba hand X
// (and y for fit) straight to the core methods.
const ClassDef<MLPClassifier> mlp_classifier_class{
    "MLPClassifier", "(hidden_layer_sizes=..., learning_rate=0.001, max_iter=200, device=\"cpu\")",
    init(arg<"hidden_layer_sizes", &MLPClassifier::hidden_layer_sizes>(),
         arg<"learning_rate", &MLPClassifier::learning_rate>(), arg<"max_iter", &MLPClassifier::max_iter>(),
         arg<"device", &MLPClassifier::device>()),
    {
        method<"fit", &MLPClassifier::fit>("($self, X, y)", "X", "y", release_gil),
        method<"predict", &MLPClassifier::predict>("($self, X)", "X", release_gil),
        method<"predict_proba", &MLPClassifier::predict_proba>("($self, X)", "X", release_gil),
    },
};

}  // namespace

// Adds the MLPClassifier type to the module passed in.
void bind_neural_network(PyObject* module) { add_class(module, mlp_classifier_class); }

}  // namespace velmoran::bind
