// Kernel support vector classification for any number of classes: one binary
// machine per pair of classes (one-vs-one), majority vote, and optional
// probabilities from each machine's Platt sigmoid, coupled across the pairs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/svm/smo.hpp"

namespace velmoran {

// One pairwise machine; owned by exactly one SVC.
struct BinarySVC {
    std::unique_ptr<SvmModel, SvmModelRelease> model;
    double positive_class;  // labelled +1: the smaller class of the pair
    double negative_class;
};

// The distinct support vectors of all pairwise models (a training row sits in the
// pairs of its class with every other class), so that a row's kernel value against
// each is computed once. Built whole by fit, then only read.
struct SharedSupport {
    std::size_t count = 0;           // distinct vectors, padded with zeros to a multiple of 8
    std::vector<double> columns;     // feature-major: feature f of vector k at f * count + k
    std::vector<std::size_t> slots;  // per pairwise model in pair order, its support vectors' positions
};

// The kernel scale as given: "scale", "auto" or a number written as text, or a number.
using GammaSetting = std::variant<std::string, double>;

struct SVC {
    double C = 1.0;
    std::string kernel = "rbf";  // checked by fit
    std::int32_t degree = 3;
    GammaSetting gamma = std::string("scale");  // resolved by fit
    double coef0 = 0.0;
    bool probability = false;
    double eps = 1e-3;
    std::int32_t max_iter = 1000;

    // Fitted state: all four are replaced together by a successful fit.
    std::optional<std::vector<double>> classes;    // ascending, at least 1e-9 apart
    std::optional<std::vector<BinarySVC>> models;  // pairs (c0, c1), (c0, c2), ..., (c1, c2), ...
    std::optional<std::size_t> n_features;
    SharedSupport support;  // of the models

    // Fails for a kernel other than "rbf" and "poly", and unless gamma, given as a
    // number or written as one, is a finite number above 0: outside it the solver
    // returns a model that predicts one class, or noise, as a success. The number
    // settings' ranges are the binding's.
    Status check_settings() const;
    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<Array1<double>> predict(MatrixView<double> X) const;
    Result<Array2<double>> predict_proba(MatrixView<double> X) const;
};

}  // namespace velmoran
