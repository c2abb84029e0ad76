#include "core/decomposition/dense.hpp"

#include "core/base/matrix_product.hpp"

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

}  // namespace

Array1<double> compute_mean(MatrixView<double> X, Threads threads) {
    std::vector<double> sums(X.cols, 0.0);
    // Each task sums a block of eight columns (a cache line of a row), every column in row order.
    constexpr std::size_t width = 8;
    each_index(threads, (X.cols + width - 1) / width, [&](std::size_t block) {
        const std::size_t lo = block * width, hi = std::min(X.cols, lo + width);
        for (std::size_t i = 0; i < X.rows; ++i)
            for (std::size_t j = lo; j < hi; ++j) sums[j] += X(i, j);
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
    const std::size_t blocks = threads == Threads::calling
                                   ? 1
                                   : std::clamp<std::size_t>((n + 2047) / 2048, 1, std::min<std::size_t>(64, by_memory));
    const std::size_t block_rows = std::max<std::size_t>(1, (n + blocks - 1) / blocks);
    return gram_of_rows(n, p, block_rows, [&](std::size_t lo, std::size_t hi, double* out) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t j = 0; j < p; ++j) *out++ = X(i, j) - mean.data[j];
    });
}

}  // namespace velmoran
