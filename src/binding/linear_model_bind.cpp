// The linear models, in their registration order: LinearRegression, Ridge,
// LinearSVC.
#include "binding/py/csr.hpp"
#include "binding/py/module.hpp"
#include "core/base/file_write.hpp"
#include "core/linear/least_squares.hpp"
#include "core/linear/linear_svc.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// ---- shared by the least-squares models ----

template <class Model, const auto& Class>
std::vector<Member> least_squares_members() {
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

// ---- LinearSVC ----

void fit_sparse(LinearSVC& self, Call& call) {
    auto [X, y] = read_csr(call, arg<VectorArg<double>>("y"));
    unwrap(self.fit_sparse(X, y.view));
}

Array1<double> predict_sparse(const LinearSVC& self, Call& call) {
    auto [X] = read_csr(call);
    return unwrap(self.predict_sparse(X));
}

const ClassDef<LinearSVC> linear_svc_class{
    "LinearSVC", "(C=1.0, max_iter=1000, tol=1e-4)",
    init(arg<"C", &LinearSVC::C>(), arg<"max_iter", &LinearSVC::max_iter>(), arg<"tol", &LinearSVC::tol>()),
    {
        method<"fit", &LinearSVC::fit>("($self, X, y)", "X", "y", release_gil),
        method<"predict", &LinearSVC::predict>("($self, X)", "X", release_gil),
        method<"fit_sparse", &fit_sparse>("($self, data, indices, indptr, rows, cols, y)"),
        method<"predict_sparse", &predict_sparse>("($self, data, indices, indptr, rows, cols)"),
        field<"coef_", &LinearSVC::coef_>(),
        field<"intercept_", &LinearSVC::intercept_>(),
        field<"classes_", &LinearSVC::classes_>(),
    }};

}  // namespace

void bind_linear_model(PyObject* module) {
    add_class(module, linear_regression_class);
    add_class(module, ridge_class);
    add_class(module, linear_svc_class);
}

}  // namespace velmoran::bind
