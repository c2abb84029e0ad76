// The module entry: creates `velmoran._core` and registers every class and
// function in the fixed order, stopping at the first failure.
#define VELMORAN_IMPORTS_NUMPY
#include "binding/py/module.hpp"
#include "binding/module_doc.hpp"

namespace velmoran::bind {

// Registration steps, each defined by the binding files of its core family.

// preprocessing_bind.cpp
void add_standard_scaler(PyObject* module);
void add_min_max_scaler(PyObject* module);
void add_label_encoder(PyObject* module);
void add_one_hot_encoder(PyObject* module);

// text/
void bind_text(PyObject* module);
void bind_graph(PyObject* module);

// tree_bind.cpp
void bind_tree(PyObject* module);

// ensemble/
void bind_ensemble(PyObject* module);
void bind_survival(PyObject* module);

// linear/
void bind_linear_model(PyObject* module);
void bind_time_series(PyObject* module);

// svm_bind.cpp
void bind_svm(PyObject* module);

// neural_bind.cpp
void bind_neural_network(PyObject* module);

// neighbors/
void bind_neighbors(PyObject* module);
void bind_rag(PyObject* module);

// cluster/
void bind_cluster(PyObject* module);

// mixture/
void bind_naive_bayes(PyObject* module);
void add_gaussian_mixture(PyObject* module);

// decomposition/
void bind_decomposition(PyObject* module);
void bind_recommender(PyObject* module);
void bind_cross_decomposition(PyObject* module);

// manifold_bind.cpp
void bind_manifold(PyObject* module);

// metrics_bind.cpp
void bind_metrics(PyObject* module);

// model_selection_bind.cpp
void add_train_test_split(PyObject* module);
void bind_model_selection(PyObject* module);

// meta/
void bind_automl(PyObject* module);
void bind_impute(PyObject* module);
void bind_feature_selection(PyObject* module);
void bind_multi_output(PyObject* module);
void bind_hyperband(PyObject* module);
void bind_federated(PyObject* module);
void bind_causal(PyObject* module);

namespace {

using namespace velmoran::py;

PyObject* module_cell = nullptr;  // the module after the first successful initialisation

// A size of 0 (not -1) makes a second load of the extension file call the entry
// again, which refuses it, instead of handing out a copy of the first module.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

std::string ping() { return "pong"; }

void add_ping(PyObject* module) { add_function(module, with_doc(function<"ping", &ping>(), ping_doc)); }

using RegistrationStep = void (*)(PyObject* module);

// The module body, in its fixed order.
constexpr RegistrationStep registration_steps[] = {
    add_ping,
    add_train_test_split,
    add_standard_scaler,
    add_min_max_scaler,
    add_label_encoder,
    add_one_hot_encoder,
    bind_linear_model,
    bind_metrics,
    bind_tree,
    bind_cluster,
    bind_decomposition,
    bind_neighbors,
    bind_ensemble,
    bind_naive_bayes,
    bind_svm,
    bind_automl,
    bind_text,
    bind_impute,
    bind_neural_network,
    bind_feature_selection,
    bind_time_series,
    bind_survival,
    bind_multi_output,
    bind_graph,
    bind_hyperband,
    bind_manifold,
    bind_federated,
    bind_model_selection,
    bind_rag,
    bind_recommender,
    bind_causal,
    add_gaussian_mixture,
    bind_cross_decomposition,
};

void register_module(PyObject* module) {
    // The fault exception is reachable for callers that want to catch it, but is
    // not one of the registered names.
    if (PyObject_SetAttrString(module, "InternalFault", internal_fault_type()) < 0) raise_current();
    // For the tests, outside __all__: the declared ranges of a class's number settings.
    Ref setting_ranges = checked_ref(PyCFunction_NewEx(setting_ranges_function(), module, nullptr));
    if (PyObject_SetAttrString(module, "_setting_ranges", setting_ranges.get()) < 0) raise_current();
    release_borrows_in_forked_children();
    for (RegistrationStep step : registration_steps) step(module);
}

}  // namespace
}  // namespace velmoran::bind

PyMODINIT_FUNC PyInit__core() {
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
