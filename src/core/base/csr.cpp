#include "core/base/csr.hpp"

#include <limits>
#include <string>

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

// The first broken rule of row i, in the order of its entries.
Status row_fault(const CsrMatrix& m, std::size_t i) {
    const auto row = m.row(i);
    for (std::size_t k = 0; k < row.size(); ++k) {
        if (k > 0 && row.indices[k] <= row.indices[k - 1])
            return fail(format("column indices of row {} are not strictly increasing", i));
        if (row.indices[k] >= m.cols)
            return fail(format("column index {} of row {} is not below cols ({})", row.indices[k], i, m.cols));
    }
    return {};
}

// Each row is swept without a branch per entry: with its indices strictly
// increasing, the last one is the largest. A row that fails is searched again
// for its message.
Status check_columns(const CsrMatrix& m) {
    for (std::size_t i = 0; i < m.rows; ++i) {
        const auto row = m.row(i);
        if (row.size() == 0) continue;
        bool broken = row.indices[row.size() - 1] >= m.cols;
        for (std::size_t k = 1; k < row.size(); ++k) broken |= row.indices[k] <= row.indices[k - 1];
        if (broken) return row_fault(m, i);
    }
    return {};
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

}  // namespace velmoran
