// The linear models, in their registration order: LinearRegression, Ridge, Lasso.
#include "binding/py/module.hpp"
#include "core/base/file_write.hpp"
#include "core/linear/lasso.hpp"
#include "core/linear/least_squares.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// ---- shared by the least-squares models ----

template <class Model, const auto& Class>
std::vector<Member> least_squares_members() {
    // Same member list for every least-squares class: fit and predict release the interpreter lock
    // and take their arrays as X and y, coef_ and intercept_ become fields, and pickling and
    // checkpoints are added. Class is bound by reference to the definition being built, which lets
    // that definition name itself.
    return {
        method<"fit", &Model::fit>("($self, X, y)", "X", "y", release_gil),
        method<"predict", &Model::predict>("($self, X)", "X", release_gil),
        field<"coef_", &Model::coef_>(),
        field<"intercept_", &Model::intercept_>(),
        pickling<Model>(),
        checkpoints<Class>(),
    };
}

// ---- LinearRegression ----

Status to_onnx(const LinearRegression&, const std::string& path) { return write_onnx_placeholder(path); }

// This definition refers to itself inside its own initializer, and only the reference is used
// there. LinearRegression alone adds to_onnx beyond the shared members.
const ClassDef<LinearRegression> linear_regression_class{
    "LinearRegression", "(fit_intercept=True)", init(arg<"fit_intercept", &LinearRegression::fit_intercept>()),
    {
        least_squares_members<LinearRegression, linear_regression_class>(),
        method<"to_onnx", &to_onnx>("($self, filepath)", "filepath"),
    }};

// ---- Ridge ----

const ClassDef<Ridge> ridge_class{
    "Ridge", "(alpha=1.0, fit_intercept=True)",
    init(arg<"alpha", &Ridge::alpha>(), arg<"fit_intercept", &Ridge::fit_intercept>()),
    least_squares_members<Ridge, ridge_class>()};

// ---- Lasso ----

const ClassDef<Lasso> lasso_class{
    "Lasso", "(alpha=1.0, fit_intercept=True, max_iter=1000, tol=1e-4)",
    init(arg<"alpha", &Lasso::alpha>(), arg<"fit_intercept", &Lasso::fit_intercept>(),
         arg<"max_iter", &Lasso::max_iter>(), arg<"tol", &Lasso::tol>()),
    least_squares_members<Lasso, lasso_class>()};

}  // namespace

// Adds the three classes to the module in the order the file's header comment lists them.
void bind_linear_model(PyObject* module) {
    add_class(module, linear_regression_class);
    add_class(module, ridge_class);
    add_class(module, lasso_class);
}

}  // namespace velmoran::bind
