// The rows of a matrix with fewer rows than columns, laid out for their dot
// products: the n×n side of a wide least-squares problem.
#pragma once

#include <Eigen/Core>
#include <cstddef>

#include "core/base/scratch_array.hpp"

namespace velmoran {

// The rows of an n×d matrix in panels of 16 rows, feature-major: panel p holds, for
// each column k, rows 16p .. 16p+15 side by side (0.0 past the last row), so one row
// meets sixteen others in vector lanes, each lane summing over the columns in order.
class RowPanels {
public:
    static constexpr std::size_t kWidth = 16;

    // The rows' values start undefined, for the caller to write; the places past the
    // last row hold 0.0. Throws std::bad_alloc when no buffer can hold them.
    RowPanels(std::size_t rows, std::size_t cols);

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    std::size_t panels() const { return (rows_ + kWidth - 1) / kWidth; }
    // The rows of panel p that exist: kWidth but in the last panel.
    std::size_t rows_in(std::size_t p) const;
    // Column k of panel p: the values of its kWidth rows.
    double* column(std::size_t p, std::size_t k) { return values_.data() + (p * cols_ + k) * kWidth; }
    const double* column(std::size_t p, std::size_t k) const { return values_.data() + (p * cols_ + k) * kWidth; }

private:
    std::size_t rows_, cols_;
    ScratchArray<double> values_;
};

// W·Wᵀ, n×n: [i][j] = Σₖ W[i][k]·W[j][k], k ascending from +0.0, each product rounded
// before it is added. Pairs of panels run on the pool; a value depends on the rows
// alone, never on the pool or the machine's vector width.
Eigen::MatrixXd row_gram(const RowPanels& W);

// Wᵀ·a, d values: Σᵢ W[i][k]·a[i], i ascending from +0.0. Columns run on the pool.
Eigen::VectorXd transpose_times(const RowPanels& W, const Eigen::VectorXd& a);

}  // namespace velmoran
