// PLSRegression and CCA: fit and predict run without the interpreter lock.
#include "binding/py/module.hpp"
#include "core/decomposition/cross_decomposition.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

template <class Model>
Constructor<Model> settings_init() {
    using S = CrossDecompositionSettings;
    return init(arg<"n_components", &Model::settings, &S::n_components>(), arg<"scale", &Model::settings, &S::scale>(),
                arg<"max_iter", &Model::settings, &S::max_iter>(), arg<"tol", &Model::settings, &S::tol>(),
                arg<"copy", &Model::settings, &S::copy>());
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
};

constexpr const char* cca_doc =
    "The directions are the leading singular vector pairs of the cross-covariance of X and\n"
    "Y: they maximise the covariance of the paired projections, not their correlation, so\n"
    "columns of large variance dominate them. For canonical (correlation-maximising)\n"
    "directions, whiten each side first, for example by PCA with whitening that keeps\n"
    "every component.\n";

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
