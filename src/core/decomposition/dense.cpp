#include "core/decomposition/dense.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/block_reduce.hpp"
#include "core/base/cpu_dispatch.hpp"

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

// The tile's Gram matrix is formed in panels of `rows_per_panel` rows by two
// strips of eight columns, each entry in its own vector lane: eight rows where
// the vector unit has 32 registers, four where it has 16.
constexpr std::size_t kGramStrip = 16;
using Lanes = double __attribute__((vector_size(8 * sizeof(double))));

// sum[i][j] += Σ_k z[k][i]·z[k][j] for j <= i, the products summed over the tile's
// rows in order from +0.0 before they meet the sum. z holds `rows` rows of p values
// at `stride` (a multiple of kGramStrip, zeros past p).
template <std::size_t rows_per_panel>
VELMORAN_KERNEL_BODY void tile_gram_body(const double* z, std::size_t rows, std::size_t p, std::size_t stride,
                                         double* sum) {
    static_assert(kGramStrip % rows_per_panel == 0);
    for (std::size_t i0 = 0; i0 < p; i0 += rows_per_panel) {
        const std::size_t i_end = std::min(p, i0 + rows_per_panel);
        for (std::size_t j0 = 0; j0 < i_end; j0 += kGramStrip) {
            Lanes acc[rows_per_panel][2] = {};
            for (std::size_t k = 0; k < rows; ++k) {
                const double* row = z + k * stride;
                Lanes v0, v1;
                std::memcpy(&v0, row + j0, sizeof v0);
                std::memcpy(&v1, row + j0 + 8, sizeof v1);
                for (std::size_t r = 0; r < rows_per_panel; ++r) {
                    const double x = row[i0 + r];  // zero padding past p, never written out
                    const Lanes b = {x, x, x, x, x, x, x, x};
                    acc[r][0] += b * v0;
                    acc[r][1] += b * v1;
                }
            }
            for (std::size_t i = i0; i < i_end; ++i) {
                double lanes[kGramStrip];
                std::memcpy(lanes, &acc[i - i0][0], sizeof acc[0][0]);
                std::memcpy(lanes + 8, &acc[i - i0][1], sizeof acc[0][1]);
                for (std::size_t j = j0; j < std::min(i + 1, j0 + kGramStrip); ++j) sum[i * p + j] += lanes[j - j0];
            }
        }
    }
}

VELMORAN_TARGET_AVX512 void tile_gram_avx512(const double* z, std::size_t rows, std::size_t p, std::size_t stride,
                                             double* sum) {
    tile_gram_body<8>(z, rows, p, stride, sum);
}

VELMORAN_TARGET_AVX2 void tile_gram_avx2(const double* z, std::size_t rows, std::size_t p, std::size_t stride,
                                         double* sum) {
    tile_gram_body<4>(z, rows, p, stride, sum);
}

void tile_gram_baseline(const double* z, std::size_t rows, std::size_t p, std::size_t stride, double* sum) {
    tile_gram_body<4>(z, rows, p, stride, sum);
}

void add_tile_gram(const double* z, std::size_t rows, std::size_t p, std::size_t stride, double* sum) {
    if (cpu_has_avx512f()) return tile_gram_avx512(z, rows, p, stride, sum);
    if (cpu_has_avx2()) return tile_gram_avx2(z, rows, p, stride, sum);
    tile_gram_baseline(z, rows, p, stride, sum);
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
    auto block_gram = [&](std::size_t lo, std::size_t hi) {
        std::vector<double> sum(p * p, 0.0);
        std::vector<double> tile(std::min(kGramTileRows, hi - lo) * stride, 0.0);
        for (std::size_t at = lo; at < hi; at += kGramTileRows) {
            const std::size_t end = std::min(hi, at + kGramTileRows);
            for (std::size_t i = at; i < end; ++i) {
                double* out = tile.data() + (i - at) * stride;
                if (X.col_stride == 1) {
                    const double* row = &X(i, 0);
                    for (std::size_t j = 0; j < p; ++j) out[j] = row[j] - mean.data[j];
                } else {
                    for (std::size_t j = 0; j < p; ++j) out[j] = X(i, j) - mean.data[j];
                }
            }
            add_tile_gram(tile.data(), end - at, p, stride, sum.data());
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
