// KNeighborsClassifier, KNeighborsRegressor and LocalOutlierFactor. The
// k-nearest estimators keep the interpreter lock for every call (their
// predictions run rows on the pool meanwhile); the outlier factor releases it.
#include "binding/py/gil.hpp"
#include "binding/py/module.hpp"
#include "core/neighbors/k_neighbors.hpp"
#include "core/neighbors/local_outlier_factor.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// ---- shared by both k-nearest estimators ----

constexpr const char* k_neighbors_signature = "(n_neighbors=5, weights=\"uniform\", algorithm=\"brute\")";

// Python-visible defaults come from the arg defaults below. k_neighbors_signature supplies only
// the text help() shows, so the two have to be changed together.
template <class Model>
Model new_k_neighbors(Call& call) {
    auto [n_neighbors, weights, algorithm] = call.args(
        arg<std::uint64_t>("n_neighbors", 5), arg<std::string>("weights", "uniform"), arg<std::string>("algorithm", "brute"));
    // Computing weight_type first fixes that weights is parsed before algorithm; as arguments of
    // the same call, their order would be unspecified.
    const WeightType weight_type = unwrap(parse_weight_type(weights));
    return Model::create(n_neighbors, weight_type, unwrap(parse_algorithm(algorithm)));
}

// One template serves both classes, because to_python converts whatever type each model's predict
// returns.
template <class Model>
Ref predict(const Model& model, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(model.predict(X.view)));
}

// Indices reach Python as float64 values.
Ref float_indices(Array2<std::uint64_t>&& indices) {
    Array2<double> values(indices.shape);
    // std::copy converts each uint64 index to a double, exact up to 2^53; index 7 becomes 7.0.
    std::copy(indices.data.begin(), indices.data.end(), values.data.begin());
    return to_python(std::move(values));
}

// This overload serves the per-row vectors of radius_neighbors and yields a one-dimensional array
// each.
Ref float_indices(std::vector<std::uint64_t>&& indices) {
    return to_array(std::vector<double>(indices.begin(), indices.end()));
}

template <class Model>
Ref kneighbors(const Model& model, Call& call) {
    // return_distance is parsed so that the keyword is accepted, then ignored.
    auto [X, n_neighbors, return_distance] =
        call.args(arg<MatrixArg<double>>("X"), arg<std::optional<std::uint64_t>>("n_neighbors", std::nullopt),
                  arg<bool>("return_distance", true));
    (void)return_distance;  // both arrays are always returned
    // n_neighbors stays an empty optional when the caller omits it, and is forwarded to the search
    // as is.
    KNeighbors result = unwrap(model.search.kneighbors(X.view, n_neighbors));
    Ref distances = to_python(std::move(result.distances));
    Ref indices = float_indices(std::move(result.indices));
    // PyTuple_Pack adds its own references, leaving distances and indices to drop theirs at scope
    // exit.
    return checked_ref(PyTuple_Pack(2, distances.get(), indices.get()));
}

template <class Model>
Ref radius_neighbors(const Model& model, Call& call) {
    auto [X, radius] = call.args(arg<MatrixArg<double>>("X"), arg<double>("radius"));
    RadiusNeighbors result = unwrap(model.search.radius_neighbors(X.view, radius));
    const auto rows = static_cast<Py_ssize_t>(result.distances.size());
    // PyList_New returns a list with empty slots, which the loop fills before the list reaches
    // Python.
    Ref distances = checked_ref(PyList_New(rows));
    Ref indices = checked_ref(PyList_New(rows));
    for (Py_ssize_t i = 0; i < rows; ++i) {
        // PyList_SetItem steals the reference, so release() passes ownership to the list.
        PyList_SetItem(distances.get(), i, to_array(std::move(result.distances[std::size_t(i)])).release());
        PyList_SetItem(indices.get(), i, float_indices(std::move(result.indices[std::size_t(i)])).release());
    }
    return checked_ref(PyTuple_Pack(2, distances.get(), indices.get()));
}

// ---- KNeighborsClassifier ----

void classifier_fit(KNeighborsClassifier& model, Call& call) {
    // The classifier's labels are converted to int64, whereas the regressor below takes float64
    // targets.
    auto [X, y] = call.args(arg<MatrixArg<double>>("X"), arg<VectorArg<std::int64_t>>("y"));
    unwrap(model.fit(X.view, y.view));
}

// Only the classifier has predict_proba, so this is a plain function rather than a template.
Ref classifier_predict_proba(const KNeighborsClassifier& model, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(model.predict_proba(X.view)));
}

// Each method string is the text signature help() shows, with $self for the instance.
const ClassDef<KNeighborsClassifier> classifier_class{
    "KNeighborsClassifier", k_neighbors_signature, constructor<&new_k_neighbors<KNeighborsClassifier>>(),
    {
        method<"fit", &classifier_fit>("($self, X, y)"),
        method<"predict", &predict<KNeighborsClassifier>>("($self, X)"),
        method<"predict_proba", &classifier_predict_proba>("($self, X)"),
        method<"kneighbors", &kneighbors<KNeighborsClassifier>>("($self, X, n_neighbors=None, return_distance=True)"),
        method<"radius_neighbors", &radius_neighbors<KNeighborsClassifier>>("($self, X, radius)"),
    }};

// ---- KNeighborsRegressor ----

void regressor_fit(KNeighborsRegressor& model, Call& call) {
    auto [X, y] = call.args(arg<MatrixArg<double>>("X"), arg<VectorArg<double>>("y"));
    unwrap(model.fit(X.view, y.view));
}

// The same members as the classifier, without predict_proba.
const ClassDef<KNeighborsRegressor> regressor_class{
    "KNeighborsRegressor", k_neighbors_signature, constructor<&new_k_neighbors<KNeighborsRegressor>>(),
    {
        method<"fit", &regressor_fit>("($self, X, y)"),
        method<"predict", &predict<KNeighborsRegressor>>("($self, X)"),
        method<"kneighbors", &kneighbors<KNeighborsRegressor>>("($self, X, n_neighbors=None, return_distance=True)"),
        method<"radius_neighbors", &radius_neighbors<KNeighborsRegressor>>("($self, X, radius)"),
    }};

// ---- LocalOutlierFactor ----

LocalOutlierFactor new_local_outlier_factor(Call& call) {
    // The defaults 20 and 0.1 have to stay in step with the signature text "(n_neighbors=20,
    // contamination=0.1)" given to the class below.
    auto [n_neighbors, contamination] =
        call.args(arg<std::uint64_t>("n_neighbors", 20), arg<double>("contamination", 0.1));
    // Both settings are assigned as given; this function checks neither.
    LocalOutlierFactor model;
    model.n_neighbors = n_neighbors;
    model.contamination = contamination;
    return model;
}

void local_outlier_factor_fit(LocalOutlierFactor& model, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    // X is converted with the lock held, and only fit runs inside without_gil.
    unwrap(without_gil([&] { return model.fit(X.view); }));
}

// model is non-const because fit_predict also fits it. The labels are converted after the lock is
// taken back.
Ref local_outlier_factor_fit_predict(LocalOutlierFactor& model, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(without_gil([&] { return model.fit_predict(X.view); })));
}

const ClassDef<LocalOutlierFactor> local_outlier_factor_class{
    "LocalOutlierFactor", "(n_neighbors=20, contamination=0.1)", constructor<&new_local_outlier_factor>(),
    {
        method<"fit", &local_outlier_factor_fit>("($self, X)"),
        method<"fit_predict", &local_outlier_factor_fit_predict>("($self, X)"),
    }};

}  // namespace

// The three classes are added in this order.
void bind_neighbors(PyObject* module) {
    add_class(module, classifier_class);
    add_class(module, regressor_class);
    add_class(module, local_outlier_factor_class);
}

}  // namespace velmoran::bind
