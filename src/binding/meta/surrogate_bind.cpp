// SurrogateOptimizer: ridge surrogate with a distance-based uncertainty.
#include "binding/meta/surrogate_doc.hpp"
#include "binding/py/module.hpp"
#include "core/meta/surrogate.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using meta::SurrogateOptimizer;

// The ridge's messages reach Python as RuntimeError (errors of the encoding
// kind raise it); the surrogate's own, ordinary bad input, stay ValueError.
template <class T>
Result<T> ridge_errors_as_runtime(Result<T>&& result) {
    // A successful result is passed on unchanged; only errors are sorted below.
    if (result.ok()) return std::move(result);
    const std::string& text = result.error().text;
    // Errors are told apart by exact text against the surrogate's two message constants. Every
    // other text is treated as the ridge's own and turned into an encoding error, which Python
    // sees as RuntimeError.
    if (text == SurrogateOptimizer::inconsistent_state || text == SurrogateOptimizer::no_candidates)
        return std::move(result);
    return Error::encoding(text);
}

Status fit(SurrogateOptimizer& self, MatrixView<double> X, VectorView<double> y) {
    if (!y.contiguous()) return fail("Array must be contiguous");
    Status done = self.fit(X, y);
    if (done.ok()) return done;
    return Error::encoding(std::move(done).error().text);
}

Result<Array1<double>> predict(const SurrogateOptimizer& self, MatrixView<double> X) {
    return ridge_errors_as_runtime(self.mean_predict(X));
}

Result<std::size_t> suggest_next(const SurrogateOptimizer& self, MatrixView<double> X) {
    return ridge_errors_as_runtime(self.suggest_next(X));
}

// The mean without the interpreter lock, the uncertainties with it.
Ref predict_with_uncertainty(const SurrogateOptimizer& self, MatrixView<double> X) {
    // The mean goes through predict, so ridge errors are mapped the same way as for predict. It is
    // computed first, so a ridge error is raised before the uncertainty runs. PyTuple_Pack takes
    // its own references to both arrays, and the temporaries release theirs afterwards.
    auto mean = unwrap(without_gil([&] { return predict(self, X); }));
    auto spread = unwrap(self.uncertainty(X));
    return checked_ref(PyTuple_Pack(2, to_python(std::move(mean)).get(), to_python(std::move(spread)).get()));
}

// alpha is written straight into the surrogate's Ridge model and must be at least 0.
// predict_with_uncertainty is the one method not marked release_gil, because it releases the lock
// itself for the mean only.
const ClassDef<SurrogateOptimizer> surrogate_class{
    "SurrogateOptimizer",
    init(arg<"alpha", &SurrogateOptimizer::model, &Ridge::alpha>(at_least(0.0)),
         arg<"kappa", &SurrogateOptimizer::kappa>(finite_number())),
    {
        method<"fit", &fit>("X", "y", release_gil),
        method<"predict", &predict>("X", release_gil),
        method<"predict_with_uncertainty", &predict_with_uncertainty>("X"),
        method<"suggest_next", &suggest_next>("X_candidates", release_gil),
        pickling<SurrogateOptimizer>(),
    },
    surrogate_optimizer_doc,
};

}  // namespace

void bind_automl(PyObject* module) { add_class(module, surrogate_class); }

}  // namespace velmoran::bind
