// PCA and DictionaryLearning. PCA computes without the interpreter lock;
// DictionaryLearning holds it throughout.
#include "binding/decomposition/decomposition_doc.hpp"
#include "binding/py/module.hpp"
#include "core/decomposition/dictionary_learning.hpp"
#include "core/decomposition/pca.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// n_components must be at least 1, and random_state has no validator. All four methods pass
// release_gil. The field entries expose mean, components, explained_variance and
// explained_variance_ratio under names with a trailing underscore, which pca_doc's attributes list
// must match.
const ClassDef<PCA> pca_class{
    "PCA",
    init(arg<"n_components", &PCA::n_components>(count_at_least(1)), arg<"random_state", &PCA::random_state>()),
    {
        method<"fit", &PCA::fit>("X", release_gil),
        method<"transform", &PCA::transform>("X", release_gil),
        method<"fit_transform", &PCA::fit_transform>("X", release_gil),
        method<"inverse_transform", &PCA::inverse_transform>("X", release_gil),
        field<"mean_", &PCA::mean>(),
        field<"components_", &PCA::components>(),
        field<"explained_variance_", &PCA::explained_variance>(),
        field<"explained_variance_ratio_", &PCA::explained_variance_ratio>(),
    },
    pca_doc,
};

using DL = DictionaryLearning;

// n_components and max_iter must be at least 1, while alpha and tol must be at least 0.0. Neither
// fit nor transform passes release_gil. components_ is the only exposed field, which matches the
// single attribute in dictionary_learning_doc.
const ClassDef<DictionaryLearning> dictionary_learning_class{
    "DictionaryLearning",
    init(arg<"n_components", &DL::n_components>(count_at_least(1)), arg<"alpha", &DL::alpha>(at_least(0.0)),
         arg<"max_iter", &DL::max_iter>(count_at_least(1)), arg<"tol", &DL::tol>("1e-8", at_least(0.0)),
         arg<"fit_algorithm", &DL::fit_algorithm>("..."), arg<"transform_algorithm", &DL::transform_algorithm>("..."),
         arg<"transform_alpha", &DL::transform_alpha>(), arg<"n_jobs", &DL::n_jobs>(),
         arg<"random_state", &DL::random_state>()),
    {
        method<"fit", &DL::fit>("X"),
        method<"transform", &DL::transform>("X"),
        field<"components_", &DL::components>(),
    },
    dictionary_learning_doc,
};

}  // namespace

// Adds PCA first, then DictionaryLearning, each under the name in its ClassDef.
void bind_decomposition(PyObject* module) {
    add_class(module, pca_class);
    add_class(module, dictionary_learning_class);
}

}  // namespace velmoran::bind
