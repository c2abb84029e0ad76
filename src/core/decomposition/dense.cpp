#include "core/decomposition/dense.hpp"

namespace velmoran::dense {

namespace {
// Output rows of a Gram matrix per task: small, since each reads all of X.
constexpr std::size_t kGramRows = 8;
}  // namespace

Array2<double> gram(ConstRowMap X, Threads threads) {
    const std::size_t p = std::size_t(X.cols());
    Array2<double> G({p, p});
    RowMap out = map(G);
    auto rows = [&](std::size_t block) {
        const Eigen::Index first = Eigen::Index(block * kGramRows);
        const Eigen::Index count = std::min(Eigen::Index(kGramRows), Eigen::Index(p) - first);
        out.middleRows(first, count).noalias() = X.middleCols(first, count).transpose() * X;
    };
    const std::size_t blocks = (p + kGramRows - 1) / kGramRows;
    if (threads == Threads::pool) parallel_for_each(0, blocks, rows);
    else
        for (std::size_t b = 0; b < blocks; ++b) rows(b);
    return G;
}

}  // namespace velmoran::dense

namespace velmoran {

using dense::Threads;

namespace {
template <class F>
void over_range(Threads threads, std::size_t n, F&& body) {
    if (threads == Threads::pool) parallel_for(0, n, body);
    else body(std::size_t{0}, n);
}
}  // namespace

Array1<double> compute_mean(MatrixView<double> X, Threads threads) {
    std::vector<double> sums(X.cols, 0.0);
    // Each task sums a range of columns, every column in row order.
    over_range(threads, X.cols, [&](std::size_t lo, std::size_t hi) {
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

}  // namespace velmoran
