#include "core/ensemble/hist_binning.hpp"

#include <algorithm>
#include <limits>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/fault.hpp"
#include "core/base/parallel.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmoran {
namespace {

constexpr std::size_t kRowBlock = 4096;

std::size_t block_count(std::size_t rows) { return (rows + kRowBlock - 1) / kRowBlock; }

// Running bounds: only a strictly smaller (larger) value replaces, so of 0.0
// and -0.0 the first met stays, and NaN never enters.
void widen(std::vector<double>& mins, std::vector<double>& maxs, std::size_t j, double lo, double hi) {
    if (lo < mins[j]) mins[j] = lo;
    if (hi > maxs[j]) maxs[j] = hi;
}

}  // namespace

void column_bounds(MatrixView<double> X, std::vector<double>& mins, std::vector<double>& maxs) {
    constexpr double top = std::numeric_limits<double>::max();
    const std::size_t d = X.cols;
    // Each block of rows finds its own bounds; merging them in block order keeps
    // the value a single pass over the rows would.
    const std::size_t blocks = block_count(X.rows);
    std::vector<double> block_min(blocks * d, top), block_max(blocks * d, -top);
    parallel_for_each(0, blocks, [&](std::size_t b) {
        double* lo = block_min.data() + b * d;
        double* hi = block_max.data() + b * d;
        for (std::size_t r = b * kRowBlock, end = std::min(X.rows, r + kRowBlock); r < end; ++r) {
            for (std::size_t j = 0; j < d; ++j) {
                const double x = X(r, j);
                if (x < lo[j]) lo[j] = x;
                if (x > hi[j]) hi[j] = x;
            }
        }
    });
    mins.assign(d, top);
    maxs.assign(d, -top);
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t j = 0; j < d; ++j) widen(mins, maxs, j, block_min[b * d + j], block_max[b * d + j]);
}

namespace {

// Every column's bin_scale.
std::vector<double> bin_scales(std::size_t d, const std::vector<double>& mins, const std::vector<double>& maxs,
                               std::uint64_t bins) {
    std::vector<double> scale(d);
    for (std::size_t j = 0; j < d; ++j) scale[j] = bin_scale(mins[j], maxs[j], bins);
    return scale;
}

}  // namespace

BinCodes bin_codes(MatrixView<double> X, const std::vector<double>& mins, const std::vector<double>& maxs,
                   std::uint64_t bins) {
    if (X.cols > maxs.size() || X.cols > mins.size()) fault(kFewerBounds);
    const std::vector<double> scale = bin_scales(X.cols, mins, maxs, bins);
    return BinCodes::of_values(X.rows, X.cols, bins, [&](std::size_t r, std::size_t j) {
        return bin_number(X(r, j), mins[j], maxs[j], scale[j], bins);
    });
}

namespace {

#if defined(__x86_64__)
// The bin numbers of rows [lo, hi) of a C-order X, eight columns at a time by
// bin_number's rule: the same difference and product, and truncation toward
// zero in place of the integer conversion, which gives the same whole number
// below 2^64; above it, or at bins or more, the cap. Exact while bins - 1 is a
// double exactly (bins <= 2^53).
VELMORAN_TARGET_AVX512 void bin_rows_avx512(MatrixView<double> X, std::size_t lo, std::size_t hi, const double* mins,
                                            const double* maxs, const double* scale, std::uint64_t bins,
                                            double* cells) {
    const std::size_t d = X.cols;
    const __m512d top = _mm512_set1_pd(static_cast<double>(bins - 1));
    const __m512d zero = _mm512_setzero_pd();
    for (std::size_t r = lo; r < hi; ++r) {
        const double* x_row = &X(r, 0);
        double* row = cells + r * d;
        for (std::size_t j = 0; j < d; j += 8) {
            const __mmask8 in = d - j >= 8 ? 0xff : static_cast<__mmask8>((1u << (d - j)) - 1);
            const __m512d x = _mm512_maskz_loadu_pd(in, x_row + j);
            const __m512d low = _mm512_maskz_loadu_pd(in, mins + j);
            const __m512d high = _mm512_maskz_loadu_pd(in, maxs + j);
            const __m512d p = _mm512_mul_pd(_mm512_sub_pd(x, low), _mm512_maskz_loadu_pd(in, scale + j));
            // Not above 0 (or NaN) gives bin 0; past the last bin (or infinite), the last.
            const __m512d whole = _mm512_roundscale_pd(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            __m512d bin = _mm512_min_pd(_mm512_maskz_mov_pd(_mm512_cmp_pd_mask(p, zero, _CMP_GT_OQ), whole), top);
            bin = _mm512_mask_mov_pd(bin, _mm512_cmp_pd_mask(x, high, _CMP_GE_OQ), top);
            bin = _mm512_mask_mov_pd(bin, _mm512_cmp_pd_mask(x, low, _CMP_LE_OQ), zero);
            _mm512_mask_storeu_pd(row + j, in, bin);
        }
    }
}
#endif

// Whether bin_rows_avx512 takes X's rows.
bool binned_in_vectors(MatrixView<double> X, std::uint64_t bins) {
#if defined(__x86_64__)
    return cpu_has_avx512f() && X.col_stride == 1 && bins >= 1 && bins <= (std::uint64_t{1} << 53);
#else
    (void)X, (void)bins;
    return false;
#endif
}

}  // namespace

Array2<double> bin_matrix(MatrixView<double> X, const std::vector<double>& mins, const std::vector<double>& maxs,
                          std::uint64_t bins) {
    if (X.cols > maxs.size() || X.cols > mins.size()) fault(kFewerBounds);
    Array2<double> out({X.rows, X.cols}, 0.0);
    const std::size_t d = X.cols;
    const std::vector<double> scale = bin_scales(d, mins, maxs, bins);
    double* cells = out.data.data();
    [[maybe_unused]] const bool in_vectors = binned_in_vectors(X, bins);
    parallel_for_each(0, block_count(X.rows), [&](std::size_t b) {
        const std::size_t lo = b * kRowBlock, hi = std::min(X.rows, lo + kRowBlock);
#if defined(__x86_64__)
        if (in_vectors) return bin_rows_avx512(X, lo, hi, mins.data(), maxs.data(), scale.data(), bins, cells);
#endif
        for (std::size_t r = lo; r < hi; ++r) {
            double* row = cells + r * d;
            for (std::size_t j = 0; j < d; ++j) row[j] = bin_number(X(r, j), mins[j], maxs[j], scale[j], bins);
        }
    });
    return out;
}

}  // namespace velmoran
