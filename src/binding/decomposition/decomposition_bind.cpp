// PCA and DictionaryLearning. Every method holds the interpreter lock.
#include "binding/py/module.hpp"
#include "core/decomposition/dictionary_learning.hpp"
#include "core/decomposition/pca.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

const ClassDef<PCA> pca_class{
    "PCA",
    "(n_components=2, random_state=None)",
    init(arg<"n_components", &PCA::n_components>(), arg<"random_state", &PCA::random_state>()),
    {
        method<"fit", &PCA::fit>("($self, X)", "X"),
        method<"transform", &PCA::transform>("($self, X)", "X"),
        method<"fit_transform", &PCA::fit_transform>("($self, X)", "X"),
        method<"inverse_transform", &PCA::inverse_transform>("($self, X)", "X"),
        field<"mean_", &PCA::mean>(),
        field<"components_", &PCA::components>(),
        field<"explained_variance_", &PCA::explained_variance>(),
        field<"explained_variance_ratio_", &PCA::explained_variance_ratio>(),
    },
};

using DL = DictionaryLearning;

const ClassDef<DictionaryLearning> dictionary_learning_class{
    "DictionaryLearning",
    "(n_components=None, alpha=1.0, max_iter=1000, tol=1e-8, fit_algorithm=..., transform_algorithm=..., "
    "transform_alpha=None, n_jobs=None, random_state=None)",
    init(arg<"n_components", &DL::n_components>(), arg<"alpha", &DL::alpha>(), arg<"max_iter", &DL::max_iter>(),
         arg<"tol", &DL::tol>(), arg<"fit_algorithm", &DL::fit_algorithm>(),
         arg<"transform_algorithm", &DL::transform_algorithm>(), arg<"transform_alpha", &DL::transform_alpha>(),
         arg<"n_jobs", &DL::n_jobs>(), arg<"random_state", &DL::random_state>()),
    {
        method<"fit", &DL::fit>("($self, X)", "X"),
        method<"transform", &DL::transform>("($self, X)", "X"),
        field<"components_", &DL::components>(),
    },
};

}  // namespace

void bind_decomposition(PyObject* module) {
    add_class(module, pca_class);
    add_class(module, dictionary_learning_class);
}

}  // namespace velmoran::bind
