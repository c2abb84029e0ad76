#include "core/svm/smo.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <sys/mman.h>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/parallel.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {
namespace {

double kernel_value(std::int32_t kernel_type, std::int32_t degree, double gamma, double coef0, const double* u,
                    const double* v, std::int32_t d) {
    if (kernel_type == kRbfKernel) {
        double sum = 0.0;
        for (std::int32_t f = 0; f < d; ++f) {
            const double diff = u[f] - v[f];
            sum += diff * diff;
        }
        return std::exp(-gamma * sum);
    }
    if (kernel_type == kPolyKernel) {
        double dot = 0.0;
        for (std::int32_t f = 0; f < d; ++f) dot += u[f] * v[f];
        return std::pow(gamma * dot + coef0, static_cast<double>(degree));
    }
    return 0.0;
}

// Rows evaluated together before their values are mirrored below the diagonal:
// one cache line of each lower row receives the block's values at once.
constexpr std::size_t kRowBlock = 8;

// The kernel's inner sums between row u and the B·W rows k in [from, from + B·W)
// of the transposed X, in B vectors of W lanes, each lane summing over the
// features in ascending order from +0.0, as kernel_value sums them.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY void block_kernel_sums(double* out, const double* u, const double* columns, std::size_t from,
                                            std::size_t n, std::int32_t d) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    V sums[B] = {};
    for (std::int32_t f = 0; f < d; ++f) {
        const double uf = u[f];
        const double* column = columns + std::size_t(f) * n + from;
        for (std::size_t b = 0; b < B; ++b) {
            V v;
            std::memcpy(&v, column + b * W, sizeof v);
            if constexpr (Type == kRbfKernel) {
                const V diff = uf - v;
                sums[b] += diff * diff;
            } else {
                sums[b] += uf * v;
            }
        }
    }
    std::memcpy(out + from, sums, sizeof sums);
}

// The inner sums of row u from column `from` on, in whole vectors of W lanes:
// blocks of B vectors, whose independent sums keep the vector unit busy, then
// what is left in blocks of B/2, B/4, ... Returns where the vectors end, less
// than W columns before n.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY std::size_t kernel_sums(double* out, const double* u, const double* columns, std::size_t from,
                                             std::size_t n, std::int32_t d) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    std::size_t k = from;
    for (; n - k >= B * W; k += B * W) block_kernel_sums<Type, V, B>(out, u, columns, k, n, d);
    if constexpr (B == 1) return k;
    else return kernel_sums<Type, V, B / 2>(out, u, columns, k, n, d);
}

// Row i of the kernel matrix from column k = i on, with the same values as
// kernel_value. Sums of neighbouring entries run side by side in vector lanes
// instead of one long chain each.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY void fill_kernel_row_body(double* out, const double* X, const double* columns, std::size_t i,
                                               std::size_t n, std::int32_t d, double gamma, double coef0,
                                               std::int32_t degree) {
    const double* u = X + i * std::size_t(d);
    const std::size_t end = kernel_sums<Type, V, B>(out, u, columns, i, n, d);
    if constexpr (Type == kRbfKernel) {
        for (std::size_t k = i; k < end; ++k) out[k] = std::exp(-gamma * out[k]);
    } else {
        const double exponent = static_cast<double>(degree);
        for (std::size_t k = i; k < end; ++k) out[k] = std::pow(gamma * out[k] + coef0, exponent);
    }
    for (std::size_t k = end; k < n; ++k)
        out[k] = kernel_value(Type, degree, gamma, coef0, u, X + k * std::size_t(d), d);
}

// Each unit's vectors, in blocks that its registers hold with their operands:
// eight of eight lanes where it has 32 registers (AVX-512), four of four or of
// two lanes where it has 16 (AVX2, baseline x86-64).
template <std::int32_t Type>
VELMORAN_TARGET_AVX512 void fill_kernel_row_avx512(double* out, const double* X, const double* columns, std::size_t i,
                                                   std::size_t n, std::int32_t d, double gamma, double coef0,
                                                   std::int32_t degree) {
    fill_kernel_row_body<Type, lanes::Vec<8>::Lanes, 8>(out, X, columns, i, n, d, gamma, coef0, degree);
}

template <std::int32_t Type>
VELMORAN_TARGET_AVX2 void fill_kernel_row_avx2(double* out, const double* X, const double* columns, std::size_t i,
                                               std::size_t n, std::int32_t d, double gamma, double coef0,
                                               std::int32_t degree) {
    fill_kernel_row_body<Type, lanes::Vec<4>::Lanes, 4>(out, X, columns, i, n, d, gamma, coef0, degree);
}

template <std::int32_t Type>
void fill_kernel_row_baseline(double* out, const double* X, const double* columns, std::size_t i, std::size_t n,
                              std::int32_t d, double gamma, double coef0, std::int32_t degree) {
    fill_kernel_row_body<Type, lanes::Vec<2>::Lanes, 4>(out, X, columns, i, n, d, gamma, coef0, degree);
}

template <std::int32_t Type>
void fill_kernel_row(double* out, const double* X, const double* columns, std::size_t i, std::size_t n, std::int32_t d,
                     double gamma, double coef0, std::int32_t degree) {
    if (cpu_has_avx512f()) return fill_kernel_row_avx512<Type>(out, X, columns, i, n, d, gamma, coef0, degree);
    if (cpu_has_avx2()) return fill_kernel_row_avx2<Type>(out, X, columns, i, n, d, gamma, coef0, degree);
    fill_kernel_row_baseline<Type>(out, X, columns, i, n, d, gamma, coef0, degree);
}

void fill_kernel_row(double* out, const double* X, const double* columns, std::size_t i, std::size_t n, std::int32_t d,
                     std::int32_t kernel_type, std::int32_t degree, double gamma, double coef0) {
    if (kernel_type == kRbfKernel) fill_kernel_row<kRbfKernel>(out, X, columns, i, n, d, gamma, coef0, degree);
    else if (kernel_type == kPolyKernel) fill_kernel_row<kPolyKernel>(out, X, columns, i, n, d, gamma, coef0, degree);
    else std::fill(out + i, out + n, 0.0);
}

// Kernel values of row x against `count` vectors stored feature-major (count a
// multiple of 8, so of every unit's width), each lane summing over the features
// in ascending order as kernel_value does. The rows' difference is taken the
// other way round, which squaring makes exact, and products commute exactly.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY void kernel_values_body(double* out, const double* x, const double* columns, std::size_t count,
                                             std::int32_t d, double gamma, double coef0, std::int32_t degree) {
    kernel_sums<Type, V, B>(out, x, columns, 0, count, d);
    if constexpr (Type == kRbfKernel) {
        for (std::size_t k = 0; k < count; ++k) out[k] = std::exp(-gamma * out[k]);
    } else {
        const double exponent = static_cast<double>(degree);
        for (std::size_t k = 0; k < count; ++k) out[k] = std::pow(gamma * out[k] + coef0, exponent);
    }
}

template <std::int32_t Type>
VELMORAN_TARGET_AVX512 void kernel_values_avx512(double* out, const double* x, const double* columns, std::size_t count,
                                                 std::int32_t d, double gamma, double coef0, std::int32_t degree) {
    kernel_values_body<Type, lanes::Vec<8>::Lanes, 8>(out, x, columns, count, d, gamma, coef0, degree);
}

template <std::int32_t Type>
VELMORAN_TARGET_AVX2 void kernel_values_avx2(double* out, const double* x, const double* columns, std::size_t count,
                                             std::int32_t d, double gamma, double coef0, std::int32_t degree) {
    kernel_values_body<Type, lanes::Vec<4>::Lanes, 4>(out, x, columns, count, d, gamma, coef0, degree);
}

template <std::int32_t Type>
void kernel_values_baseline(double* out, const double* x, const double* columns, std::size_t count, std::int32_t d,
                            double gamma, double coef0, std::int32_t degree) {
    kernel_values_body<Type, lanes::Vec<2>::Lanes, 4>(out, x, columns, count, d, gamma, coef0, degree);
}

template <std::int32_t Type>
void kernel_values(double* out, const double* x, const double* columns, std::size_t count, std::int32_t d, double gamma,
                   double coef0, std::int32_t degree) {
    if (cpu_has_avx512f()) return kernel_values_avx512<Type>(out, x, columns, count, d, gamma, coef0, degree);
    if (cpu_has_avx2()) return kernel_values_avx2<Type>(out, x, columns, count, d, gamma, coef0, degree);
    kernel_values_baseline<Type>(out, x, columns, count, d, gamma, coef0, degree);
}

// The full n x n matrix. Every entry is what kernel_value gives for its two rows;
// as the kernel is exactly symmetric (its sums run over the same products in the
// same order either way), only the upper triangle is evaluated and then mirrored.
void fill_kernel_matrix(double* K, const double* X, std::int32_t n, std::int32_t d, std::int32_t kernel_type,
                        std::int32_t degree, double gamma, double coef0) {
    const auto rows = static_cast<std::size_t>(n);
    const auto width = static_cast<std::size_t>(d);
    std::vector<double> columns(rows * width);  // X transposed: feature f of every row in one run
    for (std::size_t k = 0; k < rows; ++k)
        for (std::size_t f = 0; f < width; ++f) columns[f * rows + k] = X[k * width + f];
    const std::size_t blocks = (rows + kRowBlock - 1) / kRowBlock;
    parallel_for(0, blocks, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t block = lo; block < hi; ++block) {
            const std::size_t first = block * kRowBlock, end = std::min(rows, first + kRowBlock);
            for (std::size_t i = first; i < end; ++i)
                fill_kernel_row(K + i * rows, X, columns.data(), i, rows, d, kernel_type, degree, gamma, coef0);
            for (std::size_t k = first + 1; k < rows; ++k) {
                double* lower = K + k * rows;
                for (std::size_t i = first; i < std::min(end, k); ++i) lower[i] = K[i * rows + k];
            }
        }
    });
}

// Memory for an n x n kernel matrix. A matrix of many megabytes is asked to be
// backed by huge pages, which saves most of the page faults of its first touch.
class KernelMatrix {
public:
    explicit KernelMatrix(std::size_t n) {
        constexpr std::size_t huge_page = std::size_t(2) << 20;
        const std::size_t bytes = n * n * sizeof(double);
        const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
        data_ = static_cast<double*>(std::aligned_alloc(huge_page, rounded));
        if (data_ == nullptr) throw std::bad_alloc();
        ::madvise(data_, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
    }
    ~KernelMatrix() { std::free(data_); }
    KernelMatrix(const KernelMatrix&) = delete;
    KernelMatrix& operator=(const KernelMatrix&) = delete;
    double* data() const { return data_; }

private:
    double* data_;
};

// E[k] += ci K[i][k] + cj K[j][k] + db for every example, given rows i and j of
// the kernel matrix; the AVX-512 and AVX2 builds do eight or four entries at a
// time, each with the same operations.
VELMORAN_KERNEL_BODY void update_errors_body(double* E, const double* Ki, const double* Kj, double ci, double cj,
                                             double db, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) E[k] += ci * Ki[k] + cj * Kj[k] + db;
}

VELMORAN_TARGET_AVX512 void update_errors_avx512(double* E, const double* Ki, const double* Kj, double ci, double cj,
                                                 double db, std::size_t n) {
    update_errors_body(E, Ki, Kj, ci, cj, db, n);
}

VELMORAN_TARGET_AVX2 void update_errors_avx2(double* E, const double* Ki, const double* Kj, double ci, double cj,
                                             double db, std::size_t n) {
    update_errors_body(E, Ki, Kj, ci, cj, db, n);
}

void update_errors_baseline(double* E, const double* Ki, const double* Kj, double ci, double cj, double db,
                            std::size_t n) {
    update_errors_body(E, Ki, Kj, ci, cj, db, n);
}

void update_errors(double* E, const double* Ki, const double* Kj, double ci, double cj, double db, std::size_t n) {
    if (cpu_has_avx512f()) return update_errors_avx512(E, Ki, Kj, ci, cj, db, n);
    if (cpu_has_avx2()) return update_errors_avx2(E, Ki, Kj, ci, cj, db, n);
    update_errors_baseline(E, Ki, Kj, ci, cj, db, n);
}

// The optimisation state of one training: multipliers, errors E[k] = f(row k) - y[k]
// and the bias, over a precomputed kernel matrix.
class Smo {
public:
    Smo(const double* K, const double* y, std::int32_t n, double C, double eps)
        : K_(K), y_(y), n_(n), C_(C), eps_(eps), alpha_(std::size_t(n), 0.0), errors_(std::size_t(n)) {
        for (std::int32_t k = 0; k < n; ++k) errors_[std::size_t(k)] = -y[k];
        non_bound_.reserve(std::size_t(n));  // no allocation while optimising
    }

    void optimise(std::int32_t max_iter) {
        bool examine_all = true;
        for (std::int32_t pass = 0; pass < max_iter; ++pass) {
            std::int32_t changed = 0;
            for (std::int32_t i = 0; i < n_; ++i)
                if ((examine_all ? violates(i) : non_bound(i) && violates_tolerance(i)) && examine(i)) ++changed;
            if (examine_all) {
                if (changed == 0) break;
                examine_all = false;
            } else if (changed == 0) {
                examine_all = true;
            }
        }
    }

    const std::vector<double>& alpha() const { return alpha_; }
    const std::vector<double>& errors() const { return errors_; }
    double bias() const { return b_; }

private:
    double kernel(std::int32_t i, std::int32_t k) const {
        return K_[std::size_t(i) * std::size_t(n_) + std::size_t(k)];
    }
    bool non_bound(std::int32_t j) const { return 0.0 < alpha_[j] && alpha_[j] < C_; }

    // Stores a multiplier and keeps the list of non-bound examples up to date.
    void set_alpha(std::int32_t k, double value) {
        const bool was_non_bound = non_bound(k);
        alpha_[k] = value;
        if (non_bound(k) == was_non_bound) return;
        const auto at = std::lower_bound(non_bound_.begin(), non_bound_.end(), k);
        if (was_non_bound) non_bound_.erase(at);
        else non_bound_.insert(at, k);
    }

    bool violates_tolerance(std::int32_t i) const {
        const double r = y_[i] * errors_[i];
        return r < -eps_ || r > eps_;
    }
    bool violates(std::int32_t i) const {
        const double r = y_[i] * errors_[i];
        return (r < -eps_ && alpha_[i] < C_) || (r > eps_ && alpha_[i] > 0.0);
    }

    // Tries partners for example i until one pair step succeeds: the non-bound
    // example with the largest error gap, then the non-bound examples from a random
    // start, then every example from another random start.
    bool examine(std::int32_t i) {
        std::int32_t best = -1;
        double best_gap = 0.0;
        for (std::int32_t j : non_bound_) {
            const double gap = std::abs(errors_[i] - errors_[j]);
            if (best < 0 || gap > best_gap) {
                best = j;
                best_gap = gap;
            }
        }
        if (best >= 0 && take_step(i, best)) return true;
        // The non-bound examples in row order from a random start, wrapping
        // around. A failed step changes nothing, so the list holds still.
        std::int32_t start = std::rand() % n_;
        const std::size_t count = non_bound_.size();
        const auto first = static_cast<std::size_t>(std::lower_bound(non_bound_.begin(), non_bound_.end(), start) -
                                                    non_bound_.begin());
        for (std::size_t k = 0; k < count; ++k)
            if (take_step(i, non_bound_[(first + k) % count])) return true;
        start = std::rand() % n_;
        for (std::int32_t k = 0; k < n_; ++k)
            if (take_step(i, (start + k) % n_)) return true;
        return false;
    }

    // Moves alpha[j] analytically along the constraint line and alpha[i] with it.
    bool take_step(std::int32_t i, std::int32_t j) {
        if (i == j) return false;
        const double ai = alpha_[i], aj = alpha_[j];
        const double yi = y_[i], yj = y_[j];
        const double Ei = errors_[i], Ej = errors_[j];
        const double s = yi * yj;
        double L, H;
        if (yi != yj) {
            L = std::max(0.0, aj - ai);
            H = std::min(C_, C_ + aj - ai);
        } else {
            L = std::max(0.0, ai + aj - C_);
            H = std::min(C_, ai + aj);
        }
        if (L >= H) return false;
        const double kii = kernel(i, i), kij = kernel(i, j), kjj = kernel(j, j);
        const double eta = 2.0 * kij - kii - kjj;
        double a;
        if (eta < 0.0) {
            a = aj - yj * (Ei - Ej) / eta;
            if (a < L) a = L;
            else if (a > H) a = H;
        } else {
            // No curvature along the line: take the better end point, if clearly better.
            const double fi = yi * (Ei + b_) - ai * kii - s * aj * kij;
            const double fj = yj * (Ej + b_) - s * ai * kij - aj * kjj;
            const auto objective = [&](double v) {
                const double vi = ai + s * (aj - v);
                return vi * fi + v * fj + 0.5 * vi * vi * kii + 0.5 * v * v * kjj + s * v * vi * kij;
            };
            const double at_low = objective(L), at_high = objective(H);
            if (at_low < at_high - 1e-7) a = L;
            else if (at_low > at_high + 1e-7) a = H;
            else a = aj;
        }
        if (std::abs(a - aj) < 1e-5 * (a + aj + 1e-5)) return false;
        double a_i = ai + s * (aj - a);
        if (a_i < 0.0) {
            a += s * a_i;
            a_i = 0.0;
        } else if (a_i > C_) {
            a += s * (a_i - C_);
            a_i = C_;
        }
        const double dai = a_i - ai, daj = a - aj;
        const double bi = b_ - Ei - yi * dai * kii - yj * daj * kij;
        const double bj = b_ - Ej - yi * dai * kij - yj * daj * kjj;
        double new_b;
        if (0.0 < a_i && a_i < C_) new_b = bi;
        else if (0.0 < a && a < C_) new_b = bj;
        else new_b = (bi + bj) / 2.0;
        set_alpha(i, a_i);
        set_alpha(j, a);
        const double db = new_b - b_;
        b_ = new_b;
        const double* Ki = K_ + std::size_t(i) * std::size_t(n_);
        const double* Kj = K_ + std::size_t(j) * std::size_t(n_);
        update_errors(errors_.data(), Ki, Kj, yi * dai, yj * daj, db, std::size_t(n_));
        return true;
    }

    const double* K_;
    const double* y_;
    std::int32_t n_;
    double C_;
    double eps_;
    std::vector<double> alpha_;
    std::vector<double> errors_;
    std::vector<std::int32_t> non_bound_;  // the examples with 0 < alpha < C, ascending
    double b_ = 0.0;
};

// Support vectors are the rows whose multiplier exceeds 1e-7; when there is none,
// the last row stands in with its own (tiny) coefficient.
std::unique_ptr<SvmModel, SvmModelRelease> extract_model(const double* X, const double* y, std::int32_t n,
                                                         std::int32_t d, const Smo& smo) {
    const std::vector<double>& alpha = smo.alpha();
    std::vector<std::int32_t> support;
    for (std::int32_t k = 0; k < n; ++k)
        if (alpha[std::size_t(k)] > 1e-7) support.push_back(k);
    if (support.empty()) support.push_back(n - 1);

    std::unique_ptr<SvmModel, SvmModelRelease> model(new SvmModel{});
    model->support_count = static_cast<std::int32_t>(support.size());
    model->feature_count = d;
    model->support_vectors = new double[support.size() * std::size_t(d)];
    model->coefficients = new double[support.size()];
    for (std::size_t s = 0; s < support.size(); ++s) {
        const std::size_t row = std::size_t(support[s]);
        std::copy_n(X + row * std::size_t(d), d, model->support_vectors + s * std::size_t(d));
        model->coefficients[s] = alpha[row] * y[row];
    }
    model->offset = -smo.bias();
    return model;
}

}  // namespace

SvmModel* svm_train(const double* X, const double* y, std::int32_t n, std::int32_t feature_count,
                    std::int32_t kernel_type, std::int32_t degree, double C, double gamma, double coef0, double eps,
                    std::int32_t max_iter, std::int32_t probability) noexcept {
    if (n < 1 || n > kMaxSvmRows || feature_count < 0) return nullptr;
    try {
        const auto rows = static_cast<std::size_t>(n);
        std::optional<KernelMatrix> K(std::in_place, rows);
        fill_kernel_matrix(K->data(), X, n, feature_count, kernel_type, degree, gamma, coef0);
        Smo smo(K->data(), y, n, C, eps);
        smo.optimise(max_iter);
        K.reset();

        auto model = extract_model(X, y, n, feature_count, smo);
        model->kernel_type = kernel_type;
        model->degree = degree;
        model->gamma = gamma;
        model->coef0 = coef0;
        if (probability != 0) {
            // Training rows' decision values straight from the final errors.
            std::vector<double> decision(rows);
            for (std::size_t k = 0; k < rows; ++k) decision[k] = smo.errors()[k] + y[k];
            fit_platt_scaling(decision.data(), y, n, &model->platt_a, &model->platt_b);
        }
        return model.release();
    } catch (...) {
        // Memory exhaustion (or a failed pool loop): the caller sees a null model.
        return nullptr;
    }
}

double svm_predict_decision(const SvmModel* model, const double* x) noexcept {
    double sum = 0.0;
    const std::size_t d = std::size_t(std::max(model->feature_count, 0));
    for (std::int32_t s = 0; s < model->support_count; ++s)
        sum +=
            model->coefficients[s] * kernel_value(model->kernel_type, model->degree, model->gamma, model->coef0,
                                                  model->support_vectors + std::size_t(s) * d, x, model->feature_count);
    return sum - model->offset;
}

void svm_kernel_values(const SvmModel* model, const double* x, const double* columns, std::size_t count,
                       double* out) noexcept {
    const std::int32_t d = std::max(model->feature_count, 0);
    if (model->kernel_type == kRbfKernel)
        kernel_values<kRbfKernel>(out, x, columns, count, d, model->gamma, model->coef0, model->degree);
    else if (model->kernel_type == kPolyKernel)
        kernel_values<kPolyKernel>(out, x, columns, count, d, model->gamma, model->coef0, model->degree);
    else std::fill(out, out + count, 0.0);
}

void svm_free_model(SvmModel* model) noexcept {
    if (model == nullptr) return;
    delete[] model->support_vectors;
    delete[] model->coefficients;
    delete model;
}

void fit_platt_scaling(const double* decision_values, const double* labels, std::int32_t n, double* A,
                       double* B) noexcept {
    double positives = 0.0, negatives = 0.0;
    for (std::int32_t k = 0; k < n; ++k) (labels[k] > 0.0 ? positives : negatives) += 1.0;
    const double positive_target = (positives + 1.0) / (positives + 2.0);
    const double negative_target = 1.0 / (negatives + 2.0);
    double a = 0.0;
    double b = std::log((negatives + 1.0) / (positives + 1.0));
    for (int iteration = 0; n > 0 && iteration < 100; ++iteration) {
        double h11 = 0.0, h22 = 0.0, h21 = 0.0, ga = 0.0, gb = 0.0;
        for (std::int32_t k = 0; k < n; ++k) {
            const double f = decision_values[k];
            const double t = labels[k] > 0.0 ? positive_target : negative_target;
            const double p = platt_probability(a, b, f);
            const double w = p * (1.0 - p);
            h11 += f * f * w;
            h22 += w;
            h21 += f * w;
            ga += f * (t - p);
            gb += t - p;
        }
        h11 += 1e-5;
        h22 += 1e-5;
        const double det = h11 * h22 - h21 * h21;
        if (std::abs(det) < 1e-12) break;
        const double da = (h22 * ga - h21 * gb) / det;
        const double db = (h11 * gb - h21 * ga) / det;
        a -= da;
        b -= db;
        if (std::abs(da) < 1e-7 && std::abs(db) < 1e-7) break;
    }
    *A = a;
    *B = b;
}

}  // namespace velmoran
