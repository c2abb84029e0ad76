// The registration steps of the binding files, in the order the module body
// runs them. Each adds its classes or functions to the module, or raises.
#pragma once

#include "binding/py/python.hpp"

namespace velmoran::bind {

void bind_linear_model(PyObject* module);
void bind_metrics(PyObject* module);
void bind_tree(PyObject* module);
void bind_cluster(PyObject* module);
void bind_decomposition(PyObject* module);
void bind_neighbors(PyObject* module);
void bind_ensemble(PyObject* module);
void bind_naive_bayes(PyObject* module);
void bind_svm(PyObject* module);
void bind_automl(PyObject* module);
void bind_text(PyObject* module);
void bind_impute(PyObject* module);
void bind_neural_network(PyObject* module);
void bind_feature_selection(PyObject* module);
void bind_time_series(PyObject* module);
void bind_survival(PyObject* module);
void bind_multi_output(PyObject* module);
void bind_graph(PyObject* module);
void bind_hyperband(PyObject* module);
void bind_manifold(PyObject* module);
void bind_federated(PyObject* module);
void bind_model_selection(PyObject* module);
void bind_rag(PyObject* module);
void bind_recommender(PyObject* module);
void bind_causal(PyObject* module);
// GaussianMixture has no step of its own: the module body adds it.
void add_gaussian_mixture(PyObject* module);
void bind_cross_decomposition(PyObject* module);

}  // namespace velmoran::bind
