#include "core/svm/smo.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <unistd.h>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/svm/kernel_rows.hpp"
#include "core/svm/platt.hpp"

namespace velmoran {
namespace {

using svm_detail::KernelRows;

// Pair steps whose updates of the untracked errors wait at most (see Smo).
constexpr std::size_t kMaxDeferredSteps = std::size_t(1) << 16;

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
// and the bias, over the rows of the kernel matrix.
class Smo {
public:
    Smo(KernelRows& K, const double* y, std::int32_t n, double C, double eps)
        : K_(K), y_(y), n_(n), C_(C), eps_(eps), alpha_(std::size_t(n), 0.0), errors_(std::size_t(n)) {
        for (std::int32_t k = 0; k < n; ++k) errors_[std::size_t(k)] = -y[k];
        non_bound_.reserve(std::size_t(n));  // no allocation while optimising
    }

    void optimise(std::int32_t max_iter) {
        bool examine_all = true;
        for (std::int32_t pass = 0; pass < max_iter; ++pass) {
            if (examine_all) end_tracking();
            else if (!tracking()) begin_tracking();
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
        end_tracking();
    }

    const std::vector<double>& alpha() const { return alpha_; }
    const std::vector<double>& errors() const { return errors_; }
    double bias() const { return b_; }

private:
    bool non_bound(std::int32_t j) const { return 0.0 < alpha_[j] && alpha_[j] < C_; }

    // Stores a multiplier and keeps the list of non-bound examples up to date.
    void set_alpha(std::int32_t k, double value) {
        const bool was_non_bound = non_bound(k);
        alpha_[k] = value;
        if (non_bound(k) == was_non_bound) return;
        const auto at = std::lower_bound(non_bound_.begin(), non_bound_.end(), k);
        if (was_non_bound) {
            non_bound_.erase(at);
            return;
        }
        non_bound_.insert(at, k);
        // Passes over the non-bound examples ask for their rows again and again:
        // the cache grows to hold them all, with room for a quarter more.
        const std::size_t count = non_bound_.size();
        if (count > K_.capacity() && !tracking()) K_.grow(count + count / 4);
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
        const std::int32_t start = std::rand() % n_;
        const std::size_t count = non_bound_.size();
        const auto first = static_cast<std::size_t>(std::lower_bound(non_bound_.begin(), non_bound_.end(), start) -
                                                    non_bound_.begin());
        for (std::size_t k = 0; k < count; ++k)
            if (take_step(i, non_bound_[(first + k) % count])) return true;
        apply_deferred();  // every example may be the partner now
        const auto n = std::int64_t(n_), from = std::int64_t(std::rand() % n_);
        for (std::int64_t k = 0; k < n; ++k)
            if (take_step(i, static_cast<std::int32_t>((from + k) % n))) return true;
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
        const double* Ki = tracking() ? tracked_row(i) : K_.row(std::size_t(i));
        double kij;
        if (!tracking()) kij = Ki[j];
        else if (place_[j] >= 0) kij = Ki[place_[j]];
        else kij = K_.entry(std::size_t(i), std::size_t(j));
        const double kii = K_.diagonal(std::size_t(i)), kjj = K_.diagonal(std::size_t(j));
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
        if (tracking() && place_[j] >= 0) {
            update_tracked(i, j, Ki, yi * dai, yj * daj, db);
            return true;
        }
        if (tracking()) {
            // An untracked partner, from a search over every example, with every
            // error current: both rows over all examples, computed for this step.
            if (scratch_.empty()) scratch_.resize(2 * std::size_t(n_));
            K_.row_into(std::size_t(i), scratch_.data());
            K_.row_into(std::size_t(j), scratch_.data() + n_);
            update_errors(errors_.data(), scratch_.data(), scratch_.data() + n_, yi * dai, yj * daj, db,
                          std::size_t(n_));
            if (non_bound(j)) track(j);  // the tracked examples hold every non-bound one
            return true;
        }
        const double* Kj = K_.row(std::size_t(j));  // row i stays: it was asked for last
        update_errors(errors_.data(), Ki, Kj, yi * dai, yj * daj, db, std::size_t(n_));
        return true;
    }

    // While the solver passes over the non-bound examples only, it reads no
    // other error, and every pair step's partners are among the examples that
    // were non-bound when those passes began: the tracked ones. Their errors are
    // kept current from kernel rows over them alone, which the row cache's memory
    // holds whole; the other errors receive the same updates, in the same order
    // and with the same kernel values, when they are next read. The kernel rows
    // of all n examples are then computed once for every tracked one used, not
    // once per pass over them.
    struct Deferred {
        std::uint32_t i, j;  // places among the tracked examples
        double ci, cj, db;
    };

    bool tracking() const { return !tracked_.empty(); }

    // Starts tracking the non-bound examples when the cache cannot hold their
    // whole rows, they are few beside n, and their rows over each other fit in
    // its memory, with room for as many again that become non-bound later.
    void begin_tracking() {
        const std::size_t count = non_bound_.size();
        const auto fits = [&](std::size_t places) { return places * places <= K_.size() && places <= std::size_t(n_); };
        if (count <= K_.capacity() || count * 4 > std::size_t(n_) || !fits((count + 7) / 8 * 8)) return;
        padded_ = (count + 7) / 8 * 8;
        while (padded_ < 2 * count + 64 && fits(padded_ + 8)) padded_ += 8;
        if (place_.empty()) place_.assign(std::size_t(n_), -1);
        tracked_columns_.assign(std::size_t(K_.features()) * padded_, 0.0);
        tracked_rows_ = K_.lend(padded_ * padded_);
        row_ready_.assign(padded_, false);
        deferred_.clear();
        for (std::int32_t k : non_bound_) track(k);
    }

    // Adds example k to the tracked ones, at the next place; ends the tracking
    // when no place is left.
    void track(std::int32_t k) {
        const std::size_t p = tracked_.size();
        if (p == padded_) return end_tracking();
        place_[std::size_t(k)] = static_cast<std::int32_t>(p);
        tracked_.push_back(k);
        const double* x = K_.example(std::size_t(k));
        for (std::size_t f = 0; f < std::size_t(K_.features()); ++f) tracked_columns_[f * padded_ + p] = x[f];
        for (std::size_t q = 0; q < p; ++q)
            if (row_ready_[q]) tracked_rows_[q * padded_ + p] = K_.entry(std::size_t(tracked_[q]), std::size_t(k));
    }

    // Row i over the tracked examples, computed on first use.
    const double* tracked_row(std::int32_t i) {
        const auto p = std::size_t(place_[i]);
        double* row = tracked_rows_ + p * padded_;
        if (!row_ready_[p]) {
            K_.values(K_.example(std::size_t(i)), tracked_columns_.data(), padded_, row);
            row_ready_[p] = true;
        }
        return row;
    }

    // The pair step's update of the errors: now for the tracked examples, later
    // for the others.
    void update_tracked(std::int32_t i, std::int32_t j, const double* Ki, double ci, double cj, double db) {
        const double* Kj = tracked_row(j);
        for (std::size_t p = 0; p < tracked_.size(); ++p) {
            double& e = errors_[std::size_t(tracked_[p])];
            e += ci * Ki[p] + cj * Kj[p] + db;
        }
        deferred_.push_back({std::uint32_t(place_[i]), std::uint32_t(place_[j]), ci, cj, db});
        if (deferred_.size() == kMaxDeferredSteps) apply_deferred();
    }

    // Brings every untracked error up to date: per example, the deferred
    // updates in order, with the kernel values of the tracked rows they used.
    void apply_deferred() {
        if (deferred_.empty()) return;
        const std::size_t d = std::size_t(K_.features()), count = tracked_.size();
        std::vector<std::int32_t> used(count, -1);  // place among the tracked -> place among the used
        std::vector<std::size_t> used_places;
        for (const Deferred& step : deferred_)
            for (std::uint32_t p : {step.i, step.j})
                if (used[p] < 0) {
                    used[p] = static_cast<std::int32_t>(used_places.size());
                    used_places.push_back(p);
                }
        const std::size_t width = (used_places.size() + 7) / 8 * 8;
        std::vector<double> columns(d * width, 0.0);
        for (std::size_t u = 0; u < used_places.size(); ++u)
            for (std::size_t f = 0; f < d; ++f) columns[f * width + u] = tracked_columns_[f * padded_ + used_places[u]];
        // The steps name places among the used from here on; they are cleared below.
        for (Deferred& step : deferred_) {
            step.i = std::uint32_t(used[step.i]);
            step.j = std::uint32_t(used[step.j]);
        }
        parallel_for(0, std::size_t(n_), [&](std::size_t lo, std::size_t hi) {
            std::vector<double> kernel(width);
            for (std::size_t k = lo; k < hi; ++k) {
                if (place_[k] >= 0) continue;
                K_.values(K_.example(k), columns.data(), width, kernel.data());
                double e = errors_[k];
                for (const Deferred& step : deferred_)
                    e += step.ci * kernel[step.i] + step.cj * kernel[step.j] + step.db;
                errors_[k] = e;
            }
        });
        deferred_.clear();
    }

    void end_tracking() {
        if (!tracking()) return;
        apply_deferred();
        for (std::int32_t k : tracked_) place_[std::size_t(k)] = -1;
        tracked_.clear();
        K_.lend(0);  // the tracked rows leave the cache's memory as they found it: empty
    }

    KernelRows& K_;
    const double* y_;
    std::int32_t n_;
    double C_;
    double eps_;
    std::vector<double> alpha_;
    std::vector<double> errors_;
    std::vector<std::int32_t> non_bound_;  // the examples with 0 < alpha < C, ascending
    double b_ = 0.0;

    std::vector<std::int32_t> tracked_;    // ascending; empty when every error is current
    std::vector<std::int32_t> place_;      // per example its place among the tracked, or -1
    std::size_t padded_ = 0;               // the tracked count rounded up to a multiple of 8
    std::vector<double> tracked_columns_;  // the tracked rows feature-major, padded_ values per feature
    double* tracked_rows_ = nullptr;       // in the row cache's memory
    std::vector<bool> row_ready_;
    std::vector<Deferred> deferred_;  // pair steps not yet applied to the untracked errors
    std::vector<double> scratch_;     // two rows of n values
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

std::size_t svm_cache_limit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page_bytes = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_bytes <= 0) return kSvmCacheBytes;
    return std::max(kSvmCacheBytes, std::size_t(pages) / 4 * std::size_t(page_bytes));
}

std::size_t svm_starting_cache_bytes(std::size_t n) {
    // n x n doubles, compared without forming a product that could overflow.
    const bool whole_fits =
        n > 0 && n <= kSvmWholeMatrixBytes / sizeof(double) / n && n * n * sizeof(double) <= svm_cache_limit();
    return whole_fits ? std::max(kSvmCacheBytes, n * n * sizeof(double)) : kSvmCacheBytes;
}

std::size_t svm_train_bytes(std::size_t n, std::size_t d) {
    // The cache's slots with their list links; the transposed rows; per row the
    // diagonal, multiplier, error, decision value, a slot index and a non-bound place.
    const std::size_t parts[] = {
        bytes_for<double>(svm_detail::cached_rows(std::max<std::size_t>(n, 1), svm_starting_cache_bytes(n)), n),
        bytes_for<double>(n, d), bytes_for<double>(n, 5), bytes_for<std::uint32_t>(n, 2)};
    std::size_t total = 0;
    for (std::size_t part : parts)
        if (__builtin_add_overflow(total, part, &total)) throw std::bad_alloc();
    return total;
}

SvmModel* svm_train(const double* X, const double* y, std::int32_t n, std::int32_t feature_count,
                    std::int32_t kernel_type, std::int32_t degree, double C, double gamma, double coef0, double eps,
                    std::int32_t max_iter, std::int32_t probability) noexcept {
    return svm_train_with_cache(X, y, n, feature_count, kernel_type, degree, C, gamma, coef0, eps, max_iter,
                                probability, svm_starting_cache_bytes(std::size_t(std::max(n, 0))), svm_cache_limit());
}

SvmModel* svm_train_with_cache(const double* X, const double* y, std::int32_t n, std::int32_t feature_count,
                               std::int32_t kernel_type, std::int32_t degree, double C, double gamma, double coef0,
                               double eps, std::int32_t max_iter, std::int32_t probability, std::size_t cache_bytes,
                               std::size_t cache_limit_bytes) noexcept {
    if (n < 1 || feature_count < 0) return nullptr;
    try {
        const auto rows = static_cast<std::size_t>(n);
        std::optional<KernelRows> K;
        try {
            K.emplace(X, rows, feature_count, kernel_type, degree, gamma, coef0, cache_bytes, cache_limit_bytes);
        } catch (const std::bad_alloc&) {
            // No room to reserve for growth: the cache keeps its starting size.
            K.emplace(X, rows, feature_count, kernel_type, degree, gamma, coef0, cache_bytes, cache_bytes);
        }
        Smo smo(*K, y, n, C, eps);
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
        sum += model->coefficients[s] *
               svm_detail::kernel_value(model->kernel_type, model->degree, model->gamma, model->coef0,
                                        model->support_vectors + std::size_t(s) * d, x, model->feature_count);
    return sum - model->offset;
}

void svm_kernel_values(const SvmModel* model, const double* x, const double* columns, std::size_t count,
                       double* out) noexcept {
    const std::int32_t d = std::max(model->feature_count, 0);
    svm_detail::kernel_values(model->kernel_type, model->degree, model->gamma, model->coef0, x, columns, count, d, out);
}

void svm_free_model(SvmModel* model) noexcept {
    if (model == nullptr) return;
    delete[] model->support_vectors;
    delete[] model->coefficients;
    delete model;
}

}  // namespace velmoran
