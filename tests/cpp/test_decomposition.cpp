/*
 * Tests decomposition kernels against plain reference computations. centred_gram is checked
 * against tile-by-tile sums, power_svd against Eigen's JacobiSVD and its own rebuild, and cholesky
 * with solve_upper on a small system. It also covers omp_encode's edge cases, PCA's project_rows
 * and reconstruct_rows against Eigen products, and ALS fits against a plain reference sweep. Most
 * checks compare bits with memcmp, so they fix the order of additions and not only the values.
 * Data come from SeededRng with fixed seeds, and the same matrix is fed in both row-major and
 * column-major views to show that layout does not change the result.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/decomposition/als.hpp"
#include "core/decomposition/dense.hpp"
#include "core/decomposition/dictionary_learning.hpp"
#include "core/decomposition/pca.hpp"
#include "core/decomposition/power_svd.hpp"
#include "core/decomposition/projection.hpp"

namespace velmoran {
namespace {

// The values are listed row by row.
Array2<double> matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
    return Array2<double>({rows, cols}, std::move(values));
}

// Entries are centred on zero within half a unit; a given seed always yields the same matrix.
Array2<double> random_matrix(std::size_t rows, std::size_t cols, std::uint64_t seed) {
    SeededRng rng = SeededRng::from_seed(seed);
    Array2<double> a({rows, cols});
    for (double& v : a.data) v = rng.unit_f64() - 0.5;
    return a;
}

// ---- centred_gram ----

// Each entry of the lower triangle is, tile of 256 rows after tile, that tile's
// products of centred values summed in row order from zero and then added to the
// entry; the upper triangle mirrors it. Widths cover the kernel's panels, strips
// and their ends, both layouts of X.
TEST(CentredGram, SumsEachTileInRowOrder) {
    // With n = 600 the tiles are rows 0-255, 256-511 and 512-599, so each entry receives three
    // partial sums, added in that order.
    constexpr std::size_t tile = 256;
    for (std::size_t p : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 100}) {
        for (std::size_t n : {1, 255, 600}) {
            const Array2<double> a = random_matrix(n, p, 3 * p + n);
            // This is a column-major copy: element (i, j) sits at j * n + i and is viewed below
            // with row stride 1 and column stride n.
            std::vector<double> fortran(n * p);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < p; ++j) fortran[j * n + i] = a.data[i * p + j];
            // The reference and the kernel share one mean, so only the products and their order
            // are under test.
            const Array1<double> mean = compute_mean(view_of(a));
            std::vector<double> want(p * p, 0.0);
            for (std::size_t at = 0; at < n; at += tile)
                for (std::size_t i = 0; i < p; ++i)
                    for (std::size_t j = 0; j <= i; ++j) {
                        double s = 0.0;
                        for (std::size_t k = at; k < std::min(n, at + tile); ++k)
                            s += (a.data[k * p + i] - mean.data[i]) * (a.data[k * p + j] - mean.data[j]);
                        want[i * p + j] += s;
                        // The mirror is rewritten after every tile; only its final value is
                        // compared.
                        want[j * p + i] = want[i * p + j];
                    }
            for (const MatrixView<double> X :
                 {view_of(a), MatrixView<double>{fortran.data(), n, p, 1, std::ptrdiff_t(n)}}) {
                const Array2<double> got = centred_gram(X, mean, dense::Threads::calling);
                ASSERT_EQ(got.data.size(), want.size());
                // memcmp is used rather than ==, so even the sign of a zero must agree.
                for (std::size_t e = 0; e < want.size(); ++e)
                    EXPECT_EQ(std::memcmp(&got.data[e], &want[e], sizeof(double)), 0)
                        << "p=" << p << " n=" << n << " e=" << e;
            }
        }
    }
}

// ---- power_svd ----

TEST(PowerSvd, FindsTheSingularValuesOfANonSquareMatrix) {
    const Array2<double> A = random_matrix(7, 4, 1);
    SeededRng rng = SeededRng::from_seed(2);
    // A is 7x4, so asking for 9 triplets yields 4, as the shape checks below assert.
    const SvdTriplets svd = power_svd(A, 9, rng);
    ASSERT_EQ(svd.s.size(), 4u);
    EXPECT_EQ(svd.U.shape, (std::array<std::size_t, 2>{7, 4}));
    EXPECT_EQ(svd.Vt.shape, (std::array<std::size_t, 2>{4, 4}));
    // The RowMajor map reads A's row-major buffer in place for Eigen's reference singular values.
    Eigen::Map<const Eigen::Matrix<double, 7, 4, Eigen::RowMajor>> a(A.data.data());
    const Eigen::Vector4d want = Eigen::JacobiSVD<Eigen::MatrixXd>(a).singularValues();
    // Power iteration converges only approximately, hence the 1e-6 tolerance rather than bit
    // equality.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(svd.s[i], want[i], 1e-6);
    // U diag(s) Vt rebuilds A.
    Eigen::MatrixXd rebuilt = Eigen::MatrixXd::Zero(7, 4);
    // This sums U(:, c) * s[c] * Vt(c, :) over the four components; U has row stride 4 and so does
    // the 4x4 Vt.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 7; ++i)
            for (int j = 0; j < 4; ++j) rebuilt(i, j) += svd.U.data[i * 4 + c] * svd.s[c] * svd.Vt.data[c * 4 + j];
    EXPECT_LT((rebuilt - Eigen::MatrixXd(a)).cwiseAbs().maxCoeff(), 1e-6);
}

TEST(PowerSvd, DegenerateMatricesEndEarly) {
    SeededRng rng = SeededRng::from_seed(3);
    // On an all-zero 3x3 matrix every singular value and every U entry stays zero.
    const SvdTriplets zero = power_svd(Array2<double>({3, 3}), 3, rng);
    EXPECT_EQ(zero.s, std::vector<double>(3, 0.0));
    for (double v : zero.U.data) EXPECT_EQ(v, 0.0);

    // Rank one: the second triplet's value falls below the cut and ends the decomposition.
    const Array2<double> rank_one = matrix(2, 3, {1.0, 1.1, 0.9, 2.0, 2.2, 1.8});
    const SvdTriplets one = power_svd(rank_one, 2, rng);
    // The second row is twice the first, so the squared norm is 3.02 * (1 + 4) = 15.1, and the one
    // singular value is sqrt(15.1) ≈ 3.886.
    EXPECT_NEAR(one.s[0], std::sqrt((1.0 + 1.21 + 0.81) * 5.0), 1e-12);
    EXPECT_EQ(one.s[1], 0.0);
    // The second row of the 2x3 Vt starts at offset 3 and is all zero once the decomposition ends.
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(one.Vt.data[3 + j], 0.0);

    // With zero components, s is empty while U keeps its 2 rows and Vt its 3 columns.
    const SvdTriplets none = power_svd(rank_one, 0, rng);
    EXPECT_TRUE(none.s.empty());
    EXPECT_EQ(none.U.shape, (std::array<std::size_t, 2>{2, 0}));
    EXPECT_EQ(none.Vt.shape, (std::array<std::size_t, 2>{0, 3}));
}

// ---- PCA and dictionary helpers ----

TEST(Cholesky, FactorsAndSolves) {
    const Array2<double> A = matrix(3, 3, {4, 2, 2, 2, 5, 3, 2, 3, 6});
    // L L^T rebuilds A; for example, the last diagonal entry is 1*1 + 1*1 + 2*2 = 6.
    const Array2<double> L = cholesky(A);
    EXPECT_EQ(L.data, (std::vector<double>{2, 0, 0, 1, 2, 0, 1, 1, 2}));
    const std::vector<double> b{8, 10, 11};
    // Given the factor L, solve_upper returns c with A c = b. Here b = (8, 10, 11) gives c = (1,
    // 1, 1).
    const std::vector<double> c = solve_upper(L, b);
    for (std::size_t i = 0; i < 3; ++i) {
        double row = 0.0;
        for (std::size_t j = 0; j < 3; ++j) row += A.data[i * 3 + j] * c[j];
        EXPECT_NEAR(row, b[i], 1e-12);
    }
    // No guard: a negative pivot flows on as NaN.
    EXPECT_TRUE(std::isnan(cholesky(matrix(1, 1, {-1.0})).data[0]));
}

TEST(OmpEncode, FallsBackToAtomZeroAndHonoursTheBudget) {
    const Array2<double> atoms = matrix(3, 2, {1, 0, 0, 1, 0.6, 0.8});
    // A zero signal gives a code of zeros, one per atom.
    EXPECT_EQ(omp_encode(std::vector<double>{0, 0}, atoms, 3), (std::vector<double>{0, 0, 0}));
    // A budget of 0 steps also leaves every coefficient at zero.
    EXPECT_EQ(omp_encode(std::vector<double>{1, 2}, atoms, 0), (std::vector<double>{0, 0, 0}));
    // One step takes the atom of largest correlation, (0.6, 0.8) for (3, 4).
    const std::vector<double> one = omp_encode(std::vector<double>{3, 4}, atoms, 1);
    // The correlations of (3, 4) are 3, 4 and 0.6*3 + 0.8*4 = 5, so atom 2 is chosen with
    // coefficient 5, which rebuilds (3, 4) exactly and leaves atom 0 at zero.
    EXPECT_EQ(one[0], 0.0);
    EXPECT_NEAR(one[2], 5.0, 1e-6);
}

// ---- PCA's products ----

// Values over twelve orders of magnitude, so that any change in the order of
// additions shows in the last bits.
std::vector<double> wide_values(std::size_t count, SeededRng& rng) {
    std::vector<double> v(count);
    // Magnitudes range from 10^-6 to 10^6 with either sign.
    for (double& x : v) x = (rng.unit_f64() - 0.5) * std::pow(10.0, 12.0 * rng.unit_f64() - 6.0);
    return v;
}

// Both kernels at both widths against the products they stand for, formed by
// Eigen on rows [first, first + count) of an n-row X (and Z) in C or Fortran order.
void expect_eigen_products(std::size_t n, std::size_t p, std::size_t k, std::size_t first, std::size_t count,
                           bool fortran, std::uint64_t seed) {
    SeededRng rng = SeededRng::from_seed(seed);
    const Array2<double> W({k, p}, wide_values(k * p, rng));
    const std::vector<double> mean = wide_values(p, rng), x = wide_values(n * p, rng), z = wide_values(n * k, rng);
    // x and z hold the rows in C order; a Fortran X or Z gets a column-major copy.
    auto view = [&](const std::vector<double>& rows, std::size_t cols, std::vector<double>& store) {
        // C order uses row stride cols and column stride 1.
        if (!fortran) return MatrixView<double>{rows.data(), n, cols, std::ptrdiff_t(cols), 1};
        store.resize(rows.size());
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < cols; ++j) store[j * n + i] = rows[i * cols + j];
        // Fortran order uses row stride 1 and column stride n, reading the copy in store, which
        // must outlive the view.
        return MatrixView<double>{store.data(), n, cols, 1, std::ptrdiff_t(n)};
    };
    std::vector<double> xf, zf;
    const MatrixView<double> X = view(x, p, xf), Z = view(z, k, zf);
    const Eigen::Map<const Eigen::RowVectorXd> mu(mean.data(), Eigen::Index(p));
    const auto w = dense::map(W);
    const auto x_rows = dense::ConstRowMap(x.data(), Eigen::Index(n), Eigen::Index(p));
    const auto z_rows = dense::ConstRowMap(z.data(), Eigen::Index(n), Eigen::Index(k));
    std::vector<double> projected(count * k), rebuilt(count * p);
    // The reference transform is (rows of X minus the mean) times W^T, giving count rows of k
    // values.
    const dense::RowMatrix centred = x_rows.middleRows(Eigen::Index(first), Eigen::Index(count)).rowwise() - mu;
    dense::RowMap(projected.data(), Eigen::Index(count), Eigen::Index(k)).middleRows(0, Eigen::Index(count)).noalias() =
        centred * w.transpose();
    // The reference inverse is Z W plus the mean, written straight into rebuilt by noalias.
    auto out = dense::RowMap(rebuilt.data(), Eigen::Index(count), Eigen::Index(p)).middleRows(0, Eigen::Index(count));
    out.noalias() = z_rows.middleRows(Eigen::Index(first), Eigen::Index(count)) * w;
    out.rowwise() += mu;
    for (const KernelWidth width : {KernelWidth::widest, KernelWidth::baseline}) {
        std::vector<double> a(count * k), b(count * p);
        // The inverse kernel is only compared by bits; the transform also returns a flag, true
        // here because every value is finite.
        reconstruct_rows(Z, first, count, W, mean.data(), b.data(), width);
        const bool baseline = width == KernelWidth::baseline;
        EXPECT_TRUE(project_rows(X, first, count, W, mean.data(), a.data(), width));
        EXPECT_EQ(std::memcmp(a.data(), projected.data(), a.size() * sizeof(double)), 0)
            << "transform n=" << n << " p=" << p << " k=" << k << " fortran=" << fortran << " baseline=" << baseline;
        EXPECT_EQ(std::memcmp(b.data(), rebuilt.data(), b.size() * sizeof(double)), 0)
            << "inverse n=" << n << " p=" << p << " k=" << k << " fortran=" << fortran << " baseline=" << baseline;
    }
}

TEST(PcaProducts, EdgeShapesMatchEigensProductsBitForBit) {
    struct Shape {
        // n rows, p features and k components; the kernels work on the block of rows [first, first
        // + count).
        std::size_t n, p, k, first, count;
    };
    // One row, one component, one feature, products small enough for Eigen's
    // coefficient-wise path, depths not a multiple of 4 or 8, component counts
    // on each of Eigen's kernel row paths, and a block that starts inside X.
    for (const Shape s :
         {Shape{1, 5, 2, 0, 1}, Shape{7, 1, 1, 0, 7}, Shape{9, 30, 1, 0, 9}, Shape{40, 3, 3, 0, 40},
          Shape{3, 3, 2, 0, 3}, Shape{256, 100, 10, 0, 256}, Shape{255, 13, 3, 0, 255}, Shape{256, 9, 8, 0, 256},
          Shape{97, 300, 14, 0, 97}, Shape{64, 1000, 3, 0, 64}, Shape{300, 22, 9, 37, 201}})
        for (const bool fortran : {false, true})
            expect_eigen_products(s.n, s.p, s.k, s.first, s.count, fortran, s.n * 1000 + s.p);
}

TEST(PcaProducts, RandomShapesMatchEigensProductsBitForBit) {
    SeededRng rng = SeededRng::from_seed(11);
    for (int c = 0; c < 150; ++c) {
        // Every tenth case draws up to 1500 features, the others up to 130; k stays within min(p,
        // 48).
        const std::size_t n = 1 + rng.bounded_u64(256), p = 1 + rng.bounded_u64(c % 10 == 0 ? 1500 : 130);
        const std::size_t k = 1 + rng.bounded_u64(std::min<std::size_t>(p, 48));
        // Odd cases use Fortran order; the block always covers every row from 0.
        expect_eigen_products(n, p, k, 0, n, c % 2 == 1, std::uint64_t(c));
    }
}

TEST(PcaProducts, ANonFiniteValueAnywhereIsReported) {
    // 13 rows: groups of lanes, rows past the last group of four, and a one-row
    // block that Eigen forms itself.
    const Array2<double> W({3, 9}, std::vector<double>(27, 0.5));
    const std::vector<double> mean(9, 1.0);
    std::vector<double> out(13 * 3);
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()})
        for (std::size_t at = 0; at < 13 * 9; ++at) {
            std::vector<double> x(13 * 9, 2.0);
            // The bad value is placed at every position in turn.
            x[at] = bad;
            const MatrixView<double> X{x.data(), 13, 9, 9, 1};
            for (const KernelWidth width : {KernelWidth::widest, KernelWidth::baseline}) {
                // A bad value in any of the 13 rows makes the whole-block projection report false.
                EXPECT_FALSE(project_rows(X, 0, 13, W, mean.data(), out.data(), width)) << at;
                // The one-row block at row 12 covers x[108..116]. It passes exactly when the bad
                // value lies in an earlier row, so rows outside the block are not read.
                EXPECT_EQ(project_rows(X, 12, 1, W, mean.data(), out.data(), width), at < 12 * 9) << at;
            }
        }
}

// ---- ALS ----

MatrixView<double> view(const std::vector<double>& data, std::size_t rows, std::size_t cols) {
    // This is a row-major view over data without a copy, so data must outlive it.
    return {data.data(), rows, cols, std::ptrdiff_t(cols), 1};
}

ALS fitted(MatrixView<double> R, std::uint64_t seed) {
    // The field order matches the Case fields passed at the sweep test: 3 factors, 4 sweeps,
    // lambda 0.1.
    ALS als{3, 4, 0.1, std::nullopt, std::nullopt};
    SeededRng rng = SeededRng::from_seed(seed);
    EXPECT_TRUE(als.fit_with(R, rng).ok());
    return als;
}

std::vector<double> ratings(std::size_t rows, std::size_t cols) {
    SeededRng rng = SeededRng::from_seed(9);
    std::vector<double> R(rows * cols);
    // About half the entries get a rating in [1, 5); the rest are zero, which the fit treats as
    // missing.
    for (double& v : R) v = rng.unit_f64() < 0.5 ? 1.0 + 4.0 * rng.unit_f64() : 0.0;
    return R;
}

TEST(Als, MissingRatingsOfAnyKindAreTheSame) {
    const std::vector<double> R = ratings(12, 9);
    std::vector<double> odd = R;
    // Every third zero becomes -2 or NaN in turn; identical factors show that zero, negative and
    // NaN ratings are all skipped.
    for (std::size_t i = 0; i < odd.size(); i += 3)
        if (odd[i] == 0.0) odd[i] = i % 2 ? -2.0 : std::numeric_limits<double>::quiet_NaN();
    const ALS a = fitted(view(R, 12, 9), 5), b = fitted(view(odd, 12, 9), 5);
    EXPECT_EQ(a.user_factors, b.user_factors);
    EXPECT_EQ(a.item_factors, b.item_factors);
}

TEST(Als, ReadsAnyLayout) {
    const std::vector<double> R = ratings(12, 9);
    std::vector<double> fortran(R.size());
    for (std::size_t i = 0; i < 12; ++i)
        for (std::size_t j = 0; j < 9; ++j) fortran[j * 12 + i] = R[i * 9 + j];
    const ALS a = fitted(view(R, 12, 9), 6);
    // The same ratings in column-major order, with strides 1 and 12.
    const ALS b = fitted({fortran.data(), 12, 9, 1, 12}, 6);
    EXPECT_EQ(a.user_factors, b.user_factors);
    EXPECT_EQ(a.item_factors, b.item_factors);
}

TEST(Als, InitialFactorsComeFromTheMantissaDraw) {
    const std::vector<double> R = ratings(2, 3);
    // With zero sweeps the factors stay at their initial draw.
    ALS als{2, 0, 0.1, std::nullopt, std::nullopt};
    SeededRng rng = SeededRng::from_seed(11), replay = SeededRng::from_seed(11);
    ASSERT_TRUE(als.fit_with(view(R, 2, 3), rng).ok());
    // User factors are drawn first, in order, then item factors, one mantissa draw per value.
    for (double v : als.user_factors->data) EXPECT_EQ(v, replay.unit_f64_from_mantissa());
    for (double v : als.item_factors->data) EXPECT_EQ(v, replay.unit_f64_from_mantissa());
}


// The sweeps as written: every sum in its plain order, elimination on a dense
// row-major copy. The fit's vector kernels must give the same bits.
void reference_half_sweep(MatrixView<double> R, bool by_item, const std::vector<double>& fixed,
                          std::vector<double>& solved, std::size_t f, double lambda) {
    // With by_item each item row is solved with the user factors fixed, its partners being the
    // users.
    const std::size_t rows = by_item ? R.cols : R.rows, partners = by_item ? R.rows : R.cols;
    for (std::size_t r = 0; r < rows; ++r) {
        std::vector<double> A(f * f, 0.0), b(f, 0.0);
        for (std::size_t p = 0; p < partners; ++p) {
            const double rating = by_item ? R(p, r) : R(r, p);
            // !(rating > 0) skips zero, negative and NaN ratings alike.
            if (!(rating > 0.0)) continue;
            const double* v = fixed.data() + p * f;
            for (std::size_t a = 0; a < f; ++a) {
                // These are the normal equations: A sums v v^T and b sums rating * v over the
                // rated partners.
                for (std::size_t c = 0; c < f; ++c) A[a * f + c] += v[a] * v[c];
                b[a] += rating * v[a];
            }
        }
        // Lambda goes on the diagonal only; with lambda 0 and no ratings, A stays all zero.
        for (std::size_t d = 0; d < f; ++d) A[d * f + d] += lambda;
        double* x = solved.data() + r * f;
        for (std::size_t k = 0; k + 1 < f; ++k) {
            // A pivot under 1e-12 in magnitude skips elimination of its column.
            if (std::fabs(A[k * f + k]) < 1e-12) continue;
            for (std::size_t i = k + 1; i < f; ++i) {
                const double m = A[i * f + k] / A[k * f + k];
                for (std::size_t c = k; c < f; ++c) A[i * f + c] -= m * A[k * f + c];
                b[i] -= m * b[k];
            }
        }
        // Back substitution runs from the last row. Where a pivot is near zero, x[k] keeps the
        // value it held from the previous sweep or the initial draw.
        for (std::size_t k = f; k-- > 0;) {
            if (!(std::fabs(A[k * f + k]) > 1e-12)) continue;
            double sum = 0.0;
            for (std::size_t c = k + 1; c < f; ++c) sum += A[k * f + c] * x[c];
            x[k] = (b[k] - sum) / A[k * f + k];
        }
    }
}

TEST(Als, SweepsMatchThePlainOrderBitForBit) {
    struct Case {
        std::size_t users, items, factors, sweeps;
        double density, lambda;
    };
    // Factor counts around the vector width of eight, users without ratings, no regularisation.
    const Case cases[] = {{1, 1, 1, 2, 1.0, 0.1},    {9, 7, 2, 3, 0.6, 0.1},    {13, 11, 7, 2, 0.5, 0.1},
                          {20, 17, 8, 2, 0.4, 0.1},  {17, 30, 9, 2, 0.3, 0.0},  {40, 23, 16, 2, 0.5, 0.1},
                          {31, 45, 17, 2, 0.2, 0.1}, {50, 60, 32, 2, 0.3, 0.1}, {45, 38, 33, 2, 0.6, 1e-3},
                          {12, 70, 40, 1, 0.9, 0.1}, {30, 25, 5, 3, 0.05, 0.1}};
    for (const Case& c : cases) {
        SeededRng draw = SeededRng::from_seed(c.users * 131 + c.factors);
        std::vector<double> R(c.users * c.items);
        for (double& v : R) v = draw.unit_f64() < c.density ? 1.0 + 4.0 * draw.unit_f64() : 0.0;
        const MatrixView<double> view_R = view(R, c.users, c.items);
        ALS als{c.factors, c.sweeps, c.lambda, std::nullopt, std::nullopt};
        // rng and replay start equal, so replay reproduces the fit's initial factors.
        SeededRng rng = SeededRng::from_seed(c.items), replay = SeededRng::from_seed(c.items);
        ASSERT_TRUE(als.fit_with(view_R, rng).ok());
        std::vector<double> users(c.users * c.factors), items(c.items * c.factors);
        for (double& v : users) v = replay.unit_f64_from_mantissa();
        for (double& v : items) v = replay.unit_f64_from_mantissa();
        for (std::size_t sweep = 0; sweep < c.sweeps; ++sweep) {
            // Each sweep solves the users with the items fixed, then the items with the new users.
            reference_half_sweep(view_R, false, items, users, c.factors, c.lambda);
            reference_half_sweep(view_R, true, users, items, c.factors, c.lambda);
        }
        const std::string shape =
            std::to_string(c.users) + "x" + std::to_string(c.items) + " f=" + std::to_string(c.factors);
        // memcmp requires the fit's vector kernels to give exactly the same bits as the plain
        // order.
        EXPECT_EQ(0, std::memcmp(als.user_factors->data.data(), users.data(), users.size() * sizeof(double))) << shape;
        EXPECT_EQ(0, std::memcmp(als.item_factors->data.data(), items.data(), items.size() * sizeof(double))) << shape;
    }
}

}  // namespace
}  // namespace velmoran
