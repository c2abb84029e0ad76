#include "core/decomposition/dense.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/block_reduce.hpp"
#include "core/base/cpu_dispatch.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {

using dense::Threads;

namespace {

template <class F>
void over_range(Threads threads, std::size_t n, F&& body) {
    if (threads == Threads::pool) parallel_for(0, n, body);
    else body(std::size_t{0}, n);
}

template <class F>
void each_index(Threads threads, std::size_t n, F&& f) {
    if (threads == Threads::pool) parallel_for_each(0, n, f);
    else
        for (std::size_t i = 0; i < n; ++i) f(i);
}

// Widths above this form their Gram matrix by blocks of output rows over a
// centred copy: the chunks' partial matrices would take too much memory.
constexpr std::size_t kWideGram = 512;
constexpr std::size_t kWideGramRows = 64;

Array2<double> wide_gram(MatrixView<double> X, const Array1<double>& mean, Threads threads) {
    const std::size_t p = X.cols;
    const Array2<double> centred = center(X, mean, threads);
    const auto Xc = dense::map(centred);
    Array2<double> G({p, p});
    auto out = dense::map(G);
    each_index(threads, (p + kWideGramRows - 1) / kWideGramRows, [&](std::size_t block) {
        const Eigen::Index first = Eigen::Index(block * kWideGramRows);
        const Eigen::Index count = std::min(Eigen::Index(kWideGramRows), Eigen::Index(p) - first);
        out.middleRows(first, count).noalias() = Xc.middleCols(first, count).transpose() * Xc;
    });
    return G;
}

// Rows of centred X per tile: a tile of up to 512 columns stays in the core's own cache.
constexpr std::size_t kGramTileRows = 256;

// The tile's Gram matrix is formed in panels of `rows_per_panel` rows by strips
// of sixteen columns, each entry in its own lane of the vector unit's own width,
// with as many rows as its registers hold: eight rows of eight-lane vectors where
// it has 32 registers, two rows of four lanes or one of two where it has 16.
// Where the triangle ends within eight columns of a strip, the strip is eight
// columns wide, and the last panel holds only the rows left, so little of the
// work falls outside the triangle.
constexpr std::size_t kGramStrip = 16;
constexpr std::size_t kGramHalfStrip = 8;

// Memory to bring into cache while the kernel computes: the rows of X that the
// next tile copies, one cache line every other row of a strip, so the copy finds
// them near instead of waiting on main memory.
struct Prefetch {
    const char* next = nullptr;
    const char* end = nullptr;
};

// *at, read apart from every other read of it: an eight-lane product by a value
// read this way takes it as a broadcast memory operand, where a value shared by
// several products needs a broadcast instruction of its own, which takes a slot
// on the ports that multiply and add. (Narrower units broadcast from memory on a
// load port; there one shared read saves loads.) The empty asm keeps the
// compiler from merging the reads.
VELMORAN_KERNEL_BODY double read_apart(const double* at) {
    asm volatile("" : "+r"(at));
    return *at;
}

// sum[i][j] += Σ_k z[k][i]·z[k][j] for i in [i0, i0 + R) and j in [j0, j0 + 8·S)
// with j <= i, the products summed over the tile's rows in order from +0.0 before
// they meet the sum. z holds `rows` rows of p values at `stride` (a multiple of
// kGramStrip, zeros past p).
template <class V, std::size_t R, std::size_t S>
VELMORAN_KERNEL_BODY void strip_gram(const double* z, std::size_t rows, std::size_t p, std::size_t stride,
                                     std::size_t i0, std::size_t j0, double* sum, Prefetch& ahead) {
    constexpr std::size_t W = sizeof(V) / sizeof(double), N = S * kGramHalfStrip / W;
    V acc[R][N] = {};
    for (std::size_t k = 0; k < rows; ++k) {
        if (k % 2 == 0 && ahead.next < ahead.end) {
            __builtin_prefetch(ahead.next, 0, 2);
            ahead.next += 64;
        }
        const double* row = z + k * stride;
        // Unrolled outright, so that the sums and vectors stay in registers.
        V v[N];
#pragma GCC unroll 16
        for (std::size_t s = 0; s < N; ++s) std::memcpy(&v[s], row + j0 + s * W, sizeof v[s]);
#pragma GCC unroll 16
        for (std::size_t r = 0; r < R; ++r)
#pragma GCC unroll 16
            for (std::size_t s = 0; s < N; ++s) acc[r][s] += (W == 8 ? read_apart(row + i0 + r) : row[i0 + r]) * v[s];
    }
    for (std::size_t r = 0; r < R; ++r) {
        const std::size_t i = i0 + r;
        double sums[S * kGramHalfStrip];
        std::memcpy(sums, &acc[r][0], sizeof acc[r]);
        for (std::size_t j = j0; j < std::min(i + 1, j0 + S * kGramHalfStrip); ++j) sum[i * p + j] += sums[j - j0];
    }
}

// Rows [i0, i0 + R) against columns [0, i0 + R).
template <class V, std::size_t R>
VELMORAN_KERNEL_BODY void panel_gram(const double* z, std::size_t rows, std::size_t p, std::size_t stride,
                                     std::size_t i0, double* sum, Prefetch& ahead) {
    const std::size_t i_end = i0 + R;
    std::size_t j0 = 0;
    for (; j0 + kGramHalfStrip < i_end; j0 += kGramStrip) strip_gram<V, R, 2>(z, rows, p, stride, i0, j0, sum, ahead);
    if (j0 < i_end) strip_gram<V, R, 1>(z, rows, p, stride, i0, j0, sum, ahead);
}

// The last panel: the `left` rows from i0, for some R >= left.
template <class V, std::size_t R>
VELMORAN_KERNEL_BODY void last_panel_gram(const double* z, std::size_t rows, std::size_t p, std::size_t stride,
                                          std::size_t i0, std::size_t left, double* sum, Prefetch& ahead) {
    if constexpr (R > 0) {
        if (left == R) return panel_gram<V, R>(z, rows, p, stride, i0, sum, ahead);
        last_panel_gram<V, R - 1>(z, rows, p, stride, i0, left, sum, ahead);
    }
}

// sum[i][j] += Σ_k z[k][i]·z[k][j] for j <= i (see strip_gram).
template <class V, std::size_t rows_per_panel>
VELMORAN_KERNEL_BODY void tile_gram_body(const double* z, std::size_t rows, std::size_t p, std::size_t stride,
                                         double* sum, Prefetch ahead) {
    static_assert(kGramStrip % rows_per_panel == 0);
    std::size_t i0 = 0;
    for (; i0 + rows_per_panel <= p; i0 += rows_per_panel)
        panel_gram<V, rows_per_panel>(z, rows, p, stride, i0, sum, ahead);
    last_panel_gram<V, rows_per_panel - 1>(z, rows, p, stride, i0, p - i0, sum, ahead);
}

// Rows [first, first + rows) of X less the mean, at `stride` values per row in z.
VELMORAN_KERNEL_BODY void centre_rows(MatrixView<double> X, std::size_t first, std::size_t rows, const double* mean,
                                      double* z, std::size_t stride) {
    const std::size_t p = X.cols;
    for (std::size_t i = 0; i < rows; ++i) {
        double* out = z + i * stride;
        if (X.col_stride == 1) {
            const double* row = &X(first + i, 0);
            for (std::size_t j = 0; j < p; ++j) out[j] = row[j] - mean[j];
        } else {
            for (std::size_t j = 0; j < p; ++j) out[j] = X(first + i, j) - mean[j];
        }
    }
}

// One tile: its rows of X centred into z, then their products added to sum.
template <class V, std::size_t rows_per_panel>
VELMORAN_KERNEL_BODY void tile_body(MatrixView<double> X, std::size_t first, std::size_t rows, const double* mean,
                                    double* z, std::size_t stride, double* sum, Prefetch ahead) {
    centre_rows(X, first, rows, mean, z, stride);
    tile_gram_body<V, rows_per_panel>(z, rows, X.cols, stride, sum, ahead);
}

VELMORAN_TARGET_AVX512 void tile_avx512(MatrixView<double> X, std::size_t first, std::size_t rows, const double* mean,
                                        double* z, std::size_t stride, double* sum, Prefetch ahead) {
    tile_body<lanes::Vec<8>::Lanes, 8>(X, first, rows, mean, z, stride, sum, ahead);
}

VELMORAN_TARGET_AVX2 void tile_avx2(MatrixView<double> X, std::size_t first, std::size_t rows, const double* mean,
                                    double* z, std::size_t stride, double* sum, Prefetch ahead) {
    tile_body<lanes::Vec<4>::Lanes, 2>(X, first, rows, mean, z, stride, sum, ahead);
}

void tile_baseline(MatrixView<double> X, std::size_t first, std::size_t rows, const double* mean, double* z,
                   std::size_t stride, double* sum, Prefetch ahead) {
    tile_body<lanes::Vec<2>::Lanes, 1>(X, first, rows, mean, z, stride, sum, ahead);
}

void add_tile(MatrixView<double> X, std::size_t first, std::size_t rows, const double* mean, double* z,
              std::size_t stride, double* sum, Prefetch ahead) {
    if (cpu_has_avx512f()) return tile_avx512(X, first, rows, mean, z, stride, sum, ahead);
    if (cpu_has_avx2()) return tile_avx2(X, first, rows, mean, z, stride, sum, ahead);
    tile_baseline(X, first, rows, mean, z, stride, sum, ahead);
}

}  // namespace

Array1<double> compute_mean(MatrixView<double> X, Threads threads) {
    std::vector<double> sums(X.cols, 0.0);
    // Tasks take runs of blocks of eight columns (a cache line of a row); every
    // column is summed in row order, by rows across the run where rows are runs
    // of memory, else down each column.
    constexpr std::size_t width = 8;
    const bool by_rows = std::abs(X.col_stride) <= std::abs(X.row_stride);
    over_range(threads, (X.cols + width - 1) / width, [&](std::size_t first, std::size_t last) {
        const std::size_t lo = first * width, hi = std::min(X.cols, last * width);
        double* out = sums.data() + lo;
        if (by_rows && X.col_stride == 1) {
            for (std::size_t i = 0; i < X.rows; ++i) {
                const double* row = &X(i, lo);
                for (std::size_t j = 0; j < hi - lo; ++j) out[j] += row[j];
            }
        } else if (by_rows) {
            for (std::size_t i = 0; i < X.rows; ++i)
                for (std::size_t j = lo; j < hi; ++j) sums[j] += X(i, j);
        } else {
            for (std::size_t j = lo; j < hi; ++j) {
                double s = 0.0;
                for (std::size_t i = 0; i < X.rows; ++i) s += X(i, j);
                sums[j] = s;
            }
        }
    });
    for (double& s : sums) s /= double(X.rows);
    return make_vector(std::move(sums));
}

Array2<double> center(MatrixView<double> X, const Array1<double>& mean, Threads threads) {
    Array2<double> out({X.rows, X.cols});
    const std::size_t p = X.cols;
    over_range(threads, X.rows, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t j = 0; j < p; ++j) out.data[i * p + j] = X(i, j) - mean.data[j];
    });
    return out;
}

Array2<double> centred_gram(MatrixView<double> X, const Array1<double>& mean, Threads threads) {
    const std::size_t n = X.rows, p = X.cols;
    if (p > kWideGram) return wide_gram(X, mean, threads);
    // On the pool: at most 64 blocks of at least 2048 rows, and at most 32 MiB of partial matrices.
    const std::size_t by_memory = std::max<std::size_t>(1, (std::size_t{1} << 22) / std::max<std::size_t>(1, p * p));
    const std::size_t blocks =
        threads == Threads::calling
            ? 1
            : std::clamp<std::size_t>((n + 2047) / 2048, 1, std::min<std::size_t>(64, by_memory));
    const std::size_t block_rows = std::max<std::size_t>(1, (n + blocks - 1) / blocks);
    const std::size_t stride = (p + kGramStrip - 1) / kGramStrip * kGramStrip;
    // Rows whose values lie in one run of memory, row after row, are fetched ahead.
    auto next_rows = [&](std::size_t lo, std::size_t hi) {
        if (lo >= hi || X.col_stride != 1 || X.row_stride < std::ptrdiff_t(p)) return Prefetch{};
        return Prefetch{reinterpret_cast<const char*>(&X(lo, 0)), reinterpret_cast<const char*>(&X(hi - 1, 0) + p)};
    };
    auto block_gram = [&](std::size_t lo, std::size_t hi) {
        std::vector<double> sum(p * p, 0.0);
        std::vector<double> tile(std::min(kGramTileRows, hi - lo) * stride, 0.0);
        for (std::size_t at = lo; at < hi; at += kGramTileRows) {
            const std::size_t end = std::min(hi, at + kGramTileRows);
            add_tile(X, at, end - at, mean.data.data(), tile.data(), stride, sum.data(),
                     next_rows(end, std::min(hi, end + kGramTileRows)));
        }
        return sum;
    };
    auto add = [](std::vector<double>& total, const std::vector<double>& partial) {
        for (std::size_t i = 0; i < total.size(); ++i) total[i] += partial[i];
    };
    std::vector<double> gram = reduce_blocks(n, block_rows, std::vector<double>(p * p, 0.0), block_gram, add);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = i + 1; j < p; ++j) gram[i * p + j] = gram[j * p + i];
    return Array2<double>({p, p}, std::move(gram));
}

}  // namespace velmoran
