#include "core/base/matrix_product.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/block_reduce.hpp"
#include "core/base/row_major.hpp"

namespace velmoran {
namespace {

TEST(ReduceBlocks, AddsPartialsInBlockOrder) {
    // Concatenation is not commutative: the text shows the order of the additions.
    auto block = [](std::size_t lo, std::size_t hi) { return std::to_string(lo) + "-" + std::to_string(hi) + "|"; };
    auto text = reduce_blocks(10, 3, std::string("|"), block,
                              [](std::string& total, const std::string& part) { total += part; });
    EXPECT_EQ(text, "|0-3|3-6|6-9|9-10|");
    EXPECT_EQ(reduce_blocks(0, 4, 7, [](std::size_t, std::size_t) { return 1; }, [](int& t, int p) { t += p; }), 7);
    EXPECT_EQ(block_count(1000, 512), 2u);
    EXPECT_EQ(block_count(1024, 512), 2u);
}

// A deterministic matrix of `rows` x `cols` in row-major order.
std::vector<double> values(std::size_t rows, std::size_t cols, double scale) {
    std::vector<double> v(rows * cols);
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = std::sin(scale * double(k + 1));
    return v;
}

std::vector<double> naive_at_b(MatrixView<double> A, MatrixView<double> B) {
    std::vector<double> out(A.cols * B.cols, 0.0);
    for (std::size_t i = 0; i < A.cols; ++i)
        for (std::size_t j = 0; j < B.cols; ++j)
            for (std::size_t r = 0; r < A.rows; ++r) out[i * B.cols + j] += A(r, i) * B(r, j);
    return out;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-9 * (1 + std::fabs(want[k]))) << k;
}

TEST(AtB, AnyStridesAnyBlockSize) {
    const std::size_t n = 700, p = 5, q = 3;
    const auto a = values(n, 2 * p, 0.37), b = values(n, q, 0.11);
    const MatrixView<double> B{b.data(), n, q, std::ptrdiff_t(q), 1};
    // Each of these views of A is read differently: mapped in row-major or
    // column-major order, or copied (every other column; rows in reverse).
    const std::vector<double> a_fortran = [&] {
        std::vector<double> f(n * p);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < p; ++j) f[j * n + i] = a[i * 2 * p + j];
        return f;
    }();
    const MatrixView<double> views[] = {
        {a.data(), n, p, std::ptrdiff_t(2 * p), 1},
        {a_fortran.data(), n, p, 1, std::ptrdiff_t(n)},
        {a.data(), n, p, std::ptrdiff_t(2 * p), 2},
        {a.data() + (n - 1) * 2 * p, n, p, -std::ptrdiff_t(2 * p), 1},
    };
    for (const auto& A : views) {
        const auto want = naive_at_b(A, B);
        for (std::size_t block : {std::size_t(1), std::size_t(100), std::size_t(256), n, std::size_t(5000)}) {
            Array2<double> got = at_b(A, B, block);
            EXPECT_EQ(got.shape, (std::array<std::size_t, 2>{p, q}));
            expect_near(got.data, want);
        }
    }
    // The same block size gives the same bits, run after run.
    EXPECT_EQ(at_b(views[2], B, 100).data, at_b(views[2], B, 100).data);
}

// Rows copied out of any layout hold the view's values, for widths around the
// groups of columns that Fortran order is copied by.
TEST(CopyRowsInto, CopiesEveryLayout) {
    for (std::size_t p = 1; p <= 19; ++p) {
        const std::size_t n = 23, lo = 3, hi = 20, gap = 2;
        const auto a = values(n, 2 * p, 0.71);
        const std::vector<MatrixView<double>> views = {
            {a.data(), n, p, std::ptrdiff_t(p), 1},
            {a.data(), n, p, 1, std::ptrdiff_t(n)},
            {a.data(), n, p, 2, std::ptrdiff_t(2 * n)},
            {a.data() + (n - 1) * 2 * p, n, p, -std::ptrdiff_t(2 * p), 1},
        };
        for (const auto& X : views) {
            std::vector<double> out((hi - lo) * (p + gap), -7.0);
            copy_rows_into(X, lo, hi, out.data(), p + gap);
            for (std::size_t i = lo; i < hi; ++i)
                for (std::size_t j = 0; j < p + gap; ++j)
                    EXPECT_EQ(out[(i - lo) * (p + gap) + j], j < p ? X(i, j) : -7.0) << p << " " << i << " " << j;
        }
    }
}

TEST(GramOfRows, EqualsTheProductOfTheWrittenMatrix) {
    const std::size_t n = 1300, w = 4;
    const auto z = values(n, w, 0.53);
    const MatrixView<double> Z{z.data(), n, w, std::ptrdiff_t(w), 1};
    std::size_t rows_written = 0;
    auto write = [&](std::size_t lo, std::size_t hi, double* out) {
        copy_rows_into(Z, lo, hi, out, w);
        rows_written += hi - lo;  // one block: written on this thread only
    };
    Array2<double> gram = gram_of_rows(n, w, n, write);
    EXPECT_EQ(rows_written, n);  // every row once
    expect_near(gram.data, naive_at_b(Z, Z));
    for (std::size_t i = 0; i < w; ++i)
        for (std::size_t j = 0; j < w; ++j) EXPECT_EQ(gram.data[i * w + j], gram.data[j * w + i]);
    auto write_any_thread = [&](std::size_t lo, std::size_t hi, double* out) { copy_rows_into(Z, lo, hi, out, w); };
    expect_near(gram_of_rows(n, w, 300, write_any_thread).data, naive_at_b(Z, Z));
    EXPECT_EQ(gram_of_rows(0, w, 1, write_any_thread).data, std::vector<double>(w * w, 0.0));
}

}  // namespace
}  // namespace velmoran
