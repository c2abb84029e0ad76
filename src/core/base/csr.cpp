#include "core/base/csr.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/format.hpp"

namespace velmoran {
namespace {

// rows + 1 in decimal, also for the largest rows, where it does not fit 64 bits.
std::string one_more_text(std::uint64_t rows) {
    if (rows == std::numeric_limits<std::uint64_t>::max()) return "18446744073709551616";
    return std::to_string(rows + 1);
}

Status check_offsets(const CsrMatrix& m) {
    for (std::size_t i = 0; i < m.rows; ++i)
        if (m.indptr[i] > m.indptr[i + 1]) return fail(format("indptr decreases at row {}", i));
    if (m.data.size() != m.indices.size())
        return fail(format("data has {} entries, indices has {}", m.data.size(), m.indices.size()));
    const std::uint64_t spanned = m.indptr[m.rows] - m.indptr[0];
    if (spanned != m.indices.size())
        return fail(format("indptr[rows] - indptr[0] ({}) != number of entries ({})", spanned, m.indices.size()));
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (m.indptr[m.rows] > largest)
        return fail(format("indptr[rows] ({}) is above 9223372036854775807", m.indptr[m.rows]));
    return {};
}

// The first broken rule of row i, in the order of its entries, with what the
// caller does about it (scipy's matrices may hold rows of either kind).
Status row_fault(const CsrMatrix& m, std::size_t i) {
    const auto row = m.row(i);
    for (std::size_t k = 0; k < row.size(); ++k) {
        if (k > 0 && row.indices[k] < row.indices[k - 1])
            return fail(
                format("column indices of row {} are not sorted: sort each row's indices first "
                       "(scipy.sparse: X.sort_indices(), or X.sum_duplicates() where a column repeats)",
                       i));
        if (k > 0 && row.indices[k] == row.indices[k - 1])
            return fail(
                format("column {} occurs twice in row {}: add up the repeated entries first "
                       "(scipy.sparse: X.sum_duplicates(), which also sorts them)",
                       row.indices[k], i));
        if (row.indices[k] >= m.cols)
            return fail(format("column index {} of row {} is not below cols ({})", row.indices[k], i, m.cols));
    }
    return {};
}

// Whether a row breaks a rule, swept without a branch per entry: with its
// indices strictly increasing, the last one is the largest. While cols is at
// most 2^63 every valid index is below 2^63, so a row whose first index is
// there too can be compared as signed numbers, which vector units compare.
VELMORAN_KERNEL_BODY bool row_broken_body(const std::uint64_t* indices, std::size_t count, std::uint64_t cols) {
    if (count == 0) return false;
    constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
    if (indices[count - 1] >= cols) return true;
    if (cols > kSignBit || indices[0] >= kSignBit) {
        bool broken = false;
        for (std::size_t k = 1; k < count; ++k) broken |= indices[k] <= indices[k - 1];
        return broken;
    }
    const auto* signed_indices = reinterpret_cast<const std::int64_t*>(indices);
    std::int64_t broken = 0;
    for (std::size_t k = 1; k < count; ++k) broken |= -std::int64_t{signed_indices[k] <= signed_indices[k - 1]};
    return broken != 0;
}

// A row that fails is searched again for its message.
VELMORAN_KERNEL_BODY Status check_columns_body(const CsrMatrix& m) {
    for (std::size_t i = 0; i < m.rows; ++i) {
        const auto row = m.row(i);
        if (row_broken_body(row.indices.data(), row.size(), m.cols)) return row_fault(m, i);
    }
    return {};
}

VELMORAN_TARGET_AVX2 Status check_columns_avx2(const CsrMatrix& m) { return check_columns_body(m); }
Status check_columns_baseline(const CsrMatrix& m) { return check_columns_body(m); }

Status check_columns(const CsrMatrix& m) {
    if (cpu_has_avx2()) return check_columns_avx2(m);
    return check_columns_baseline(m);
}

}  // namespace

Result<CsrMatrix> build_csr(std::span<const double> data, std::span<const std::uint64_t> indices,
                            std::span<const std::uint64_t> indptr, std::uint64_t rows, std::uint64_t cols) {
    CsrMatrix m;
    m.indptr = indptr;
    m.indices = indices;
    m.data = data;
    // Compared without forming rows + 1, which wraps to 0 for the largest rows.
    if (m.indptr.empty() || m.indptr.size() - 1 != rows)
        return fail(format("indptr length {} != rows + 1 ({})", m.indptr.size(), one_more_text(rows)));
    m.rows = rows;
    m.cols = cols;
    VM_TRY(check_offsets(m));
    VM_TRY(check_columns(m));
    return m;
}

void row_dots(const CsrMatrix& X, std::size_t first, std::span<const double> w, double start, std::span<double> out) {
    const double* weights = w.data();
    std::size_t j = 0;
    for (; j + 4 <= out.size(); j += 4) {
        const CsrMatrix::Row r[4] = {X.row(first + j), X.row(first + j + 1), X.row(first + j + 2),
                                     X.row(first + j + 3)};
        double z[4] = {start, start, start, start};
        const std::size_t shared = std::min({r[0].size(), r[1].size(), r[2].size(), r[3].size()});
        for (std::size_t e = 0; e < shared; ++e)
            for (int k = 0; k < 4; ++k) z[k] += r[k].values[e] * weights[r[k].indices[e]];
        for (int k = 0; k < 4; ++k) {
            for (std::size_t e = shared; e < r[k].size(); ++e) z[k] += r[k].values[e] * weights[r[k].indices[e]];
            out[j + k] = z[k];
        }
    }
    for (; j < out.size(); ++j) {
        const CsrMatrix::Row r = X.row(first + j);
        double z = start;
        for (std::size_t e = 0; e < r.size(); ++e) z += r.values[e] * weights[r.indices[e]];
        out[j] = z;
    }
}

}  // namespace velmoran
