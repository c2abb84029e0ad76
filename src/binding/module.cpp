// The module entry: creates `velmoran._core` and registers every class and
// function in the fixed order, stopping at the first failure.
#define VELMORAN_IMPORTS_NUMPY
#include "binding/py/module.hpp"
#include "binding/preprocessing_bind.hpp"
#include "binding/registration.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

PyObject* module_cell = nullptr;  // the module after the first successful initialisation

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_core", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

std::string ping(Call& call) {
    call.no_args();
    return "pong";
}

void register_module(PyObject* module) {
    // The fault exception is reachable for callers that want to catch it, but is
    // not one of the registered names.
    if (PyObject_SetAttrString(module, "InternalFault", internal_fault_type()) < 0) raise_current();

    add_function(module, function<"ping", &ping>("()"));
    add_standard_scaler(module);
    add_min_max_scaler(module);
    add_label_encoder(module);
    add_one_hot_encoder(module);
    bind_linear_model(module);
    bind_metrics(module);
    bind_tree(module);
    bind_cluster(module);
    bind_decomposition(module);
    bind_neighbors(module);
    bind_ensemble(module);
    bind_naive_bayes(module);
    bind_svm(module);
    bind_automl(module);
    bind_text(module);
    bind_impute(module);
    bind_neural_network(module);
    bind_feature_selection(module);
    bind_time_series(module);
    bind_survival(module);
    bind_multi_output(module);
    bind_graph(module);
    bind_hyperband(module);
    bind_manifold(module);
    bind_federated(module);
    bind_model_selection(module);
    bind_rag(module);
    bind_recommender(module);
    bind_causal(module);
    add_gaussian_mixture(module);
    bind_cross_decomposition(module);
}

}  // namespace
}  // namespace velmoran::bind

extern "C" PyMODINIT_FUNC PyInit__core() {
    using namespace velmoran::py;
    using velmoran::bind::module_cell;
    return guarded(
        []() -> PyObject* {
            if (module_cell != nullptr)
                raise(PyExc_ImportError, "velmoran._core may be initialized only once per interpreter process");
            if (_import_array() < 0) raise_current();
            if (internal_fault_type() == nullptr) raise_current();
            Ref module = checked_ref(PyModule_Create2(&velmoran::bind::module_definition, PYTHON_ABI_VERSION));
            velmoran::bind::register_module(module.get());
            module_cell = Ref(module).release();
            return module.release();
        },
        static_cast<PyObject*>(nullptr));
}
