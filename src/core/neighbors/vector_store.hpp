// An exact nearest-vector index: every query scans all stored vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct VectorMatches {
    std::vector<std::int64_t> indices;  // nearest first
    std::vector<double> distances;      // Euclidean, in the same order
};

// The stored vectors in blocks of `lanes` rows, each block column by column,
// every value kept as its top 16, middle 16 and low 32 bits in three arrays.
// The top bits alone (sign, exponent and 4 bits of the significand) are a cut
// copy of the values, close enough to bound each distance from below: a scan
// reads them, and reads the rest of a block only when a vector of the block may
// be among the nearest. All three parts together are the values themselves, so
// distances come out exact.
class SplitBlocks {
public:
    static constexpr std::size_t lanes = 16;

    explicit SplitBlocks(MatrixView<double> rows);

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    std::size_t blocks() const { return (rows_ + lanes - 1) / lanes; }
    // Squared distances from `query` to the rows of block b, padding rows included,
    // each summed in column order from +0.0.
    void distances(const double* query, std::size_t b, double* out) const;
    // Squared distances from `query` to the cut rows of block b, and a bound on how
    // far any of those rows lies from its cut copy (+infinity when a value is not
    // finite).
    void cut_distances(const double* query, std::size_t b, double* out) const;
    double cut_error(std::size_t b) const { return cut_error_[b]; }

private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<std::uint16_t> top_;
    std::vector<std::uint16_t> middle_;
    std::vector<std::uint32_t> low_;
    std::vector<double> cut_error_;
};

struct VectorStore {
    SplitBlocks vectors;  // a copy; row i is vector i

    explicit VectorStore(MatrixView<double> source);
    // The store of `source`, refused with "Input contains NaN or infinity
    // values" when a vector holds either: it would be at no distance from anything.
    static Result<VectorStore> create(MatrixView<double> source);

    // The min(k, n) stored vectors nearest to `query`, ordered by distance, then
    // index; NaN distances come after every number.
    Result<VectorMatches> search(VectorView<double> query, std::size_t k) const;
};

}  // namespace velmoran
