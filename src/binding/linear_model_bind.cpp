// The linear models, in their registration order: LinearRegression, Ridge.
#include "binding/estimator_methods.hpp"
#include "binding/py/gil.hpp"
#include "binding/py/module.hpp"
#include "core/linear/least_squares.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// ---- shared by the least-squares models ----

template <class Model>
void fit(Model& model, Call& call) {
    auto [X, y] = call.args(arg<MatrixArg<double>>("X"), arg<VectorArg<double>>("y"));
    unwrap(without_gil([&] { return model.fit(X.view, y.view); }));
}

template <class Model>
Ref coef(const Model& model) {
    return to_python(model.coef_);
}

template <class Model>
double intercept(const Model& model) {
    return model.intercept_;
}

template <class Model, const auto& Class>
std::vector<Member> least_squares_members() {
    return members({{
                        method<"fit", &fit<Model>>("($self, X, y)"),
                        method<"predict", &predict<Model>>("($self, X)"),
                        getter<"coef_", &coef<Model>>(),
                        getter<"intercept_", &intercept<Model>>(),
                    },
                    pickling<Model>(),
                    checkpoints<Class>()});
}

// ---- LinearRegression ----

LinearRegression new_linear_regression(Call& call) {
    auto [fit_intercept] = call.args(arg<bool>("fit_intercept", true));
    LinearRegression model;
    model.fit_intercept = fit_intercept;
    return model;
}

const ClassDef<LinearRegression> linear_regression_class{
    "LinearRegression", "(fit_intercept=True)", constructor<&new_linear_regression>(),
    members({least_squares_members<LinearRegression, linear_regression_class>(), {to_onnx<LinearRegression>()}})};

// ---- Ridge ----

Ridge new_ridge(Call& call) {
    auto [alpha, fit_intercept] = call.args(arg<double>("alpha", 1.0), arg<bool>("fit_intercept", true));
    Ridge model;
    model.alpha = alpha;
    model.fit_intercept = fit_intercept;
    return model;
}

const ClassDef<Ridge> ridge_class{"Ridge", "(alpha=1.0, fit_intercept=True)", constructor<&new_ridge>(),
                                  least_squares_members<Ridge, ridge_class>()};

}  // namespace

void bind_linear_model(PyObject* module) {
    add_class(module, linear_regression_class);
    add_class(module, ridge_class);
}

}  // namespace velmoran::bind
