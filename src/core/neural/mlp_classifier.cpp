#include "core/neural/mlp_classifier.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <span>

#include "core/base/format.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "kernels/kernels.hpp"

namespace velmoran {
namespace {

using kernels::DeviceKind;
using Matrix = std::vector<float>;  // row-major, its shape kept beside it

std::size_t checked_product(std::size_t a, std::size_t b) {
    std::size_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) throw std::bad_alloc();
    return product;
}

// X in single precision, row-major.
Matrix to_float32(MatrixView<double> X) {
    Matrix out(checked_product(X.rows, X.cols));
    parallel_for(0, X.rows, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t j = 0; j < X.cols; ++j) out[i * X.cols + j] = static_cast<float>(X(i, j));
    });
    return out;
}

// The transpose of a rows × cols matrix, as a new row-major cols × rows matrix.
Matrix transpose(std::span<const float> a, std::size_t rows, std::size_t cols) {
    Matrix out(a.size());
    parallel_for(0, cols, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = lo; j < hi; ++j) out[j * rows + i] = a[i * cols + j];
    });
    return out;
}

// One layer on n rows: the logistic function of A·W plus the bias on every row.
Matrix layer_output(std::span<const float> A, const Matrix& W, const Matrix& bias, std::size_t n, std::size_t in,
                    std::size_t out, DeviceKind device) {
    Matrix Z = kernels::matmul(A, W, n, in, out, device);
    parallel_for(0, n, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t u = 0; u < out; ++u) Z[i * out + u] += bias[u];
    });
    return kernels::sigmoid(Z, device);
}

// Uniform over [-bound, bound) in single precision; a draw that rounds up to the bound is drawn again.
float initial_weight(ThreadRng& rng, float bound) {
    for (;;) {
        const float v = -bound + 2.0f * bound * rng.unit_f32();
        if (v < bound) return v;
    }
}

// The bound of a layer's starting weights, sqrt(6 / (fan-in + fan-out)): the
// units' outputs and errors then keep their spread from layer to layer, where
// one bound for every width (0.1) let the signal fade within three logistic
// layers and every row got the same output.
float initial_bound(std::size_t fan_in, std::size_t fan_out) {
    return static_cast<float>(std::sqrt(6.0 / (static_cast<double>(fan_in) + static_cast<double>(fan_out))));
}

struct Layers {
    std::vector<Matrix> weights;
    std::vector<Matrix> biases;
};

// Widths d, the hidden sizes, 1: weights drawn in index order layer by layer, biases 0.
Layers initial_layers(const std::vector<std::size_t>& widths) {
    Layers layers;
    ThreadRng& rng = thread_rng();
    for (std::size_t l = 0; l + 1 < widths.size(); ++l) {
        Matrix W(checked_product(widths[l], widths[l + 1]));
        const float bound = initial_bound(widths[l], widths[l + 1]);
        for (float& w : W) w = initial_weight(rng, bound);
        layers.weights.push_back(std::move(W));
        layers.biases.emplace_back(widths[l + 1], 0.0f);
    }
    return layers;
}

// Full-batch gradient descent on the rows of `input` (n × widths[0]) with targets t.
void train(Layers& layers, const std::vector<std::size_t>& widths, const Matrix& input, const Matrix& t, std::size_t n,
           float step, std::uint64_t epochs, DeviceKind device) {
    const std::size_t L = layers.weights.size();
    const float N = static_cast<float>(n);
    const Matrix input_transposed = transpose(input, n, widths[0]);  // the same in every epoch
    std::vector<Matrix> activations(L);                              // A_1 .. A_L
    auto activation = [&](std::size_t l) -> const Matrix& { return l == 0 ? input : activations[l - 1]; };
    for (std::uint64_t epoch = 0; epoch < epochs; ++epoch) {
        for (std::size_t l = 0; l < L; ++l)
            activations[l] =
                layer_output(activation(l), layers.weights[l], layers.biases[l], n, widths[l], widths[l + 1], device);
        Matrix D(n);
        for (std::size_t i = 0; i < n; ++i) D[i] = (activations[L - 1][i] - t[i]) / N;

        for (std::size_t l = L; l-- > 0;) {
            const std::size_t in = widths[l], out = widths[l + 1];
            Matrix& W = layers.weights[l];
            Matrix& bias = layers.biases[l];
            const Matrix G =
                kernels::matmul(l == 0 ? input_transposed : transpose(activation(l), n, in), D, in, n, out, device);
            Matrix bias_gradient(out, 0.0f);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t u = 0; u < out; ++u) bias_gradient[u] += D[i * out + u];
            Matrix below;
            if (l > 0) {
                // The error of the layer below, through W_l as it was before this update.
                below = kernels::matmul(D, transpose(W, in, out), n, out, in, device);
                const Matrix& A = activation(l);
                parallel_for(0, below.size(), [&](std::size_t lo, std::size_t hi) {
                    for (std::size_t k = lo; k < hi; ++k) below[k] *= (1.0f - A[k]) * A[k];
                });
            }
            for (std::size_t k = 0; k < W.size(); ++k) W[k] -= G[k] * step;
            for (std::size_t u = 0; u < out; ++u) bias[u] -= bias_gradient[u] * step;
            if (l > 0) D = std::move(below);
        }
    }
}

}  // namespace

Status MLPClassifier::check_settings() const {
    for (std::int64_t size : hidden_layer_sizes)
        if (size < 1) return fail(format("hidden_layer_sizes must hold sizes of at least 1, got {}", size));
    return {};
}

Status MLPClassifier::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_settings());
    std::vector<double> labels = contiguous_copy(y);
    // NaN cannot be ordered into the labels, and an infinite label is no class.
    if (!all_finite(y)) return fail("Input contains NaN or infinity values");
    std::stable_sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    if (y.size < 2 || labels.size() != 2) return fail("MLPClassifier only supports binary classification for now");
    VM_TRY(check_sample_count(X, y));
    // A NaN or an infinity in a row would pass into every weight the row trains.
    VM_TRY(check_finite_input(X));

    const std::size_t n = X.rows;
    std::vector<std::size_t> widths{X.cols};
    widths.insert(widths.end(), hidden_layer_sizes.begin(), hidden_layer_sizes.end());
    widths.push_back(1);
    Layers layers = initial_layers(widths);
    Matrix targets(n);
    for (std::size_t i = 0; i < n; ++i) targets[i] = y[i] == labels[1] ? 1.0f : 0.0f;
    train(layers, widths, to_float32(X), targets, n, static_cast<float>(learning_rate), max_iter, device);
    // Finite values beyond float32's range enter the training as infinities.
    for (std::size_t l = 0; l < layers.weights.size(); ++l) {
        VM_TRY(check_fitted_finite(layers.weights[l], "weights"));
        VM_TRY(check_fitted_finite(layers.biases[l], "weights"));
    }

    layer_weights = std::move(layers.weights);
    layer_biases = std::move(layers.biases);
    classes = std::array<double, 2>{labels[0], labels[1]};
    n_features = X.cols;
    return {};
}

Result<Array2<double>> MLPClassifier::predict_proba(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(classes.has_value(), "Model not fitted"));
    VM_TRY(check_feature_count(n_features, X.cols));
    // A NaN reaches every unit of the next layer: the probability would be NaN.
    VM_TRY(check_finite_input(X));
    const std::size_t n = X.rows;
    Matrix A = to_float32(X);
    for (std::size_t l = 0; l < layer_weights.size(); ++l) {
        const std::size_t in = l == 0 ? n_features : layer_biases[l - 1].size();
        A = layer_output(A, layer_weights[l], layer_biases[l], n, in, layer_biases[l].size(), device);
    }
    Array2<double> out({n, 2});
    for (std::size_t i = 0; i < n; ++i) {
        const double p = A[i];
        out.data[2 * i] = 1.0 - p;
        out.data[2 * i + 1] = p;
    }
    return out;
}

Result<Array1<double>> MLPClassifier::predict(MatrixView<double> X) const {
    auto probabilities = predict_proba(X);
    if (!probabilities) return std::move(probabilities).error();
    Array1<double> out({X.rows});
    const auto [low, high] = *classes;
    for (std::size_t i = 0; i < X.rows; ++i) out.data[i] = probabilities->data[2 * i + 1] >= 0.5 ? high : low;
    return out;
}

}  // namespace velmoran
