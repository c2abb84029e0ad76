// GaussianNB. Every method releases the interpreter lock around its core call.
#include "binding/py/gil.hpp"
#include "binding/py/module.hpp"
#include "core/mixture/gaussian_nb.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// The model starts default-constructed; call.no_args() runs first, so the constructor's argument
// handling happens before any model exists.
GaussianNB new_gaussian_nb(Call& call) {
    call.no_args();
    return {};
}

void gaussian_nb_fit(GaussianNB& m, Call& call) {
    // X and y are converted while the interpreter lock is still held, because that step reads
    // Python objects; only the core fit runs inside without_gil.
    auto [X, y] = call.args(arg<MatrixArg<double>>("X"), arg<VectorArg<double>>("y"));
    unwrap(without_gil([&] { return m.fit(X.view, y.view); }));
}

void gaussian_nb_partial_fit(GaussianNB& m, Call& call) {
    auto [X, y, classes] = call.args(arg<MatrixArg<double>>("X"), arg<VectorArg<double>>("y"),
                                     arg<std::optional<std::vector<double>>>("classes", std::nullopt));
    // When the caller leaves classes out, it stays std::nullopt and is moved into partial_fit
    // unchanged.
    unwrap(without_gil([&] { return m.partial_fit(X.view, y.view, std::move(classes)); }));
}

Ref gaussian_nb_predict(const GaussianNB& m, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    // unwrap sees the core result only after without_gil returns, and the result is turned into an
    // array after that.
    return to_array(unwrap(without_gil([&] { return m.predict(X.view); })));
}

Ref gaussian_nb_predict_proba(const GaussianNB& m, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(without_gil([&] { return m.predict_proba(X.view); })));
}

// The strings are the text signatures help() shows, with $self standing for the bound instance.
const ClassDef<GaussianNB> gaussian_nb_class{
    "GaussianNB", "()", constructor<&new_gaussian_nb>(),
    {
        method<"fit", &gaussian_nb_fit>("($self, X, y)"),
        method<"partial_fit", &gaussian_nb_partial_fit>("($self, X, y, classes=None)"),
        method<"predict", &gaussian_nb_predict>("($self, X)"),
        method<"predict_proba", &gaussian_nb_predict_proba>("($self, X)"),
    }};

}  // namespace

// This is the only function here with external linkage; the class definition and its callbacks sit
// in the anonymous namespace.
void bind_naive_bayes(PyObject* module) { add_class(module, gaussian_nb_class); }

}  // namespace velmoran::bind
