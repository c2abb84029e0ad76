// PLSRegression and CCA: fit and predict run without the interpreter lock.
#include "binding/decomposition/cross_decomposition_doc.hpp"
#include "binding/py/module.hpp"
#include "core/decomposition/cross_decomposition.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// Only CCA reads n_components (the pairs it keeps); the other settings of both
// models are stored only.
template <class Model>
Constructor<Model> settings_init() {
    using S = CrossDecompositionSettings;
    const auto kept_pairs = std::is_same_v<Model, CCA> ? std::optional(count_at_least(1)) : std::nullopt;
    return init(arg<"n_components", &Model::settings, &S::n_components>(nullptr, kept_pairs),
                arg<"scale", &Model::settings, &S::scale>(), arg<"max_iter", &Model::settings, &S::max_iter>(),
                arg<"tol", &Model::settings, &S::tol>(), arg<"copy", &Model::settings, &S::copy>());
}

template <class Model>
std::vector<Member> fit_predict() {
    return {
        method<"fit", &Model::fit>("X", "Y", release_gil),
        method<"predict", &Model::predict>("X", release_gil),
    };
}

const ClassDef<PLSRegression> pls_regression_class{
    "PLSRegression",
    settings_init<PLSRegression>(),
    fit_predict<PLSRegression>(),
    pls_regression_doc,
};

const ClassDef<CCA> cca_class{
    "CCA",
    settings_init<CCA>(),
    fit_predict<CCA>(),
    cca_doc,
};

}  // namespace

void bind_cross_decomposition(PyObject* module) {
    add_class(module, pls_regression_class);
    add_class(module, cca_class);
}

}  // namespace velmoran::bind
