// Registration steps of the areas whose classes are not built yet: each adds
// nothing. An area's own <area>_bind.cpp replaces its line here.
#include "binding/registration.hpp"

namespace velmoran::bind {

void bind_linear_model(PyObject*) {}
void bind_metrics(PyObject*) {}
void bind_cluster(PyObject*) {}
void bind_decomposition(PyObject*) {}
void bind_neighbors(PyObject*) {}
void bind_naive_bayes(PyObject*) {}
void bind_svm(PyObject*) {}
void bind_automl(PyObject*) {}
void bind_impute(PyObject*) {}
void bind_neural_network(PyObject*) {}
void bind_feature_selection(PyObject*) {}
void bind_time_series(PyObject*) {}
void bind_multi_output(PyObject*) {}
void bind_hyperband(PyObject*) {}
void bind_manifold(PyObject*) {}
void bind_federated(PyObject*) {}
void bind_model_selection(PyObject*) {}
void bind_rag(PyObject*) {}
void bind_recommender(PyObject*) {}
void bind_causal(PyObject*) {}
void add_gaussian_mixture(PyObject*) {}
void bind_cross_decomposition(PyObject*) {}

}  // namespace velmoran::bind
