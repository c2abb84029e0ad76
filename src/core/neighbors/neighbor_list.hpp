// Neighbour lists and the exhaustive k-nearest search shared by the k-nearest
// estimators, the local outlier factor and the vector store.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/base/array.hpp"

namespace velmoran {

// One training row and its squared Euclidean distance to a query.
struct Neighbor {
    double distance = 0.0;  // squared, never rooted inside a search
    std::size_t index = 0;
};

// Nearest first.
using NeighborList = std::vector<Neighbor>;

// By distance, then row index.
inline bool closer(const Neighbor& a, const Neighbor& b) {
    return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
}

// (a - b) . (a - b) over the first d values, summed in column order.
inline double squared_distance(const double* a, const double* b, std::size_t d) {
    double sum = 0.0;
    for (std::size_t c = 0; c < d; ++c) {
        const double diff = a[c] - b[c];
        sum += diff * diff;
    }
    return sum;
}

// A copy of a matrix's rows in blocks of `lanes` rows, each block column by
// column (the block's values of column 0, then of column 1, ...), so that the
// bounds on the distances to a block's rows are computed side by side. The last
// block is padded with zero rows.
class RowBlocks {
public:
    static constexpr std::size_t lanes = 16;

    RowBlocks() = default;
    explicit RowBlocks(MatrixView<double> rows);

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    std::size_t blocks() const { return (rows_ + lanes - 1) / lanes; }
    // The queries screened together by next_near_block().
    static constexpr std::size_t queries_at_once = 4;
    // The squared distances from `query` (cols() contiguous values) to the rows of
    // block b, padding included, into out[0, lanes), each summed in column order
    // from +0.0.
    void distances(const double* query, std::size_t b, double* out) const;
    // The same bits for one row.
    double distance(const double* query, std::size_t row) const;
    // Writes query less the centre of the rows to out (cols() values) and returns
    // its squared norm: a query as next_near_block() takes it.
    double centre(const double* query, double* out) const;
    // The first block from `first` to `last` holding a row that may be nearer to
    // one of queries_at_once centred queries (squared norms query_norms) than its
    // threshold (a NaN threshold takes every row), or `last`. out receives that
    // block's lower bounds on the distances that distances() gives, query g's in
    // out[g·lanes, (g+1)·lanes): from dot products, a third of the work, less
    // their rounding slack. Their bits vary with the processor; each stays at or
    // below its distance.
    std::size_t next_near_block(const double* const* queries, const double* query_norms, const double* thresholds,
                                std::size_t first, std::size_t last, double* out) const;

private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<double> centre_;  // the columns' means where shifted_, else zeros
    bool shifted_ = false;
    std::vector<double> values_;
    std::vector<double> norms_;  // the squared norms of the rows less centre_
};

// The k rows of `rows` nearest to each of `queries` (row-major, as wide as the
// rows), ordered by (distance, row index): of rows tied at the k-th distance the
// lower indices are kept. `out` receives queries.rows lists of k pairs, one
// after the other. Requires k <= rows.rows(); runs on the calling thread.
void k_nearest_exhaustive(MatrixView<double> queries, const RowBlocks& rows, std::size_t k, std::span<Neighbor> out);

// Appends to kept[q] the rows of `rows` within squared distance r2 of query q
// (inclusive), in ascending row order, for every row q of `queries` (row-major,
// as wide as the rows); runs on the calling thread.
void within_exhaustive(MatrixView<double> queries, const RowBlocks& rows, double r2, std::span<NeighborList> kept);

}  // namespace velmoran
