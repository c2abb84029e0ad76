#include "core/svm/kernel_rows.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/fault.hpp"
#include "core/base/parallel.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran::svm_detail {
namespace {

// Where the values of many rows lie, feature by feature: the rows form panels of
// `width` rows, each panel `panel_values` values long, which hold feature f of
// their rows side by side at f * width. One panel of all the rows is the plain
// transposed matrix; panels a few vectors wide let a row's sums read memory in
// order, which the processor fetches ahead.
struct ColumnLayout {
    std::size_t width;
    std::size_t panel_values;

    const double* first(const double* columns, std::size_t k) const {
        return columns + k / width * panel_values + k % width;
    }
};

// The kernel's inner sums between row u and the B·W rows k in [from, from + B·W),
// which lie in one panel of `columns`, in B vectors of W lanes, each lane summing
// over the features in ascending order from +0.0, as kernel_value sums them.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY void block_kernel_sums(double* out, const double* u, const double* columns, std::size_t from,
                                            ColumnLayout layout, std::int32_t d) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    V sums[B] = {};
    const double* first = layout.first(columns, from);
    for (std::int32_t f = 0; f < d; ++f) {
        const double uf = u[f];
        const double* column = first + std::size_t(f) * layout.width;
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
// less than W columns before `to`. `from` is a multiple of the panel width, or
// every column lies in one panel, and the panel width is a multiple of B·W.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY std::size_t kernel_sums(double* out, const double* u, const double* columns, std::size_t from,
                                             std::size_t to, ColumnLayout layout, std::int32_t d) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    std::size_t k = from;
    for (; to - k >= B * W; k += B * W) block_kernel_sums<Type, V, B>(out, u, columns, k, layout, d);
    if constexpr (B == 1) return k;
    else return kernel_sums<Type, V, B / 2>(out, u, columns, k, to, layout, d);
}

// Entries [from, to) of row i of the kernel matrix, with the same values as
// kernel_value. Sums of neighbouring entries run side by side in vector lanes
// instead of one long chain each.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY void fill_kernel_row_body(double* out, const double* X, const double* columns, std::size_t i,
                                               std::size_t from, std::size_t to, std::int32_t d, double gamma,
                                               double coef0, std::int32_t degree) {
    const double* u = X + i * std::size_t(d);
    const auto scalar = [&](std::size_t k) {
        out[k] = kernel_value(Type, degree, gamma, coef0, u, X + k * std::size_t(d), d);
    };
    // The vectors start at a panel's first column.
    const std::size_t start = std::min(to, (from + kPanelWidth - 1) / kPanelWidth * kPanelWidth);
    for (std::size_t k = from; k < start; ++k) scalar(k);
    const ColumnLayout panels{kPanelWidth, kPanelWidth * std::size_t(d)};
    const std::size_t end = kernel_sums<Type, V, B>(out, u, columns, start, to, panels, d);
    if constexpr (Type == kRbfKernel) {
        for (std::size_t k = start; k < end; ++k) out[k] = std::exp(-gamma * out[k]);
    } else {
        const double exponent = static_cast<double>(degree);
        for (std::size_t k = start; k < end; ++k) out[k] = std::pow(gamma * out[k] + coef0, exponent);
    }
    for (std::size_t k = end; k < to; ++k) scalar(k);
}

// Each unit's vectors, in blocks that its registers hold with their operands:
// eight of eight lanes where it has 32 registers (AVX-512), four of four or of
// two lanes where it has 16 (AVX2, baseline x86-64).
template <std::int32_t Type>
VELMORAN_TARGET_AVX512 void fill_kernel_row_avx512(double* out, const double* X, const double* columns, std::size_t i,
                                                   std::size_t from, std::size_t to, std::int32_t d, double gamma,
                                                   double coef0, std::int32_t degree) {
    fill_kernel_row_body<Type, lanes::Vec<8>::Lanes, 8>(out, X, columns, i, from, to, d, gamma, coef0, degree);
}

template <std::int32_t Type>
VELMORAN_TARGET_AVX2 void fill_kernel_row_avx2(double* out, const double* X, const double* columns, std::size_t i,
                                               std::size_t from, std::size_t to, std::int32_t d, double gamma,
                                               double coef0, std::int32_t degree) {
    fill_kernel_row_body<Type, lanes::Vec<4>::Lanes, 4>(out, X, columns, i, from, to, d, gamma, coef0, degree);
}

template <std::int32_t Type>
void fill_kernel_row_baseline(double* out, const double* X, const double* columns, std::size_t i, std::size_t from,
                              std::size_t to, std::int32_t d, double gamma, double coef0, std::int32_t degree) {
    fill_kernel_row_body<Type, lanes::Vec<2>::Lanes, 4>(out, X, columns, i, from, to, d, gamma, coef0, degree);
}

template <std::int32_t Type>
void fill_kernel_row(double* out, const double* X, const double* columns, std::size_t i, std::size_t from,
                     std::size_t to, std::int32_t d, double gamma, double coef0, std::int32_t degree) {
    if (cpu_has_avx512f()) return fill_kernel_row_avx512<Type>(out, X, columns, i, from, to, d, gamma, coef0, degree);
    if (cpu_has_avx2()) return fill_kernel_row_avx2<Type>(out, X, columns, i, from, to, d, gamma, coef0, degree);
    fill_kernel_row_baseline<Type>(out, X, columns, i, from, to, d, gamma, coef0, degree);
}

// Kernel values of row x against `count` vectors stored feature-major (count a
// multiple of 8, so of every unit's width), each lane summing over the features
// in ascending order as kernel_value does. The rows' difference is taken the
// other way round, which squaring makes exact, and products commute exactly.
template <std::int32_t Type, class V, std::size_t B>
VELMORAN_KERNEL_BODY void kernel_values_body(double* out, const double* x, const double* columns, std::size_t count,
                                             std::int32_t d, double gamma, double coef0, std::int32_t degree) {
    kernel_sums<Type, V, B>(out, x, columns, 0, count, ColumnLayout{count, 0}, d);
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

// Columns of a kernel row computed by one task of the pool, and the least work
// (columns times features) a row must hold before it is spread over the pool.
constexpr std::size_t kColumnChunk = 1024;
constexpr std::size_t kParallelRowWork = std::size_t(1) << 16;

}  // namespace

void kernel_values(std::int32_t kernel_type, std::int32_t degree, double gamma, double coef0, const double* x,
                   const double* columns, std::size_t count, std::int32_t d, double* out) {
    if (kernel_type == kRbfKernel) kernel_values<kRbfKernel>(out, x, columns, count, d, gamma, coef0, degree);
    else if (kernel_type == kPolyKernel) kernel_values<kPolyKernel>(out, x, columns, count, d, gamma, coef0, degree);
    else std::fill(out, out + count, 0.0);
}

HugeBuffer::HugeBuffer(std::size_t count) {
    constexpr std::size_t huge_page = std::size_t(2) << 20;
    const std::size_t bytes = count * sizeof(double);
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    data_ = static_cast<double*>(std::aligned_alloc(huge_page, rounded));
    if (data_ == nullptr) throw std::bad_alloc();
    ::madvise(data_, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
}

HugeBuffer::~HugeBuffer() { std::free(data_); }

std::size_t cached_rows(std::size_t n, std::size_t bytes) {
    return std::min(n, std::max<std::size_t>(2, bytes / (n * sizeof(double))));
}

KernelRows::KernelRows(const double* X, std::size_t n, std::int32_t d, std::int32_t kernel_type, std::int32_t degree,
                       double gamma, double coef0, std::size_t cache_bytes, std::size_t limit_bytes)
    : X_(X),
      n_(n),
      d_(d),
      kernel_type_(kernel_type),
      degree_(degree),
      gamma_(gamma),
      coef0_(coef0),
      columns_((n + kPanelWidth - 1) / kPanelWidth * kPanelWidth * std::size_t(d)),
      diagonal_(n),
      capacity_(cached_rows(n, cache_bytes)),
      limit_(std::max(capacity_, cached_rows(n, limit_bytes))),
      rows_(limit_ * n),
      slot_of_(n, kNoSlot),
      row_of_(limit_),
      newer_(limit_),
      older_(limit_) {
    const auto width = std::size_t(d);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t f = 0; f < width; ++f)
            columns_[k / kPanelWidth * kPanelWidth * width + f * kPanelWidth + k % kPanelWidth] = X[k * width + f];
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

double* KernelRows::lend(std::size_t count) {
    if (count > capacity_ * n_) fault("kernel row cache lent beyond its size");
    std::fill(slot_of_.begin(), slot_of_.end(), kNoSlot);
    used_ = 0;
    newest_ = oldest_ = kNoSlot;
    return rows_.data();
}

const double* KernelRows::row(std::size_t i) {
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

void KernelRows::fill(double* out, std::size_t i, std::size_t from, std::size_t to) const {
    if (kernel_type_ == kRbfKernel)
        fill_kernel_row<kRbfKernel>(out, X_, columns_.data(), i, from, to, d_, gamma_, coef0_, degree_);
    else if (kernel_type_ == kPolyKernel)
        fill_kernel_row<kPolyKernel>(out, X_, columns_.data(), i, from, to, d_, gamma_, coef0_, degree_);
    else std::fill(out + from, out + to, 0.0);
}

void KernelRows::compute(double* out, std::size_t i) const {
    if (n_ * std::max<std::size_t>(std::size_t(d_), 1) < kParallelRowWork) return fill(out, i, 0, n_);
    const std::size_t chunks = (n_ + kColumnChunk - 1) / kColumnChunk;
    parallel_for(0, chunks, [&](std::size_t lo, std::size_t hi) {
        fill(out, i, lo * kColumnChunk, std::min(n_, hi * kColumnChunk));
    });
}

void KernelRows::compute_all() {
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

void KernelRows::unlink(std::uint32_t slot) {
    const std::uint32_t newer = newer_[slot], older = older_[slot];
    if (newer != kNoSlot) older_[newer] = older;
    else newest_ = older;
    if (older != kNoSlot) newer_[older] = newer;
    else oldest_ = newer;
}

void KernelRows::push_newest(std::uint32_t slot) {
    newer_[slot] = kNoSlot;
    older_[slot] = newest_;
    if (newest_ != kNoSlot) newer_[newest_] = slot;
    else oldest_ = slot;
    newest_ = slot;
}

}  // namespace velmoran::svm_detail
