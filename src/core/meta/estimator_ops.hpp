// What the meta-estimators need of the estimators they drive, and the small
// shared pieces: parameter settings in their given order and row prefixes.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran::meta {

// One named value of a setting. A value given as a boolean is 1 or 0 and
// remembers that it was one, for estimators that tell the two apart.
struct Param {
    std::string name;
    double value = 0.0;
    bool boolean = false;
};

// One parameter setting, walked in the order the caller gave it.
struct ParamMap {
    std::vector<Param> entries;
};

// The first `rows` rows of X.
inline MatrixView<double> row_prefix(MatrixView<double> X, std::size_t rows) {
    X.rows = rows;
    return X;
}
inline VectorView<double> prefix(VectorView<double> y, std::size_t count) {
    y.size = count;
    return y;
}

// An estimator trained in increments:
//   Result<E> copy() const;  Status set_params(const ParamMap&);
//   Status partial_fit(MatrixView<double>, VectorView<double>, const std::vector<double>* classes);
//   Result<double> score(MatrixView<double>, VectorView<double>);
// `classes`, on an estimator's first partial_fit only (null on later ones), holds
// every label of the whole y, for a classifier to learn its full class list.
template <class E>
concept IncrementalEstimator = requires(E e, const E c, const ParamMap& p, MatrixView<double> X, VectorView<double> y,
                                        const std::vector<double>* classes) {
    { c.copy() } -> std::same_as<Result<E>>;
    { e.set_params(p) } -> std::same_as<Status>;
    { e.partial_fit(X, y, classes) } -> std::same_as<Status>;
    { e.score(X, y) } -> std::same_as<Result<double>>;
};

// A single-output regressor over its own kind of sample matrix, `E::Samples`
// (anything that tells its `rows` and `cols`), which the driver hands on as given:
//   Result<E> clone() const;  Status fit(const Samples&, VectorView<double>);
//   Result<std::vector<double>> predict(const Samples&) const;
template <class E>
concept Estimator = requires(E e, const E c, const typename E::Samples& X, VectorView<double> y) {
    { X.rows } -> std::convertible_to<std::size_t>;
    { X.cols } -> std::convertible_to<std::size_t>;
    { c.clone() } -> std::same_as<Result<E>>;
    { e.fit(X, y) } -> std::same_as<Status>;
    { c.predict(X) } -> std::same_as<Result<std::vector<double>>>;
};

}  // namespace velmoran::meta
