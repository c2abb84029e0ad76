// KNeighborsClassifier, KNeighborsRegressor and LocalOutlierFactor. Every
// search runs without the interpreter lock; the neighbour queries take it back
// to build their Python results.
#include "binding/neighbors/neighbors_doc.hpp"
#include "binding/py/module.hpp"
#include "core/neighbors/k_neighbors.hpp"
#include "core/neighbors/local_outlier_factor.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// ---- shared by both k-nearest estimators ----

// The three arguments are converted first, then the weights text is parsed,
// then the algorithm text.
template <class Model>
Model new_k_neighbors(std::uint64_t n_neighbors, std::string_view weights, std::string_view algorithm) {
    // weight_type gets its own statement because C++ leaves the order of function arguments
    // unspecified. Folded into the call below, the algorithm text could be parsed first, and its
    // error would then win.
    const WeightType weight_type = unwrap(parse_weight_type(weights));
    return make_k_neighbors<Model>(n_neighbors, weight_type, unwrap(parse_algorithm(algorithm)));
}

// The constructor keeps any n_neighbors; fit refuses 0, which no search can answer.
template <class Model>
Constructor<Model> k_neighbors_init() {
    // The setting is reached through model.search.n_neighbors. Wrapping count_at_least(1) in
    // checked_at_fit defers the check to fit, so a constructor given 0 still succeeds.
    declare_settings<Model>(
        arg<"n_neighbors", &Model::search, &NeighborSearch::n_neighbors>(checked_at_fit(count_at_least(1))));
    // These defaults are what a bare Python call gets. They then pass through new_k_neighbors'
    // parsing like any explicit value.
    return constructor<&new_k_neighbors<Model>>(param("n_neighbors", 5), param("weights", "uniform"),
                                                param("algorithm", "brute"));
}

// Indices reach Python as float64 values.
Ref float_indices(Array2<std::uint64_t>&& indices) {
    // values takes the same shape as indices. std::copy converts each uint64 to a double, which is
    // exact up to 2^53, so index 3 arrives as 3.0.
    Array2<double> values(indices.shape);
    std::copy(indices.data.begin(), indices.data.end(), values.data.begin());
    return to_python(std::move(values));
}

// This overload serves radius_neighbors, whose rows are separate vectors. It yields a
// one-dimensional float64 array per row.
Ref float_indices(std::vector<std::uint64_t>&& indices) {
    return to_array(std::vector<double>(indices.begin(), indices.end()));
}

// return_distance is read as a bool and has no effect: both arrays come back.
template <class Model>
Ref kneighbors(const Model& model, MatrixView<double> X, std::optional<std::uint64_t> n_neighbors, bool) {
    // Only the search runs without the lock. Converting the result into Python objects happens
    // after without_gil has returned.
    KNeighbors result = unwrap(without_gil([&] { return model.search.kneighbors(X, n_neighbors); }));
    Ref distances = to_python(std::move(result.distances));
    Ref indices = float_indices(std::move(result.indices));
    // PyTuple_Pack takes its own references, so both Refs still drop theirs when they leave scope.
    // checked_ref deals with a null result from a failed pack.
    return checked_ref(PyTuple_Pack(2, distances.get(), indices.get()));
}

template <class Model>
Ref radius_neighbors(const Model& model, MatrixView<double> X, double radius) {
    // The lists are sized from result.distances, and result.indices is read at the same positions,
    // so the two lists stay parallel row by row.
    RadiusNeighbors result = unwrap(without_gil([&] { return model.search.radius_neighbors(X, radius); }));
    const auto rows = static_cast<Py_ssize_t>(result.distances.size());
    Ref distances = checked_ref(PyList_New(rows));
    Ref indices = checked_ref(PyList_New(rows));
    for (Py_ssize_t i = 0; i < rows; ++i) {
        // PyList_SetItem steals the reference it is given. release() hands the array over to the
        // list instead of letting the Ref drop it.
        PyList_SetItem(distances.get(), i, to_array(std::move(result.distances[std::size_t(i)])).release());
        PyList_SetItem(indices.get(), i, float_indices(std::move(result.indices[std::size_t(i)])).release());
    }
    return checked_ref(PyTuple_Pack(2, distances.get(), indices.get()));
}

template <class Model>
std::vector<Member> neighbor_queries() {
    // kneighbors' n_neighbors defaults to an empty optional, which is passed to the search
    // unchanged. return_distance defaults to true.
    return {
        method<"kneighbors", &kneighbors<Model>>("X", param("n_neighbors", std::optional<std::uint64_t>()),
                                                 param("return_distance", true)),
        method<"radius_neighbors", &radius_neighbors<Model>>("X", "radius"),
    };
}

// ---- the classes ----

const ClassDef<KNeighborsClassifier> classifier_class{
    "KNeighborsClassifier",
    k_neighbors_init<KNeighborsClassifier>(),
    {
        method<"fit", &KNeighborsClassifier::fit>("X", "y", release_gil),
        method<"predict", &KNeighborsClassifier::predict>("X", release_gil),
        method<"predict_proba", &KNeighborsClassifier::predict_proba>("X", release_gil),
        neighbor_queries<KNeighborsClassifier>(),
    },
    k_neighbors_classifier_doc,
};

// The regressor's members match the classifier's except that it has no predict_proba.
const ClassDef<KNeighborsRegressor> regressor_class{
    "KNeighborsRegressor",
    k_neighbors_init<KNeighborsRegressor>(),
    {
        method<"fit", &KNeighborsRegressor::fit>("X", "y", release_gil),
        method<"predict", &KNeighborsRegressor::predict>("X", release_gil),
        neighbor_queries<KNeighborsRegressor>(),
    },
    k_neighbors_regressor_doc,
};

// n_neighbors and contamination are checked by count_at_least(1) and between(0.0, true, 1.0,
// false). Unlike the k-nearest n_neighbors, neither check is wrapped in checked_at_fit. This class
// gets no neighbour queries.
const ClassDef<LocalOutlierFactor> local_outlier_factor_class{
    "LocalOutlierFactor",
    init(arg<"n_neighbors", &LocalOutlierFactor::n_neighbors>(count_at_least(1)),
         arg<"contamination", &LocalOutlierFactor::contamination>(between(0.0, true, 1.0, false))),
    {
        method<"fit", &LocalOutlierFactor::fit>("X", release_gil),
        method<"fit_predict", &LocalOutlierFactor::fit_predict>("X", release_gil),
    },
    local_outlier_factor_doc,
};

}  // namespace

// The three classes are added in this order.
void bind_neighbors(PyObject* module) {
    add_class(module, classifier_class);
    add_class(module, regressor_class);
    add_class(module, local_outlier_factor_class);
}

}  // namespace velmoran::bind
