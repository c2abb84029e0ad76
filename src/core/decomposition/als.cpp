#include "core/decomposition/als.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/validate.hpp"
#include "core/decomposition/als_normal_equations.hpp"

namespace velmoran {

namespace {

// The observed entries (above 0) of each row of a rating matrix, in column order.
struct Observed {
    std::vector<std::size_t> start;  // row r's entries are [start[r], start[r + 1])
    std::vector<std::size_t> index;
    std::vector<double> rating;
};

void append_observed(VectorView<double> row, Observed& o) {
    for (std::size_t c = 0; c < row.size; ++c) {
        const double value = row[c];
        if (value > 0.0) o.index.push_back(c), o.rating.push_back(value);
    }
}

bool has_positive_infinity(MatrixView<double> R) {
    for (std::size_t i = 0; i < R.rows; ++i)
        for (std::size_t j = 0; j < R.cols; ++j)
            if (R(i, j) == std::numeric_limits<double>::infinity()) return true;
    return false;
}

// Blocks of rows are read on the pool, then joined in row order.
Observed observed_rows(MatrixView<double> R) {
    constexpr std::size_t block_rows = 64;
    std::vector<Observed> blocks((R.rows + block_rows - 1) / block_rows);
    parallel_for_each(0, blocks.size(), [&](std::size_t b) {
        for (std::size_t r = b * block_rows; r < std::min(R.rows, (b + 1) * block_rows); ++r) {
            append_observed(R.row(r), blocks[b]);
            blocks[b].start.push_back(blocks[b].index.size());  // where row r ends
        }
    });
    Observed o;
    o.start.reserve(R.rows + 1);
    o.start.push_back(0);
    for (const Observed& block : blocks) {
        const std::size_t base = o.index.size();
        for (std::size_t end : block.start) o.start.push_back(base + end);
        o.index.insert(o.index.end(), block.index.begin(), block.index.end());
        o.rating.insert(o.rating.end(), block.rating.begin(), block.rating.end());
    }
    return o;
}

// The same entries by column, each column's in row order.
Observed by_column(const Observed& rows, std::size_t cols) {
    Observed t;
    t.start.assign(cols + 1, 0);
    for (std::size_t c : rows.index) ++t.start[c + 1];
    for (std::size_t c = 0; c < cols; ++c) t.start[c + 1] += t.start[c];
    t.index.resize(rows.index.size());
    t.rating.resize(rows.index.size());
    std::vector<std::size_t> next(t.start.begin(), t.start.end() - 1);
    for (std::size_t r = 0; r + 1 < rows.start.size(); ++r)
        for (std::size_t e = rows.start[r]; e < rows.start[r + 1]; ++e) {
            const std::size_t at = next[rows.index[e]]++;
            t.index[at] = r;
            t.rating[at] = rows.rating[e];
        }
    return t;
}

// Each row of `factors` padded with zeros to padded_width(f) values, the layout
// the normal equations read; and back.
Array2<double> padded_rows(const Array2<double>& factors, std::size_t f) {
    Array2<double> out({factors.shape[0], als::padded_width(f)});
    for (std::size_t r = 0; r < factors.shape[0]; ++r)
        std::copy_n(factors.data.data() + r * f, f, out.data.data() + r * out.shape[1]);
    return out;
}

Array2<double> unpadded_rows(const Array2<double>& padded, std::size_t f) {
    Array2<double> out({padded.shape[0], f});
    for (std::size_t r = 0; r < padded.shape[0]; ++r)
        std::copy_n(padded.data.data() + r * padded.shape[1], f, out.data.data() + r * f);
    return out;
}

// One half-sweep: every row of `solved` from the rows of `fixed` it observed
// (both padded), rows spread over the pool.
void solve_rows(const Observed& observed, const Array2<double>& fixed, Array2<double>& solved, std::size_t f,
                double lambda) {
    parallel_for(0, solved.shape[0], [&](std::size_t lo, std::size_t hi) {
        als::NormalEquations system(f);
        als::NormalEquations::Row batch[als::kRowsAtOnce];
        for (std::size_t r = lo; r < hi; r += als::kRowsAtOnce) {
            const std::size_t n = std::min(als::kRowsAtOnce, hi - r);
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t first = observed.start[r + j];
                batch[j] = {observed.index.data() + first, observed.rating.data() + first,
                            observed.start[r + j + 1] - first, solved.data.data() + (r + j) * solved.shape[1]};
            }
            system.solve(fixed.data.data(), batch, n, lambda);
        }
    });
}

template <class Gen>
Array2<double> random_factors(std::size_t rows, std::size_t f, Draws<Gen>& rng) {
    Array2<double> m({rows, f});
    for (double& v : m.data) v = rng.unit_f64_from_mantissa();
    return m;
}

}  // namespace

template <class Gen>
Status ALS::fit_with(MatrixView<double> R, Draws<Gen>& rng) {
    // Without users or items there is no rating to learn from: the model fitted
    // before is kept instead of factors that predict nothing.
    if (R.rows == 0 || R.cols == 0) return fail("Input array is empty");
    // Ratings of more values than this machine holds can only be a view repeating
    // its rows: refused before the scan below reads them all.
    require_holdable(R.rows, R.cols);
    // +infinity is an observed rating that would make every factor it touches
    // non-finite; -infinity, like every rating not above 0, counts as missing.
    if (any_infinite(R) && has_positive_infinity(R)) return fail("Input contains infinity values");
    const std::size_t f = factors;
    Array2<double> users = random_factors(R.rows, f, rng);
    Array2<double> items = random_factors(R.cols, f, rng);
    if (iterations > 0) {
        const Observed by_user = observed_rows(R);
        const Observed by_item = by_column(by_user, R.cols);
        Array2<double> padded_users = padded_rows(users, f), padded_items = padded_rows(items, f);
        for (std::size_t sweep = 0; sweep < iterations; ++sweep) {
            solve_rows(by_user, padded_items, padded_users, f, regularization);
            solve_rows(by_item, padded_users, padded_items, f, regularization);
        }
        users = unpadded_rows(padded_users, f);
        items = unpadded_rows(padded_items, f);
        VM_TRY(check_fitted_finite(users.data, "factors"));
        VM_TRY(check_fitted_finite(items.data, "factors"));
    }
    user_factors = std::move(users);
    item_factors = std::move(items);
    return {};
}

template Status ALS::fit_with(MatrixView<double>, Draws<ThreadRng>&);
template Status ALS::fit_with(MatrixView<double>, Draws<SeededRng>&);

Result<double> ALS::predict(std::size_t user_id, std::size_t item_id) const {
    VM_TRY(check_fitted_as(user_factors.has_value() && item_factors.has_value(), "Model not fitted"));
    const std::size_t f = factors;
    if (f > user_factors->shape[1] || f > item_factors->shape[1]) return fail("Inconsistent model state");
    if (user_id >= user_factors->shape[0])
        return fail(format("user_id {} is out of range for {} users", user_id, user_factors->shape[0]));
    if (item_id >= item_factors->shape[0])
        return fail(format("item_id {} is out of range for {} items", item_id, item_factors->shape[0]));
    const double* u = user_factors->data.data() + user_id * user_factors->shape[1];
    const double* v = item_factors->data.data() + item_id * item_factors->shape[1];
    double sum = 0.0;
    for (std::size_t d = 0; d < f; ++d) sum += u[d] * v[d];
    return sum;
}

}  // namespace velmoran
