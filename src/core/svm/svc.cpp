#include "core/svm/svc.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parse_float.hpp"
#include "core/base/row_major.hpp"
#include "core/base/setting_range.hpp"
#include "core/base/validate.hpp"
#include "core/svm/platt.hpp"

namespace velmoran {
namespace {

// Class values closer than this are one class.
constexpr double kClassTolerance = 1e-9;

bool same_class(double a, double b) { return std::abs(a - b) < kClassTolerance; }

// The distinct labels, ascending: a sorted value starts a new class when it lies
// at least the tolerance above the last class kept.
std::vector<double> distinct_classes(VectorView<double> y) {
    std::vector<double> sorted = contiguous_copy(y);
    std::stable_sort(sorted.begin(), sorted.end());
    std::vector<double> classes;
    for (double v : sorted)
        if (classes.empty() || !same_class(v, classes.back())) classes.push_back(v);
    return classes;
}

// Position of the first class within the tolerance of `value`.
std::size_t class_position(const std::vector<double>& classes, double value) {
    for (std::size_t k = 0; k < classes.size(); ++k)
        if (same_class(classes[k], value)) return k;
    fault("a pairwise model's class is not among the fitted classes");
}

// Population variance of every entry of X, or NaN when it has none.
double variance_of_entries(MatrixView<double> X) {
    const double count = static_cast<double>(X.rows) * static_cast<double>(X.cols);
    double sum = 0.0;
    for (std::size_t i = 0; i < X.rows; ++i)
        for (std::size_t j = 0; j < X.cols; ++j) sum += X(i, j);
    const double mean = sum / count;
    double squares = 0.0;
    for (std::size_t i = 0; i < X.rows; ++i)
        for (std::size_t j = 0; j < X.cols; ++j) {
            const double deviation = X(i, j) - mean;
            squares += deviation * deviation;
        }
    return squares / count;
}

Status check_gamma(double gamma) {
    if (auto violation = range_violation("gamma", gamma, above(0.0))) return fail(*violation);
    return {};
}

// A gamma text other than "auto" and "scale" is a number written as text.
Result<double> gamma_of_text(const std::string& gamma) {
    Result<double> value = parse_float(gamma);
    if (!value) return fail(format("Invalid gamma value: {}", value.error().text));
    VM_TRY(check_gamma(*value));
    return value;
}

bool is_gamma_word(const std::string& gamma) { return gamma == "auto" || gamma == "scale"; }

Result<double> resolve_gamma(const GammaSetting& setting, MatrixView<double> X) {
    if (const double* number = std::get_if<double>(&setting)) return *number;
    const std::string& gamma = std::get<std::string>(setting);
    const double d = static_cast<double>(X.cols);
    if (gamma == "auto") return 1.0 / d;
    if (gamma == "scale") {
        double v = variance_of_entries(X);
        if (!(v > 0.0)) v = 1.0;  // a constant matrix, or NaN
        return 1.0 / (d * v);
    }
    return gamma_of_text(gamma);
}

Result<std::int32_t> kernel_type_of(const std::string& kernel) {
    if (kernel == "rbf") return kRbfKernel;
    if (kernel == "poly") return kPolyKernel;
    return fail(format("Unsupported kernel type: {}", kernel));
}

// For each class, the rows whose label lies within the tolerance of it, in row
// order. A label can be near two neighbouring classes and is then in both lists.
std::vector<std::vector<std::size_t>> rows_by_class(VectorView<double> y, const std::vector<double>& classes) {
    std::vector<std::vector<std::size_t>> rows(classes.size());
    for (std::size_t i = 0; i < y.size; ++i) {
        // Only the classes on either side of the label can be near it.
        const auto above = std::upper_bound(classes.begin(), classes.end(), y[i]);
        const auto k = static_cast<std::size_t>(above - classes.begin());
        if (k > 0 && same_class(y[i], classes[k - 1])) rows[k - 1].push_back(i);
        if (k < classes.size() && same_class(y[i], classes[k])) rows[k].push_back(i);
    }
    return rows;
}

// The rows of the pair (a, b) in row order, and their labels: +1 near class a, else -1.
void pair_rows(const std::vector<std::size_t>& near_a, const std::vector<std::size_t>& near_b,
               std::vector<std::size_t>& rows, std::vector<double>& labels) {
    rows.clear();
    std::set_union(near_a.begin(), near_a.end(), near_b.begin(), near_b.end(), std::back_inserter(rows));
    labels.resize(rows.size());
    auto next_a = near_a.begin();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const bool in_a = next_a != near_a.end() && *next_a == rows[r];
        labels[r] = in_a ? 1.0 : -1.0;
        if (in_a) ++next_a;
    }
}

// Row i of X as one run of values: X's own memory when its columns are adjacent,
// else a copy in `buffer`.
const double* contiguous_row(MatrixView<double> X, std::size_t i, std::vector<double>& buffer) {
    if (X.col_stride == 1) return &X(i, 0);
    for (std::size_t j = 0; j < X.cols; ++j) buffer[j] = X(i, j);
    return buffer.data();
}

// The models' support vectors, each distinct one (by its exact bytes) stored once.
SharedSupport share_support_vectors(const std::vector<BinarySVC>& models, std::size_t d) {
    SharedSupport shared;
    std::unordered_map<std::string_view, std::size_t> position;
    std::vector<const double*> distinct;
    for (const BinarySVC& pair : models) {
        const SvmModel& model = *pair.model;
        for (std::size_t s = 0; s < std::size_t(model.support_count); ++s) {
            const double* vector = model.support_vectors + s * d;
            const std::string_view bytes(reinterpret_cast<const char*>(vector), d * sizeof(double));
            const auto [at, added] = position.try_emplace(bytes, distinct.size());
            if (added) distinct.push_back(vector);
            shared.slots.push_back(at->second);
        }
    }
    shared.count = (distinct.size() + 7) / 8 * 8;
    shared.columns.assign(shared.count * d, 0.0);
    for (std::size_t k = 0; k < distinct.size(); ++k)
        for (std::size_t f = 0; f < d; ++f) shared.columns[f * shared.count + k] = distinct[k][f];
    return shared;
}

// Calls `visit(p, f)` with each pairwise model's decision value f for one row, in
// pair order. Each f is svm_predict_decision's: the same kernel values, read from
// one evaluation per distinct support vector, summed in the model's order.
template <typename Visit>
void visit_decisions(const SVC& svc, const double* row, std::vector<double>& kernels, Visit visit) {
    const SharedSupport& shared = svc.support;
    svm_kernel_values(svc.models->front().model.get(), row, shared.columns.data(), shared.count, kernels.data());
    const std::size_t* slot = shared.slots.data();
    for (std::size_t p = 0; p < svc.models->size(); ++p) {
        const SvmModel& model = *(*svc.models)[p].model;
        double sum = 0.0;
        for (std::int32_t s = 0; s < model.support_count; ++s) sum += model.coefficients[s] * kernels[*slot++];
        visit(p, sum - model.offset);
    }
}

// Fails unless the model is fitted and X has its feature count and finite values.
Status check_predict_input(const SVC& svc, MatrixView<double> X) {
    VM_TRY(check_fitted(svc.classes.has_value() && svc.models.has_value()));
    if (X.cols != *svc.n_features)
        return fail(format("X has {} features, but SVC is expecting {} features as input", X.cols, *svc.n_features));
    // A NaN or an infinity makes every kernel value of its row NaN: no vote or
    // probability would say anything about it.
    return check_finite_input(X);
}

// Each pairwise model's positive and negative class as positions among the classes.
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> pair_positions(const SVC& svc) {
    std::vector<std::size_t> positive, negative;
    for (const BinarySVC& pair : *svc.models) {
        positive.push_back(class_position(*svc.classes, pair.positive_class));
        negative.push_back(class_position(*svc.classes, pair.negative_class));
    }
    return {std::move(positive), std::move(negative)};
}

// Class probabilities from the pairwise ones, r[a * K + b] being the probability of
// class a against class b: the p minimising the sum over pairs of
// (r[b][a] p[a] - r[a][b] p[b])^2 with p summing to 1 (Wu, Lin and Weng's second
// coupling). Its optimality system [Q 1; 1' 0] [p; mu] = [0; 1], with
// Q[t][t] = sum of r[s][t]^2 and Q[s][t] = -r[s][t] r[t][s], is nonsingular for
// any r[a][b] + r[b][a] = 1 in [0, 1]; it is solved by elimination with partial
// pivoting because Q's diagonal can be 0 (a class that loses every pair surely).
// `system` is scratch space of (K + 1) * (K + 2) values.
void couple_pairwise(const std::vector<double>& r, std::size_t K, std::vector<double>& system, double* p) {
    const std::size_t n = K + 1, width = K + 2;  // augmented with the right-hand side
    std::fill(system.begin(), system.end(), 0.0);
    for (std::size_t t = 0; t < K; ++t) {
        for (std::size_t s = 0; s < K; ++s) {
            if (s == t) continue;
            system[t * width + t] += r[s * K + t] * r[s * K + t];
            system[t * width + s] = -r[s * K + t] * r[t * K + s];
        }
        system[t * width + K] = 1.0;
        system[K * width + t] = 1.0;
    }
    system[K * width + K + 1] = 1.0;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t i = c + 1; i < n; ++i)
            if (std::abs(system[i * width + c]) > std::abs(system[pivot * width + c])) pivot = i;
        if (pivot != c) {
            const auto row = [&](std::size_t i) { return system.begin() + std::ptrdiff_t(i * width); };
            std::swap_ranges(row(c), row(c + 1), row(pivot));
        }
        for (std::size_t i = c + 1; i < n; ++i) {
            const double factor = system[i * width + c] / system[c * width + c];
            for (std::size_t j = c; j < width; ++j) system[i * width + j] -= factor * system[c * width + j];
        }
    }
    // Back substitution, each unknown replacing its right-hand side.
    for (std::size_t c = n; c-- > 0;) {
        double value = system[c * width + K + 1];
        for (std::size_t j = c + 1; j < n; ++j) value -= system[c * width + j] * system[j * width + K + 1];
        system[c * width + K + 1] = value / system[c * width + c];
    }
    // Rounding can leave a probability a hair below 0.
    double total = 0.0;
    for (std::size_t a = 0; a < K; ++a) total += p[a] = std::max(system[a * width + K + 1], 0.0);
    for (std::size_t a = 0; a < K; ++a) p[a] /= total;
}

}  // namespace

Status SVC::check_settings() const {
    VM_TRY(kernel_type_of(kernel));
    if (const double* number = std::get_if<double>(&gamma)) VM_TRY(check_gamma(*number));
    else if (const std::string& text = std::get<std::string>(gamma); !is_gamma_word(text)) VM_TRY(gamma_of_text(text));
    return {};
}

Status SVC::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_settings());
    const std::size_t n = X.rows, d = X.cols;
    if (n == 0 || d == 0) return fail("Input features X is empty");
    if (y.size == 0) return fail("Input targets y is empty");
    VM_TRY(check_sample_count(X, y));
    // The solver counts rows and features in signed 32 bits.
    constexpr auto max_size = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    if (d > max_size) return fail(format("SVC input has {} features; at most {} are supported", d, max_size));
    // A pair's copy of its rows and labels, and what its training holds.
    require_memory({bytes_for<double>(n, d), bytes_for<double>(n), svm_train_bytes(n, d)});
    // A NaN or an infinity in X makes kernel values NaN, and the dual steps with them.
    if (!all_finite(X) || !all_finite(y)) return fail("Input contains NaN or infinity values");
    std::vector<double> new_classes = distinct_classes(y);
    if (y.size == 1 || new_classes.size() < 2) return fail("SVC requires at least 2 classes");
    Result<double> resolved_gamma = resolve_gamma(gamma, X);
    VM_TRY(resolved_gamma);
    Result<std::int32_t> kernel_type = kernel_type_of(kernel);
    VM_TRY(kernel_type);
    if (n > max_size) return fail(format("SVC input has {} rows; at most {} are supported", n, max_size));

    const std::vector<std::vector<std::size_t>> near = rows_by_class(y, new_classes);
    const std::size_t class_count = new_classes.size();
    std::vector<std::size_t> rows;
    std::vector<double> labels;
    std::vector<BinarySVC> new_models;
    new_models.reserve(class_count * (class_count - 1) / 2);
    std::vector<double> features;
    for (std::size_t a = 0; a < class_count; ++a) {
        for (std::size_t b = a + 1; b < class_count; ++b) {
            pair_rows(near[a], near[b], rows, labels);
            features.resize(rows.size() * d);
            for (std::size_t r = 0; r < rows.size(); ++r)
                for (std::size_t j = 0; j < d; ++j) features[r * d + j] = X(rows[r], j);
            SvmModel* model = svm_train(features.data(), labels.data(), static_cast<std::int32_t>(rows.size()),
                                        static_cast<std::int32_t>(d), *kernel_type, degree, C, *resolved_gamma, coef0,
                                        eps, max_iter, probability ? 1 : 0);
            if (model == nullptr) return fail("Failed to train SVM binary model");
            new_models.push_back(
                BinarySVC{std::unique_ptr<SvmModel, SvmModelRelease>(model), new_classes[a], new_classes[b]});
        }
    }
    SharedSupport new_support = share_support_vectors(new_models, d);
    classes = std::move(new_classes);
    models = std::move(new_models);
    n_features = d;
    support = std::move(new_support);
    return {};
}

Result<Array1<double>> SVC::predict(MatrixView<double> X) const {
    VM_TRY(check_predict_input(*this, X));
    const auto [positive, negative] = pair_positions(*this);
    std::vector<double> predictions(X.rows);
    std::vector<std::int32_t> votes(classes->size());
    std::vector<double> buffer(X.cols), kernels(support.count);
    for (std::size_t i = 0; i < X.rows; ++i) {
        const double* row = contiguous_row(X, i, buffer);
        std::fill(votes.begin(), votes.end(), 0);
        visit_decisions(*this, row, kernels,
                        [&](std::size_t p, double f) { ++votes[f >= 0.0 ? positive[p] : negative[p]]; });
        std::size_t best = 0;
        for (std::size_t k = 1; k < votes.size(); ++k)
            if (votes[k] >= votes[best]) best = k;  // ties go to the larger class
        predictions[i] = (*classes)[best];
    }
    return make_vector(std::move(predictions));
}

Result<Array2<double>> SVC::predict_proba(MatrixView<double> X) const {
    if (!probability) return fail("predict_proba is not available when probability=false");
    VM_TRY(check_predict_input(*this, X));
    const std::size_t K = classes->size();
    const auto [positive, negative] = pair_positions(*this);
    Array2<double> out({X.rows, K});
    std::vector<double> P(K * K), system((K + 1) * (K + 2));
    std::vector<double> buffer(X.cols), kernels(support.count);
    for (std::size_t i = 0; i < X.rows; ++i) {
        const double* row = contiguous_row(X, i, buffer);
        std::fill(P.begin(), P.end(), 0.0);
        visit_decisions(*this, row, kernels, [&](std::size_t p, double f) {
            const SvmModel& model = *(*models)[p].model;
            const double prob = platt_probability(model.platt_a, model.platt_b, f);
            P[positive[p] * K + negative[p]] = prob;
            P[negative[p] * K + positive[p]] = 1.0 - prob;
        });
        double* proba = out.data.data() + i * K;
        if (K == 2) {
            // The coupling of one pair is that pair's own probability.
            proba[0] = P[1];
            proba[1] = P[2];
        } else {
            couple_pairwise(P, K, system, proba);
        }
    }
    return out;
}

}  // namespace velmoran
