// SVC: the kernel support vector classifier. Every method keeps the interpreter lock.
#include "binding/py/module.hpp"
#include "core/svm/svc.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

SVC new_svc(Call& call) {
    auto [C, kernel, degree, gamma, coef0, probability, eps, max_iter] =
        call.args(arg<double>("C", 1.0), arg<std::string>("kernel", "rbf"), arg<std::int32_t>("degree", 3),
                  arg<std::string>("gamma", "scale"), arg<double>("coef0", 0.0), arg<bool>("probability", false),
                  arg<double>("eps", 1e-3), arg<std::int32_t>("max_iter", 1000));
    SVC svc;
    svc.C = C;
    svc.kernel = std::move(kernel);
    svc.degree = degree;
    svc.gamma = std::move(gamma);
    svc.coef0 = coef0;
    svc.probability = probability;
    svc.eps = eps;
    svc.max_iter = max_iter;
    return svc;
}

void fit(SVC& svc, Call& call) {
    auto [X, y] = call.args(arg<MatrixArg<double>>("X"), arg<VectorArg<double>>("y"));
    unwrap(svc.fit(X.view, y.view));
}

// predict and predict_proba: X in, a new array out.
template <auto Predict>
Ref predict(const SVC& svc, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap((svc.*Predict)(X.view)));
}

Ref classes(const SVC& svc) {
    if (!svc.classes) return none();
    return to_python(make_vector(*svc.classes));
}

const ClassDef<SVC> svc_class{
    "SVC",
    "(C=1.0, kernel=\"rbf\", degree=3, gamma=\"scale\", coef0=0.0, probability=False, eps=1e-3, max_iter=1000)",
    constructor<&new_svc>(),
    {
        method<"fit", &fit>("($self, X, y)"),
        method<"predict", &predict<&SVC::predict>>("($self, X)"),
        method<"predict_proba", &predict<&SVC::predict_proba>>("($self, X)"),
        getter<"classes_", &classes>(),
    }};

}  // namespace

void bind_svm(PyObject* module) { add_class(module, svc_class); }

}  // namespace velmoran::bind
