#include "core/svm/smo.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <sys/mman.h>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/fault.hpp"
#include "core/base/memory_need.hpp"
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

// The kernel's inner sums between row u and the B·W rows k in [from, from + B·W)
// of the transposed X (`stride` values per feature), in B vectors of W lanes,
// each lane summing over the features in ascending order from +0.0, as
// kernel_value sums them.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY void block_kernel_sums(double* out, const double* u, const double* columns, std::size_t from,
                                            std::size_t stride, std::int32_t d) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    V sums[B] = {};
    for (std::int32_t f = 0; f < d; ++f) {
        const double uf = u[f];
        const double* column = columns + std::size_t(f) * stride + from;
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

// The inner sums of row u over the columns [from, to), in whole vectors of W
// lanes: blocks of B vectors, whose independent sums keep the vector unit busy,
// then what is left in blocks of B/2, B/4, ... Returns where the vectors end,
// less than W columns before `to`.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY std::size_t kernel_sums(double* out, const double* u, const double* columns, std::size_t from,
                                             std::size_t to, std::size_t stride, std::int32_t d) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    std::size_t k = from;
    for (; to - k >= B * W; k += B * W) block_kernel_sums<Type, V, B>(out, u, columns, k, stride, d);
    if constexpr (B == 1) return k;
    else return kernel_sums<Type, V, B / 2>(out, u, columns, k, to, stride, d);
}

// Entries [from, to) of row i of the kernel matrix, with the same values as
// kernel_value. Sums of neighbouring entries run side by side in vector lanes
// instead of one long chain each.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY void fill_kernel_row_body(double* out, const double* X, const double* columns, std::size_t i,
                                               std::size_t from, std::size_t to, std::size_t n, std::int32_t d,
                                               double gamma, double coef0, std::int32_t degree) {
    const double* u = X + i * std::size_t(d);
    const std::size_t end = kernel_sums<Type, V, B>(out, u, columns, from, to, n, d);
    if constexpr (Type == kRbfKernel) {
        for (std::size_t k = from; k < end; ++k) out[k] = std::exp(-gamma * out[k]);
    } else {
        const double exponent = static_cast<double>(degree);
        for (std::size_t k = from; k < end; ++k) out[k] = std::pow(gamma * out[k] + coef0, exponent);
    }
    for (std::size_t k = end; k < to; ++k)
        out[k] = kernel_value(Type, degree, gamma, coef0, u, X + k * std::size_t(d), d);
}

// Each unit's vectors, in blocks that its registers hold with their operands:
// eight of eight lanes where it has 32 registers (AVX-512), four of four or of
// two lanes where it has 16 (AVX2, baseline x86-64).
template <std::int32_t Type>
VELMORAN_TARGET_AVX512 void fill_kernel_row_avx512(double* out, const double* X, const double* columns, std::size_t i,
                                                   std::size_t from, std::size_t to, std::size_t n, std::int32_t d,
                                                   double gamma, double coef0, std::int32_t degree) {
    fill_kernel_row_body<Type, lanes::Vec<8>::Lanes, 8>(out, X, columns, i, from, to, n, d, gamma, coef0, degree);
}

template <std::int32_t Type>
VELMORAN_TARGET_AVX2 void fill_kernel_row_avx2(double* out, const double* X, const double* columns, std::size_t i,
                                               std::size_t from, std::size_t to, std::size_t n, std::int32_t d,
                                               double gamma, double coef0, std::int32_t degree) {
    fill_kernel_row_body<Type, lanes::Vec<4>::Lanes, 4>(out, X, columns, i, from, to, n, d, gamma, coef0, degree);
}

template <std::int32_t Type>
void fill_kernel_row_baseline(double* out, const double* X, const double* columns, std::size_t i, std::size_t from,
                              std::size_t to, std::size_t n, std::int32_t d, double gamma, double coef0,
                              std::int32_t degree) {
    fill_kernel_row_body<Type, lanes::Vec<2>::Lanes, 4>(out, X, columns, i, from, to, n, d, gamma, coef0, degree);
}

template <std::int32_t Type>
void fill_kernel_row(double* out, const double* X, const double* columns, std::size_t i, std::size_t from,
                     std::size_t to, std::size_t n, std::int32_t d, double gamma, double coef0, std::int32_t degree) {
    if (cpu_has_avx512f())
        return fill_kernel_row_avx512<Type>(out, X, columns, i, from, to, n, d, gamma, coef0, degree);
    if (cpu_has_avx2()) return fill_kernel_row_avx2<Type>(out, X, columns, i, from, to, n, d, gamma, coef0, degree);
    fill_kernel_row_baseline<Type>(out, X, columns, i, from, to, n, d, gamma, coef0, degree);
}

// Kernel values of row x against `count` vectors stored feature-major (count a
// multiple of 8, so of every unit's width), each lane summing over the features
// in ascending order as kernel_value does. The rows' difference is taken the
// other way round, which squaring makes exact, and products commute exactly.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY void kernel_values_body(double* out, const double* x, const double* columns, std::size_t count,
                                             std::int32_t d, double gamma, double coef0, std::int32_t degree) {
    kernel_sums<Type, V, B>(out, x, columns, 0, count, count, d);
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

// Memory of many megabytes, asked to be backed by huge pages, which saves most of
// the page faults of its first touch. Pages are only taken as they are written.
class HugeBuffer {
public:
    explicit HugeBuffer(std::size_t count) {
        constexpr std::size_t huge_page = std::size_t(2) << 20;
        const std::size_t bytes = count * sizeof(double);
        const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
        data_ = static_cast<double*>(std::aligned_alloc(huge_page, rounded));
        if (data_ == nullptr) throw std::bad_alloc();
        ::madvise(data_, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
    }
    ~HugeBuffer() { std::free(data_); }
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;
    double* data() const { return data_; }

private:
    double* data_;
};

// Pair steps whose updates of the untracked errors wait at most (see Smo).
constexpr std::size_t kMaxDeferredSteps = std::size_t(1) << 16;

// Columns of a kernel row computed by one task of the pool, and the least work
// (columns times features) a row must hold before it is spread over the pool.
constexpr std::size_t kColumnChunk = 1024;
constexpr std::size_t kParallelRowWork = std::size_t(1) << 16;

// Rows of n values that a cache of `bytes` holds: at least two (the rows of one
// pair step), at most all n.
std::size_t cached_rows(std::size_t n, std::size_t bytes) {
    return std::min(n, std::max<std::size_t>(2, bytes / (n * sizeof(double))));
}

// The kernel matrix of one problem, row by row as the solver asks for them. The
// most recently used rows are kept in a cache of bounded size; a row that
// fell out is computed again, with the same values. Each entry is what
// kernel_value gives for its two rows, whichever of them leads: the sums run over
// the same products in the same order either way.
class KernelRows {
public:
    KernelRows(const double* X, std::size_t n, std::int32_t d, std::int32_t kernel_type, std::int32_t degree,
               double gamma, double coef0, std::size_t cache_bytes)
        : X_(X),
          n_(n),
          d_(d),
          kernel_type_(kernel_type),
          degree_(degree),
          gamma_(gamma),
          coef0_(coef0),
          columns_(n * std::size_t(d)),
          diagonal_(n),
          capacity_(cached_rows(n, cache_bytes)),
          rows_(capacity_ * n),
          slot_of_(n, kNoSlot),
          row_of_(capacity_),
          newer_(capacity_),
          older_(capacity_) {
        const auto width = std::size_t(d);
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t f = 0; f < width; ++f) columns_[f * n + k] = X[k * width + f];
        parallel_for(0, n, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) {
                const double* u = X + k * width;
                diagonal_[k] = kernel_value(kernel_type, degree, gamma, coef0, u, u, d);
            }
        });
        // A cache that holds every row gets them all at once where the pool has
        // workers to share them: half the evaluations of computing each row whole,
        // in tasks large enough to keep every worker busy. On one worker, rows
        // wait until asked for, as some never are.
        if (capacity_ == n && pool_size() > 1) compute_all();
    }

    double diagonal(std::size_t i) const { return diagonal_[i]; }
    std::size_t rows() const { return n_; }
    std::int32_t features() const { return d_; }
    const double* example(std::size_t k) const { return X_ + k * std::size_t(d_); }
    std::size_t capacity() const { return capacity_; }

    // Entry (i, k) and row i, computed afresh, not kept.
    double entry(std::size_t i, std::size_t k) const {
        return kernel_value(kernel_type_, degree_, gamma_, coef0_, example(i), example(k), d_);
    }
    void row_into(std::size_t i, double* out) const { compute(out, i); }

    // The cache's memory, `count` values at most, for other use; the cache is
    // empty afterwards.
    double* lend(std::size_t count) {
        if (count > capacity_ * n_) fault("kernel row cache lent beyond its size");
        std::fill(slot_of_.begin(), slot_of_.end(), kNoSlot);
        used_ = 0;
        newest_ = oldest_ = kNoSlot;
        return rows_.data();
    }
    std::size_t size() const { return capacity_ * n_; }

    // Kernel values of row x against `count` rows stored feature-major
    // (count a multiple of 8), with the bits of the matrix's entries.
    void values(const double* x, const double* columns, std::size_t count, double* out) const {
        if (kernel_type_ == kRbfKernel) kernel_values<kRbfKernel>(out, x, columns, count, d_, gamma_, coef0_, degree_);
        else if (kernel_type_ == kPolyKernel)
            kernel_values<kPolyKernel>(out, x, columns, count, d_, gamma_, coef0_, degree_);
        else std::fill(out, out + count, 0.0);
    }

    // Row i; it stays valid while fewer than the cache's capacity of other rows
    // are asked for, so the two rows of a pair step stand side by side.
    const double* row(std::size_t i) {
        std::uint32_t slot = slot_of_[i];
        if (slot != kNoSlot) {
            if (slot != newest_) {
                unlink(slot);
                push_newest(slot);
            }
            return rows_.data() + slot * n_;
        }
        if (used_ < capacity_) {
            slot = static_cast<std::uint32_t>(used_++);
        } else {
            slot = oldest_;
            slot_of_[row_of_[slot]] = kNoSlot;
            unlink(slot);
        }
        row_of_[slot] = i;
        slot_of_[i] = slot;
        push_newest(slot);
        double* out = rows_.data() + slot * n_;
        compute(out, i);
        return out;
    }

private:
    static constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

    // Entries [from, to) of row i.
    void fill(double* out, std::size_t i, std::size_t from, std::size_t to) const {
        if (kernel_type_ == kRbfKernel)
            fill_kernel_row<kRbfKernel>(out, X_, columns_.data(), i, from, to, n_, d_, gamma_, coef0_, degree_);
        else if (kernel_type_ == kPolyKernel)
            fill_kernel_row<kPolyKernel>(out, X_, columns_.data(), i, from, to, n_, d_, gamma_, coef0_, degree_);
        else std::fill(out + from, out + to, 0.0);
    }

    // Row i, spread over the pool when it is long.
    void compute(double* out, std::size_t i) const {
        if (n_ * std::max<std::size_t>(std::size_t(d_), 1) < kParallelRowWork) return fill(out, i, 0, n_);
        const std::size_t chunks = (n_ + kColumnChunk - 1) / kColumnChunk;
        parallel_for(0, chunks, [&](std::size_t lo, std::size_t hi) {
            fill(out, i, lo * kColumnChunk, std::min(n_, hi * kColumnChunk));
        });
    }

    // Every row at once on the pool, for a cache that holds them all: the upper
    // triangle evaluated in blocks of rows, each block's values then mirrored
    // below the diagonal, a cache line of each lower row at a time.
    void compute_all() {
        constexpr std::size_t block_rows = 8;
        double* K = rows_.data();
        const std::size_t blocks = (n_ + block_rows - 1) / block_rows;
        parallel_for(0, blocks, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t block = lo; block < hi; ++block) {
                const std::size_t first = block * block_rows, end = std::min(n_, first + block_rows);
                for (std::size_t i = first; i < end; ++i) fill(K + i * n_, i, i, n_);
                for (std::size_t k = first + 1; k < n_; ++k) {
                    double* lower = K + k * n_;
                    for (std::size_t i = first; i < std::min(end, k); ++i) lower[i] = K[i * n_ + k];
                }
            }
        });
        for (std::size_t i = 0; i < n_; ++i) {
            slot_of_[i] = static_cast<std::uint32_t>(i);
            row_of_[i] = i;
            push_newest(static_cast<std::uint32_t>(i));
        }
        used_ = n_;
    }

    // The slots form a list from the newest row to the oldest.
    void unlink(std::uint32_t slot) {
        const std::uint32_t newer = newer_[slot], older = older_[slot];
        if (newer != kNoSlot) older_[newer] = older;
        else newest_ = older;
        if (older != kNoSlot) newer_[older] = newer;
        else oldest_ = newer;
    }
    void push_newest(std::uint32_t slot) {
        newer_[slot] = kNoSlot;
        older_[slot] = newest_;
        if (newest_ != kNoSlot) newer_[newest_] = slot;
        else oldest_ = slot;
        newest_ = slot;
    }

    const double* X_;
    std::size_t n_;
    std::int32_t d_;
    std::int32_t kernel_type_;
    std::int32_t degree_;
    double gamma_;
    double coef0_;
    std::vector<double> columns_;  // X transposed: feature f of every row in one run
    std::vector<double> diagonal_;
    std::size_t capacity_;
    HugeBuffer rows_;                     // capacity_ slots of n values
    std::vector<std::uint32_t> slot_of_;  // per row its slot, or kNoSlot
    std::vector<std::size_t> row_of_;     // per slot its row
    std::vector<std::uint32_t> newer_, older_;
    std::size_t used_ = 0;
    std::uint32_t newest_ = kNoSlot, oldest_ = kNoSlot;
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
        std::vector<Deferred> steps(deferred_);
        for (Deferred& step : steps) {
            step.i = std::uint32_t(used[step.i]);
            step.j = std::uint32_t(used[step.j]);
        }
        parallel_for(0, std::size_t(n_), [&](std::size_t lo, std::size_t hi) {
            std::vector<double> kernel(width);
            for (std::size_t k = lo; k < hi; ++k) {
                if (place_[k] >= 0) continue;
                K_.values(K_.example(k), columns.data(), width, kernel.data());
                double e = errors_[k];
                for (const Deferred& step : steps) e += step.ci * kernel[step.i] + step.cj * kernel[step.j] + step.db;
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

std::size_t svm_train_bytes(std::size_t n, std::size_t d) {
    // The cache's slots with their list links; the transposed rows; per row the
    // diagonal, multiplier, error, decision value, a slot index and a non-bound place.
    const std::size_t parts[] = {bytes_for<double>(cached_rows(std::max<std::size_t>(n, 1), kSvmCacheBytes), n),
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
                                probability, kSvmCacheBytes);
}

SvmModel* svm_train_with_cache(const double* X, const double* y, std::int32_t n, std::int32_t feature_count,
                               std::int32_t kernel_type, std::int32_t degree, double C, double gamma, double coef0,
                               double eps, std::int32_t max_iter, std::int32_t probability,
                               std::size_t cache_bytes) noexcept {
    if (n < 1 || feature_count < 0) return nullptr;
    try {
        const auto rows = static_cast<std::size_t>(n);
        std::optional<KernelRows> K(std::in_place, X, rows, feature_count, kernel_type, degree, gamma, coef0,
                                    cache_bytes);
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
