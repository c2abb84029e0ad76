// A binary multilayer perceptron: fully connected layers, each followed by the
// logistic function (the output layer too), whose single output is the
// probability of the larger class value. Trained by full-batch gradient descent
// in single precision for a fixed number of epochs, from weights drawn by the
// unseeded per-thread generator. Never persisted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "kernels/device.hpp"

namespace velmoran {

struct MLPClassifier {
    // Input side first; signed so that a negative size reaches the one rule of
    // check_settings rather than a conversion error of its own.
    std::vector<std::int64_t> hidden_layer_sizes{100};
    double learning_rate = 0.001;
    std::uint64_t max_iter = 200;  // epochs
    kernels::DeviceKind device = kernels::DeviceKind::Cpu;

    // Fitted state, replaced together by a successful fit. Layer l maps w_l inputs
    // to w_(l+1) outputs, widths d, the hidden sizes, then 1; its weights are a
    // row-major w_l × w_(l+1) matrix.
    std::vector<std::vector<float>> layer_weights;
    std::vector<std::vector<float>> layer_biases;
    std::optional<std::array<double, 2>> classes;  // ascending
    std::size_t n_features = 0;

    // "hidden_layer_sizes must hold sizes of at least 1, got {}".
    Status check_settings() const;
    // Checks, before anything changes: the settings, "Input contains NaN or
    // infinity values" (a NaN or infinite label), "MLPClassifier only supports
    // binary classification for now", "Sample count mismatch: ...", "Input
    // contains NaN or infinity values" (in X).
    Status fit(MatrixView<double> X, VectorView<double> y);
    // n × 2: [1 − p, p] with p the network's output for the row. "Model not
    // fitted", then "Feature mismatch: expected {}, got {}".
    Result<Array2<double>> predict_proba(MatrixView<double> X) const;
    // classes[1] where p ≥ 0.5, else classes[0].
    Result<Array1<double>> predict(MatrixView<double> X) const;
};

}  // namespace velmoran
