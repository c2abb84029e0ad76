// The kernel matrix of one binary machine's training problem: the kernel's value
// between two rows, its values between one row and many at once on the widest
// vector unit at hand, and the matrix's rows as the solver asks for them, the
// most recently used kept in a cache of bounded size.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/svm/smo.hpp"

namespace velmoran::svm_detail {

inline double kernel_value(std::int32_t kernel_type, std::int32_t degree, double gamma, double coef0, const double* u,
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

// Kernel values of row x against `count` vectors stored feature-major (count a
// multiple of 8), each with the bits kernel_value gives that vector and row;
// every value 0 for a kernel other than radial basis or polynomial.
void kernel_values(std::int32_t kernel_type, std::int32_t degree, double gamma, double coef0, const double* x,
                   const double* columns, std::size_t count, std::int32_t d, double* out);

// Memory of many megabytes, asked to be backed by huge pages, which saves most of
// the page faults of its first touch. Pages are only taken as they are written.
class HugeBuffer {
public:
    explicit HugeBuffer(std::size_t count);
    ~HugeBuffer();
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;
    double* data() const { return data_; }

private:
    double* data_;
};

// Columns of X side by side in one panel of the kernel rows' copy of X: a
// multiple of every vector unit's block of sums.
inline constexpr std::size_t kPanelWidth = 64;

// Rows of n values that a cache of `bytes` holds: at least two (the rows of one
// pair step), at most all n.
std::size_t cached_rows(std::size_t n, std::size_t bytes);

// The kernel matrix of one problem, row by row as the solver asks for them. The
// most recently used rows are kept in a cache of bounded size; a row that
// fell out is computed again, with the same values. Each entry is what
// kernel_value gives for its two rows, whichever of them leads: the sums run over
// the same products in the same order either way.
class KernelRows {
public:
    // The cache starts with the rows that `cache_bytes` hold and may grow to those
    // of `limit_bytes`, whose memory it reserves; pages are taken as rows land.
    KernelRows(const double* X, std::size_t n, std::int32_t d, std::int32_t kernel_type, std::int32_t degree,
               double gamma, double coef0, std::size_t cache_bytes, std::size_t limit_bytes);

    double diagonal(std::size_t i) const { return diagonal_[i]; }
    std::size_t rows() const { return n_; }
    std::int32_t features() const { return d_; }
    const double* example(std::size_t k) const { return X_ + k * std::size_t(d_); }
    std::size_t capacity() const { return capacity_; }

    // Lets the cache hold `count` rows, as far as its limit allows; it never shrinks.
    void grow(std::size_t count) { capacity_ = std::max(capacity_, std::min(count, limit_)); }

    // Entry (i, k) and row i, computed afresh, not kept.
    double entry(std::size_t i, std::size_t k) const {
        return kernel_value(kernel_type_, degree_, gamma_, coef0_, example(i), example(k), d_);
    }
    void row_into(std::size_t i, double* out) const { compute(out, i); }

    // The cache's memory, `count` values at most, for other use; the cache is
    // empty afterwards.
    double* lend(std::size_t count);
    std::size_t size() const { return capacity_ * n_; }

    // Kernel values of row x against `count` rows stored feature-major
    // (count a multiple of 8), with the bits of the matrix's entries.
    void values(const double* x, const double* columns, std::size_t count, double* out) const {
        kernel_values(kernel_type_, degree_, gamma_, coef0_, x, columns, count, d_, out);
    }

    // Row i; it stays valid while fewer than the cache's capacity of other rows
    // are asked for, so the two rows of a pair step stand side by side.
    const double* row(std::size_t i);

private:
    static constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

    // Entries [from, to) of row i.
    void fill(double* out, std::size_t i, std::size_t from, std::size_t to) const;

    // Row i, spread over the pool when it is long.
    void compute(double* out, std::size_t i) const;

    // Every row at once on the pool, for a cache that holds them all: the upper
    // triangle evaluated in blocks of rows, each block's values then mirrored
    // below the diagonal, a cache line of each lower row at a time.
    void compute_all();

    // The slots form a list from the newest row to the oldest.
    void unlink(std::uint32_t slot);
    void push_newest(std::uint32_t slot);

    const double* X_;
    std::size_t n_;
    std::int32_t d_;
    std::int32_t kernel_type_;
    std::int32_t degree_;
    double gamma_;
    double coef0_;
    std::vector<double> columns_;  // X in panels of kPanelWidth rows, each holding feature f of its rows in one run
    std::vector<double> diagonal_;
    std::size_t capacity_;
    std::size_t limit_;                   // the most rows capacity_ may grow to
    HugeBuffer rows_;                     // limit_ slots of n values
    std::vector<std::uint32_t> slot_of_;  // per row its slot, or kNoSlot
    std::vector<std::size_t> row_of_;     // per slot its row
    std::vector<std::uint32_t> newer_, older_;
    std::size_t used_ = 0;
    std::uint32_t newest_ = kNoSlot, oldest_ = kNoSlot;
};

}  // namespace velmoran::svm_detail
