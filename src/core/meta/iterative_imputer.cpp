/*
 * Fills the NaN cells of a row-major copy of X in two phases. First, each column's NaNs are set to
 * the mean of its observed cells. Then, in each of max_iter rounds, every partly missing column is
 * refitted in turn: a ridge regression with alpha 1 is trained on the other columns over the rows
 * where the column is observed, and its predictions overwrite only the cells that were NaN in X. F
 * is updated in place, so later columns in a round already see the values just predicted for
 * earlier ones.
 */
#include "core/meta/iterative_imputer.hpp"

#include <cmath>

#include "core/base/format.hpp"
#include "core/base/row_major.hpp"
#include "core/linear/least_squares.hpp"

namespace velmoran::meta {
namespace {

// The cells of F without column j, row i, appended to `out`.
void append_other_columns(const std::vector<double>& F, std::size_t cols, std::size_t i, std::size_t j,
                          std::vector<double>& out) {
    // Row i starts at i * cols. The two inserts copy cells [0, j) and (j, cols), so each appended
    // row is cols - 1 wide; for example, cols 4 and j 1 append cells 0, 2 and 3.
    const double* row = F.data() + i * cols;
    out.insert(out.end(), row, row + j);
    out.insert(out.end(), row + j + 1, row + cols);
}

}  // namespace

Result<NdArray<double, 2>> IterativeImputer::fit_transform(MatrixView<double> X) const {
    const std::size_t n = X.rows, m = X.cols;
    std::vector<double> F = row_major_copy(X);
    std::vector<std::size_t> missing_count(m, 0);
    for (std::size_t j = 0; j < m; ++j) {
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = F[i * m + j];
            if (std::isnan(v)) continue;
            sum += v;
            ++count;
        }
        // A column with no observed cell is filled with 0. The rounds skip it (k == n), so it
        // stays 0.
        const double mean = count > 0 ? sum / double(count) : 0.0;
        missing_count[j] = n - count;
        for (std::size_t i = 0; i < n; ++i)
            if (std::isnan(F[i * m + j])) F[i * m + j] = mean;
    }
    // The mask is the input's own NaN cells: F has none left.
    auto missing = [&](std::size_t i, std::size_t j) { return std::isnan(X(i, j)); };

    // These buffers are reused for every column and round; clear() empties them but keeps their
    // capacity.
    std::vector<double> train, targets, queries;
    std::vector<std::size_t> query_rows;
    // With max_iter 0 the mean-filled matrix is returned unchanged.
    for (std::size_t round = 0; round < max_iter; ++round) {
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t k = missing_count[j];
            // A column with nothing missing needs no estimate, and a column with everything
            // missing has no training row, so both are left as they are.
            if (k == 0 || k == n) continue;
            train.clear();
            targets.clear();
            queries.clear();
            query_rows.clear();
            for (std::size_t i = 0; i < n; ++i) {
                if (missing(i, j)) {
                    append_other_columns(F, m, i, j, queries);
                    query_rows.push_back(i);
                } else {
                    append_other_columns(F, m, i, j, train);
                    targets.push_back(F[i * m + j]);
                }
            }
            const std::size_t features = m - 1;
            // This only happens when X has a single column and that column is partly missing.
            if (features == 0)
                return fail(format("Column {} has missing values, and X has no other column to predict them from", j));
            Ridge model;
            model.alpha = 1.0;
            // train holds targets.size() rows of `features` cells each, packed row by row, so the
            // row stride is `features` and the column stride is 1.
            VM_TRY(model.fit(MatrixView<double>{train.data(), targets.size(), features, std::ptrdiff_t(features), 1},
                             VectorView<double>{targets.data(), targets.size(), 1}));
            auto predicted = model.predict(
                MatrixView<double>{queries.data(), query_rows.size(), features, std::ptrdiff_t(features), 1});
            VM_TRY(predicted);
            // predicted holds one value per query, in the order of query_rows.
            for (std::size_t q = 0; q < query_rows.size(); ++q) F[query_rows[q] * m + j] = predicted->data[q];
        }
    }
    return NdArray<double, 2>({n, m}, std::move(F));
}

}  // namespace velmoran::meta
