// Binary kernel machines: sequential minimal optimisation over the rows of the
// kernel matrix, computed as the solver asks for them and kept in a cache of
// bounded size, and decision values; a training asked for probabilities also
// fits Platt's sigmoid (platt.hpp) to its rows' decision values.
//
// A plain function interface over raw pointers and fixed-width numbers: the
// solver knows nothing of class values or messages. It takes one two-class
// problem labelled +1 / -1 and returns a model record that the caller owns until
// it hands it to svm_free_model. No function throws.
//
// Partner draws use the C library's process-wide rand(), which the library never
// seeds: a repeated training in one process may pick other partners.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmoran {

enum : std::int32_t { kRbfKernel = 0, kPolyKernel = 1 };

// A trained binary machine. Field order and widths are fixed: callers read
// platt_a and platt_b straight from the record.
struct SvmModel {
    std::int32_t kernel_type;  // 0 radial basis, 1 polynomial, anything else: every kernel value 0
    std::int32_t degree;
    double gamma;
    double coef0;
    std::int32_t support_count;  // at least 1
    std::int32_t feature_count;
    double* support_vectors;  // support_count rows of feature_count values, row-major
    double* coefficients;     // alpha * y per support vector
    double offset;            // minus the bias
    double platt_a;           // 0 unless calibrated
    double platt_b;
};

// The bytes of kernel rows one training starts out keeping: the most recently
// used rows that fit, but at least two and at most all of them.
inline constexpr std::size_t kSvmCacheBytes = std::size_t(200) << 20;

// A kernel matrix of at most this many bytes (11,585 rows) is kept whole from the
// start, and computed at once where the pool has several workers: it costs more
// memory than the starting cache, and saves the solver the rows it would evict
// and compute again before the cache grows.
inline constexpr std::size_t kSvmWholeMatrixBytes = std::size_t(1) << 30;

// The bytes of kernel rows a training of n rows starts with: the whole matrix
// where it fits in kSvmWholeMatrixBytes and svm_cache_limit(), else kSvmCacheBytes.
std::size_t svm_starting_cache_bytes(std::size_t n);

// The bytes the cache may grow to when the non-bound examples, whose rows every
// pass over them asks for again, outnumber the rows it holds: a quarter of this
// machine's physical memory, at least kSvmCacheBytes.
std::size_t svm_cache_limit();

// The bytes one training of n rows of d features holds at least: the kernel row
// cache at its starting size, a transposed copy of the rows, and a few values
// per row.
std::size_t svm_train_bytes(std::size_t n, std::size_t d);

// Trains on n rows of X (row-major, contiguous) with labels y in {+1, -1}.
// Returns null when n is below 1, feature_count is negative, or memory runs
// out. max_iter <= 0 runs no optimisation pass.
SvmModel* svm_train(const double* X, const double* y, std::int32_t n, std::int32_t feature_count,
                    std::int32_t kernel_type, std::int32_t degree, double C, double gamma, double coef0, double eps,
                    std::int32_t max_iter, std::int32_t probability) noexcept;

// svm_train with a kernel row cache of `cache_bytes` (still at least two rows)
// that may grow to `cache_limit_bytes`: the same model whatever the bounds, only
// the time and the memory differ.
SvmModel* svm_train_with_cache(const double* X, const double* y, std::int32_t n, std::int32_t feature_count,
                               std::int32_t kernel_type, std::int32_t degree, double C, double gamma, double coef0,
                               double eps, std::int32_t max_iter, std::int32_t probability, std::size_t cache_bytes,
                               std::size_t cache_limit_bytes) noexcept;

// The decision value of one row of at least feature_count values; >= 0 means +1.
double svm_predict_decision(const SvmModel* model, const double* x) noexcept;

// Kernel values between row x and `count` vectors of the model's kernel, stored
// feature-major: feature f of vector k at columns[f * count + k], count a multiple
// of 8. Each value has the bits svm_predict_decision gives that vector and row.
void svm_kernel_values(const SvmModel* model, const double* x, const double* columns, std::size_t count,
                       double* out) noexcept;

// Releases the record and its arrays; null does nothing.
void svm_free_model(SvmModel* model) noexcept;

// Releases through svm_free_model, for owning pointers.
struct SvmModelRelease {
    void operator()(SvmModel* model) const noexcept { svm_free_model(model); }
};

}  // namespace velmoran
