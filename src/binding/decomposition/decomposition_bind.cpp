// PCA and DictionaryLearning. Every method holds the interpreter lock.
#include "binding/py/module.hpp"
#include "core/decomposition/dictionary_learning.hpp"
#include "core/decomposition/pca.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

const ClassDef<PCA> pca_class{
    "PCA",
    init(arg<"n_components", &PCA::n_components>(), arg<"random_state", &PCA::random_state>()),
    {
        method<"fit", &PCA::fit>("X"),
        method<"transform", &PCA::transform>("X"),
        method<"fit_transform", &PCA::fit_transform>("X"),
        method<"inverse_transform", &PCA::inverse_transform>("X"),
        field<"mean_", &PCA::mean>(),
        field<"components_", &PCA::components>(),
        field<"explained_variance_", &PCA::explained_variance>(),
        field<"explained_variance_ratio_", &PCA::explained_variance_ratio>(),
    },
};

using DL = DictionaryLearning;

const ClassDef<DictionaryLearning> dictionary_learning_class{
    "DictionaryLearning",
    init(arg<"n_components", &DL::n_components>(), arg<"alpha", &DL::alpha>(), arg<"max_iter", &DL::max_iter>(),
         arg<"tol", &DL::tol>("1e-8"), arg<"fit_algorithm", &DL::fit_algorithm>("..."),
         arg<"transform_algorithm", &DL::transform_algorithm>("..."), arg<"transform_alpha", &DL::transform_alpha>(),
         arg<"n_jobs", &DL::n_jobs>(), arg<"random_state", &DL::random_state>()),
    {
        method<"fit", &DL::fit>("X"),
        method<"transform", &DL::transform>("X"),
        field<"components_", &DL::components>(),
    },
};

}  // namespace

void bind_decomposition(PyObject* module) {
    add_class(module, pca_class);
    add_class(module, dictionary_learning_class);
}

}  // namespace velmoran::bind
