/*
 * Checks the manifold routines against slow references written in the test: pairwise distances,
 * power iteration with deflation, the nearest-neighbour graph, shortest paths, and the Isomap,
 * LocallyLinearEmbedding, TSNE and UMAP embeddings. Several tests recompute a routine as a dense
 * pass over all pairs and demand exact equality. Each such reference must therefore do the same
 * floating-point operations in the same order as the library, and draw from SeededRng in the same
 * sequence. Every comparison seeds two generators alike and runs them side by side, so a reordered
 * draw or sum on either side breaks the bit-for-bit checks.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/base/rng.hpp"
#include "core/manifold/manifold.hpp"
#include "core/manifold/neighbour_graph.hpp"
#include "core/manifold/shared.hpp"
#include "core/manifold/shortest_paths.hpp"

namespace velmoran {
namespace {

using manifold::power_eigen;

// Wraps the moved-in values as an n x n Array2, read in the row-major order the tests index with i
// * n + j.
Array2<double> square(std::size_t n, std::vector<double> values) { return Array2<double>({n, n}, std::move(values)); }

// A view over x with row stride cols and column stride 1, so x must outlive the returned view.
MatrixView<double> row_major(const std::vector<double>& x, std::size_t rows, std::size_t cols) {
    return {x.data(), rows, cols, std::ptrdiff_t(cols), 1};
}

TEST(PairwiseDistances, EachPairOnceBothHalvesZeroDiagonal) {
    // Points (0,0), (3,4) and (6,8): neighbours lie 5 apart and the ends 10, so D is symmetric
    // with zeros on its diagonal.
    const std::vector<double> x = {0, 0, 3, 4, 6, 8};
    const Array2<double> D = manifold::pairwise_distances({x.data(), 3, 2, 2, 1});
    EXPECT_EQ(D.data, (std::vector<double>{0, 5, 10, 5, 0, 5, 10, 5, 0}));
    // Zero rows give a 0 x 0 result whatever the column count, even with a null data pointer.
    EXPECT_EQ(manifold::pairwise_distances({nullptr, 0, 4, 4, 1}).shape, (std::array<std::size_t, 2>{0, 0}));
}

TEST(PowerEigen, SmallMatrices) {
    auto rng = SeededRng::from_seed(3);
    // The zero matrix gives zero values and zero vectors for both requested components.
    const auto zero = power_eigen(square(2, {0, 0, 0, 0}), 2, rng);
    EXPECT_EQ(zero.vectors.data, std::vector<double>(4, 0.0));
    EXPECT_EQ(zero.values, std::vector<double>(2, 0.0));

    // The second component of the all-ones matrix vanishes after deflation.
    const auto ones = power_eigen(square(2, {1, 1, 1, 1}), 2, rng);
    // The all-ones matrix has eigenvalue 2 with vector ±(√0.5, √0.5), stored in column 0 of the
    // row-major n x k result, at entries 0 and 2.
    EXPECT_NEAR(ones.values[0], 2.0, 1e-9);
    EXPECT_NEAR(std::abs(ones.vectors.data[0]), std::sqrt(0.5), 1e-9);
    EXPECT_EQ(ones.vectors.data[0], ones.vectors.data[2]);
    // Deflating by 2·v·vᵀ leaves the zero matrix, so the second value and column 1 (entries 1 and
    // 3) stay exactly 0.
    EXPECT_EQ(ones.values[1], 0.0);
    EXPECT_EQ(ones.vectors.data[1], 0.0);
    EXPECT_EQ(ones.vectors.data[3], 0.0);

    // Asking for 5 components of a 2 x 2 matrix caps the result at 2 columns; diag(3, 1) yields 3
    // then 1 with unit axis vectors.
    const auto diagonal = power_eigen(square(2, {3, 0, 0, 1}), 5, rng);
    ASSERT_EQ(diagonal.vectors.shape, (std::array<std::size_t, 2>{2, 2}));
    EXPECT_NEAR(diagonal.values[0], 3.0, 1e-8);
    EXPECT_NEAR(diagonal.values[1], 1.0, 1e-8);
    EXPECT_NEAR(std::abs(diagonal.vectors.data[0]), 1.0, 1e-8);
    EXPECT_NEAR(std::abs(diagonal.vectors.data[3]), 1.0, 1e-8);
}

TEST(PowerEigen, NoComponentsDrawsNothing) {
    auto rng = SeededRng::from_seed(5);
    auto copy = rng;
    // With k = 0 the result is n x 0, and the generator must not be advanced; a copy taken before
    // the call checks this.
    const auto pairs = power_eigen(square(3, std::vector<double>(9, 1.0)), 0, rng);
    EXPECT_EQ(pairs.vectors.shape, (std::array<std::size_t, 2>{3, 0}));
    EXPECT_TRUE(pairs.values.empty());
    EXPECT_EQ(rng.next_u64(), copy.next_u64());
    // An empty matrix yields a 0 x 0 result even when 2 components are requested.
    EXPECT_EQ(power_eigen(Array2<double>({0, 0}), 2, rng).vectors.shape, (std::array<std::size_t, 2>{0, 0}));
}

TEST(PowerEigen, LargestMagnitudesFirstAsASymmetricSolverFindsThem) {
    const int n = 8;
    // The Q factor of a QR is orthonormal, so M = Q·diag(spectrum)·Qᵀ below is symmetric with
    // exactly these eigenpairs.
    Eigen::MatrixXd basis = Eigen::HouseholderQR<Eigen::MatrixXd>(Eigen::MatrixXd::Random(n, n)).householderQ();
    Eigen::VectorXd spectrum(n);
    // Ordered by magnitude with a negative value second, so the results must be 9, then -4.5, then
    // 2, with the sign kept in the value.
    spectrum << 9, -4.5, 2, 0.8, 0.3, -0.1, 0.05, 0.01;
    const Eigen::MatrixXd M = basis * spectrum.asDiagonal() * basis.transpose();
    std::vector<double> values(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) values[i * n + j] = M(i, j);
    auto rng = SeededRng::from_seed(11);
    const auto pairs = power_eigen(square(n, values), 3, rng);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(pairs.values[c], spectrum[c], 1e-8);
        double agreement = 0.0;
        // Column c of the row-major n x 3 result dotted with basis column c; a magnitude of 1
        // means the same direction up to sign.
        for (int i = 0; i < n; ++i) agreement += pairs.vectors.data[i * 3 + c] * basis(i, c);
        EXPECT_NEAR(std::abs(agreement), 1.0, 1e-8);
    }
}

// Power iteration over a stored copy deflated in place after each pair.
manifold::EigenPairs power_eigen_on_a_copy(std::vector<double> W, std::size_t n, std::size_t k, SeededRng& rng) {
    // No more components than rows; the result is zero-filled, so an early stop leaves the
    // remaining columns and values at 0.
    const std::size_t r = std::min(n, k);
    manifold::EigenPairs result{Array2<double>({n, r}, 0.0), std::vector<double>(r, 0.0)};
    auto product = [&](const std::vector<double>& v) {
        std::vector<double> w(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) w[i] += W[i * n + j] * v[j];
        return w;
    };
    auto dot = [](const std::vector<double>& a, const std::vector<double>& b) {
        double s = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
        return s;
    };
    for (std::size_t c = 0; c < r; ++c) {
        std::vector<double> v(n);
        // n uniform draws in [-0.5, 0.5) per component, then normalised; the library must consume
        // the generator in this same order.
        for (double& x : v) x = rng.unit_f64() - 0.5;
        const double s = dot(v, v);
        if (s > 0)
            for (double& x : v) x /= std::sqrt(s);
        for (int iteration = 0; iteration < 100; ++iteration) {
            std::vector<double> w = product(v);
            const double length = std::sqrt(dot(w, w));
            // A product near zero means v lies in the null space of the deflated matrix, so
            // iterating further is pointless.
            if (length < 1e-12) break;
            double e = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                w[i] = w[i] / length;
                // e is the L1 change of the normalised vector. For a negative eigenvalue v flips
                // sign each step, so e stays near 2 and the loop runs all 100 iterations, while
                // the Rayleigh quotient below still gives the negative value.
                e += std::abs(w[i] - v[i]);
            }
            v = w;
            if (e < 1e-8) break;
        }
        const double lambda = dot(v, product(v));
        // A near-zero eigenvalue ends the whole search, which is why the all-ones test sees its
        // second value and column at 0.
        if (std::abs(lambda) < 1e-12) break;
        for (std::size_t i = 0; i < n; ++i) result.vectors.data[i * r + c] = v[i];
        result.values[c] = lambda;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) W[i * n + j] = W[i * n + j] - lambda * v[i] * v[j];
    }
    return result;
}

TEST(PowerEigen, DeflatingWhileReadingMatchesDeflatingACopyBitForBit) {
    for (std::size_t n : {1, 6, 23, 261}) {  // 261: a remainder past a block of columns and a group of rows
        auto data_rng = SeededRng::from_seed(n);
        std::vector<double> values(n * n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= i; ++j) values[i * n + j] = values[j * n + i] = data_rng.unit_f64() - 0.3;
        // Equal seeds make both sides draw the same starting vectors, which exact equality needs.
        auto rng = SeededRng::from_seed(40), reference_rng = SeededRng::from_seed(40);
        const auto pairs = power_eigen(square(n, values), 4, rng);
        const auto expected = power_eigen_on_a_copy(values, n, 4, reference_rng);
        EXPECT_EQ(pairs.vectors.data, expected.vectors.data) << "n = " << n;
        EXPECT_EQ(pairs.values, expected.values) << "n = " << n;
    }
}

// The samples of X in C or Fortran order give one embedding; a layout in neither
// order is refused.
template <class Model>
void expect_layouts(const Model& model) {
    // The same 4 x 2 matrix twice: rows (0,0), (3,4), (6,9) and (1,7), stored by rows and by
    // columns.
    const std::vector<double> c_order = {0, 0, 3, 4, 6, 9, 1, 7}, f_order = {0, 3, 6, 1, 0, 4, 9, 7};
    auto rng = SeededRng::from_seed(5);
    const auto from_rows = model.fit_transform(row_major(c_order, 4, 2), rng);
    // Reseeded so that the second fit starts from the same draws as the first.
    rng = SeededRng::from_seed(5);
    // The column-major view: row stride 1, column stride 4.
    const auto from_columns = model.fit_transform(MatrixView<double>{f_order.data(), 4, 2, 1, 4}, rng);
    ASSERT_TRUE(from_rows.ok());
    ASSERT_TRUE(from_columns.ok());
    EXPECT_EQ(from_rows.value(), from_columns.value());
    // Row stride 4 over the row-major buffer selects rows 0 and 2 as a 2 x 2 matrix, with a gap
    // that fits neither layout, so the fit must return this error.
    const auto strided = model.fit_transform(MatrixView<double>{c_order.data(), 2, 2, 4, 1}, rng);
    ASSERT_FALSE(strided.ok());
    EXPECT_EQ(strided.error().text, "X is not contiguous");
}

TEST(Manifold, ReadsCOrFortranOrderOnly) {
    expect_layouts(Isomap{2, 2});
    expect_layouts(LocallyLinearEmbedding{2, 1});
    expect_layouts(TSNE{2, 6.0});
    expect_layouts(UMAP{2, 2});
}

TEST(Manifold, OneSampleReturnsItsScaledStartRow) {
    const std::vector<double> x = {1.5, -2.0};
    auto expected = [](double scale) {
        auto rng = SeededRng::from_seed(21);
        std::vector<double> start;
        // The expected start is m unit draws from the same seed, scaled by the model's initial
        // spread.
        for (int c = 0; c < 3; ++c) start.push_back(rng.unit_f64() * scale);
        return start;
    };
    auto rng = SeededRng::from_seed(21);
    // TSNE starts at scale 0.0001, as in tsne_by_all_pairs.
    EXPECT_EQ(*(TSNE{3, 30.0}.fit_transform(row_major(x, 1, 2), rng)), expected(0.0001));
    rng = SeededRng::from_seed(21);
    // UMAP starts at scale 0.01, as in umap_by_all_pairs.
    EXPECT_EQ(*(UMAP{3, 15}.fit_transform(row_major(x, 1, 2), rng)), expected(0.01));
}

TEST(Isomap, TwoSamplesGiveOppositeUnitCoordinates) {
    auto rng = SeededRng::from_seed(2);
    const std::vector<double> x = {0, 0, 3, 4};
    // Two samples 5 apart with one output column give a unit-norm column split equally between
    // them: ±√0.5 with opposite signs.
    const auto y = *Isomap{1, 1}.fit_transform(row_major(x, 2, 2), rng);
    ASSERT_EQ(y.size(), 2u);
    EXPECT_NEAR(std::abs(y[0]), std::sqrt(0.5), 1e-12);
    EXPECT_EQ(y[0], -y[1]);
}

// The origin, points on the unit circle around it, the origin again and a copy
// of the first points. The squared distances to the origin are 1 or one ulp
// above, whose roots are both 1; the points come in falling order of their
// squares, so that a choice by squares would differ from the one by distance
// and index.
std::vector<double> circle_with_ties(std::size_t m) {
    // Seeded by m, so every size draws its own angles.
    auto rng = SeededRng::from_seed(m);
    // The squared distance to the origin, written as a difference from 0.0.
    const auto square = [](const std::array<double, 2>& p) {
        return (0.0 - p[0]) * (0.0 - p[0]) + (0.0 - p[1]) * (0.0 - p[1]);
    };
    std::vector<std::array<double, 2>> points;
    while (points.size() < m) {
        const double angle = rng.unit_f64() * 6.283185307179586;
        // Only points whose square is at least 1 are kept, so every stored square is 1 or just
        // above it.
        if (const std::array<double, 2> p = {std::cos(angle), std::sin(angle)}; square(p) >= 1.0) points.push_back(p);
    }
    // Sorted with the largest squares first; the stable sort keeps draw order among equal squares.
    std::stable_sort(points.begin(), points.end(), [&](auto& a, auto& b) { return square(a) > square(b); });
    // Sample 0 is the origin. The circle points follow it, the origin repeats at index m + 1, and
    // copies of the first five points end the list, giving n = m + 7. This requires m of at least
    // 5.
    std::vector<double> x = {0.0, 0.0};
    for (const auto& p : points) x.insert(x.end(), p.begin(), p.end());
    x.insert(x.end(), {0.0, 0.0});
    for (std::size_t p = 0; p < 5; ++p) x.insert(x.end(), points[p].begin(), points[p].end());
    return x;
}

TEST(NeighbourGraph, MatchesTheSortedRowsOfTheDistanceMatrix) {
    const std::vector<double> x = circle_with_ties(120);
    const std::size_t n = x.size() / 2;
    // The reference graph is built from this full distance matrix.
    const Array2<double> D = manifold::pairwise_distances(row_major(x, n, 2));
    // Counts below and above the one where the search switches from insertion to sorting.
    for (std::size_t k : {0, 1, 3, 10, 63, 64, 90, 500}) {
        std::vector<std::vector<std::pair<std::uint32_t, double>>> links(n);
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < n; ++i) {
            const std::span<const double> row(D.data.data() + i * n, n);
            // Takes the min(k, n-1) + 1 nearest entries of row i, which normally include i itself
            // at distance 0. Every other index becomes an edge in both directions, so the expected
            // graph is the symmetric union of the neighbour lists. A count of 500 is capped at n -
            // 1.
            manifold::nearest(row, std::min(k, n - 1) + 1, order);
            for (std::size_t j : order)
                if (j != i) {
                    links[i].emplace_back(std::uint32_t(j), row[j]);
                    links[j].emplace_back(std::uint32_t(i), row[j]);
                }
        }
        const manifold::NeighbourGraph graph = manifold::neighbour_graph(row_major(x, n, 2), k);
        ASSERT_EQ(graph.nodes(), n);
        for (std::size_t a = 0; a < n; ++a) {
            // Sorted by target, then length, and deduplicated, because an edge chosen from both
            // ends was added twice.
            std::sort(links[a].begin(), links[a].end());
            links[a].erase(std::unique(links[a].begin(), links[a].end()), links[a].end());
            std::vector<std::pair<std::uint32_t, double>> found;
            // Edges of node a occupy start[a] up to start[a+1], and they are compared in stored
            // order, so the graph must keep them sorted by target.
            for (std::size_t e = graph.start[a]; e < graph.start[a + 1]; ++e)
                found.emplace_back(graph.to[e], graph.length[e]);
            EXPECT_EQ(found, links[a]) << "k = " << k << ", sample " << a;
        }
    }
}

// Relaxes every edge until nothing changes: the least path sums, each summed
// from the source on, that any order of settling must find.
std::vector<double> relaxed_paths(const manifold::NeighbourGraph& graph, std::size_t source) {
    // Unreachable nodes keep INFINITY.
    std::vector<double> dist(graph.nodes(), INFINITY);
    dist[source] = 0.0;
    // Sweeps every edge until a full pass improves nothing. The lengths are non-negative
    // distances, so the sweeps stop at the least sums.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t a = 0; a < graph.nodes(); ++a)
            for (std::size_t e = graph.start[a]; e < graph.start[a + 1]; ++e)
                if (dist[a] + graph.length[e] < dist[graph.to[e]]) {
                    dist[graph.to[e]] = dist[a] + graph.length[e];
                    changed = true;
                }
    }
    return dist;
}

TEST(ShortestPaths, FindTheLeastPathSumsInEveryNaming) {
    // Many equal lengths, so that equal keys meet in the heap, and samples
    // beyond the reach of the first ones.
    const std::vector<double> x = circle_with_ties(60);
    const std::size_t n = x.size() / 2;
    const std::vector<double> far = [&] {
        std::vector<double> moved = x;
        // Adds 100 to the first coordinate of the second half. With 4 neighbours no edge joins the
        // two halves, so a search from one half cannot reach the other.
        for (std::size_t i = n / 2; i < n; ++i) moved[2 * i] += 100.0;
        return moved;
    }();
    for (const std::vector<double>* samples : {&x, &far}) {
        const manifold::NeighbourGraph graph = manifold::neighbour_graph(row_major(*samples, n, 2), 4);
        // For the far samples the order covers fewer than n samples, which the next line checks.
        const std::vector<std::uint32_t> order = manifold::breadth_first_order(graph);
        if (samples == &far) EXPECT_LT(order.size(), n);
        // The unreached samples appended make a full renaming.
        std::vector<std::uint32_t> everyone = order;
        // Unreached samples are appended in index order, so everyone lists every index exactly
        // once.
        for (std::uint32_t a = 0; a < n; ++a)
            if (std::find(order.begin(), order.end(), a) == order.end()) everyone.push_back(a);
        // In the renamed graph, new index r stands for old sample everyone[r].
        const manifold::NeighbourGraph renamed = manifold::renamed(graph, everyone);
        // One ShortestPaths is reused for every source and both graphs, so each call must give the
        // same result whatever earlier calls left behind.
        manifold::ShortestPaths paths(n);
        for (std::size_t source = 0; source < n; ++source) {
            const std::vector<double> expected = relaxed_paths(graph, source);
            // Both outputs start at INFINITY, so samples the search never reaches are expected to
            // stay infinite.
            std::vector<double> dist(n, INFINITY), in_order(n, INFINITY);
            paths.from(graph, source, dist.data());
            EXPECT_EQ(dist, expected) << "source " << source;
            // q is the source's new name in the renamed graph.
            const std::size_t q = std::find(everyone.begin(), everyone.end(), source) - everyone.begin();
            paths.from(renamed, q, in_order.data());
            // Distance r in the renamed run belongs to old sample everyone[r].
            for (std::size_t r = 0; r < n; ++r) EXPECT_EQ(in_order[r], expected[everyone[r]]);
        }
    }
}

// n x d uniform values in [0, 4), row `copy` a duplicate of row `original`.
std::vector<double> samples_with_a_duplicate(std::size_t n, std::size_t d, std::uint64_t seed, std::size_t original,
                                             std::size_t copy) {
    auto rng = SeededRng::from_seed(seed);
    std::vector<double> x(n * d);
    // Uniform values in [0, 4).
    for (double& v : x) v = rng.unit_f64() * 4.0;
    // Overwrites row copy with row original, so the pair sits at distance 0. Both indices must be
    // below n.
    std::copy(x.begin() + std::ptrdiff_t(original * d), x.begin() + std::ptrdiff_t(original * d + d),
              x.begin() + std::ptrdiff_t(copy * d));
    return x;
}

// The epochs written as a pass over every ordered pair of the dense union matrix,
// drawing the same samples to push away from.
std::vector<double> umap_by_all_pairs(const std::vector<double>& x, std::size_t n, std::size_t d, std::size_t k,
                                      std::size_t m, SeededRng& rng) {
    // Dense distances, so every pair below can be read directly.
    const Array2<double> D = manifold::pairwise_distances({x.data(), n, d, std::ptrdiff_t(d), 1});
    std::vector<double> W(n * n, 0.0), U(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::size_t> order;
        // Takes k + 1 nearest entries and treats order[0] as the sample itself, skipping it in the
        // mean.
        manifold::nearest(std::span<const double>(D.data.data() + i * n, n), k + 1, order);
        double sigma = 0.0;
        // sigma is the mean distance to the k neighbours order[1..k].
        for (std::size_t a = 1; a <= k; ++a) sigma += D.data[i * n + order[a]];
        sigma /= double(k);
        // With k = 0 the mean is 0/0, a NaN, and a zero mean comes from duplicates; the negated
        // test sends both to 1e-12.
        if (!(sigma > 1e-12)) sigma = 1e-12;
        for (std::size_t j : order)
            if (j != i) W[i * n + j] = std::exp(-D.data[i * n + j] / sigma);
    }
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b) U[a * n + b] = W[a * n + b] + W[b * n + a] - W[a * n + b] * W[b * n + a];
    std::vector<double> Y(n * m);
    // Start positions are uniform in [0, 0.01).
    for (double& y : Y) y = rng.unit_f64() * 0.01;
    auto gap = [&](std::size_t a, std::size_t b) {
        double q2 = 0.0;
        for (std::size_t c = 0; c < m; ++c) q2 += (Y[a * m + c] - Y[b * m + c]) * (Y[a * m + c] - Y[b * m + c]);
        return q2;
    };
    for (int epoch = 0; epoch < 200; ++epoch) {
        // The rate falls linearly from 1 at epoch 0 to 0.005 at the last epoch.
        const double rate = 1.0 - epoch / 200.0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                const double w = U[i * n + j];
                // Skips non-edges, which are 0, and negligible weights.
                if (w < 1e-12) continue;
                // Attraction factor 2w/(1 + q²), where q² is the squared gap in the embedding.
                const double f = w * (1.0 / (1.0 + gap(i, j))) * 2.0;
                for (std::size_t c = 0; c < m; ++c) {
                    // Each step is clamped to ±4. i moves toward j and j moves toward i by the
                    // same amount.
                    const double step = rate * std::clamp((Y[i * m + c] - Y[j * m + c]) * f, -4.0, 4.0);
                    Y[i * m + c] -= step;
                    Y[j * m + c] += step;
                }
                // Five negative samples per visited pair, drawn uniformly from all n. A draw can
                // be i itself.
                for (int s = 0; s < 5; ++s) {
                    const std::size_t other = rng.bounded_u64(n);
                    const double q2 = gap(i, other);
                    // A zero gap (the sample itself or a coincident point) is skipped, but its
                    // draw is still consumed.
                    if (!(q2 > 0.0)) continue;
                    // Repulsion 2/((0.001 + q²)(1 + q²)), clamped like attraction, and only i
                    // moves.
                    const double push = 2.0 / ((0.001 + q2) * (1.0 + q2));
                    for (std::size_t c = 0; c < m; ++c)
                        Y[i * m + c] += rate * std::clamp((Y[i * m + c] - Y[other * m + c]) * push, -4.0, 4.0);
                }
            }
    }
    return Y;
}

TEST(UMAP, EdgeListEpochsMatchThePassOverTheDenseUnionBitForBit) {
    const std::size_t n = 40, d = 3;
    // Row 3 duplicates row 7, so one pair sits at distance 0.
    const std::vector<double> x = samples_with_a_duplicate(n, d, 8, 7, 3);
    // k = 0 and k = 60 cover the degenerate bandwidth and a count above n - 1; the reference takes
    // min(k, n - 1).
    for (std::size_t k : {0, 1, 4, 60}) {
        auto rng = SeededRng::from_seed(99), reference_rng = SeededRng::from_seed(99);
        const auto y = *(UMAP{2, k}.fit_transform(row_major(x, n, d), rng));
        EXPECT_EQ(y, umap_by_all_pairs(x, n, d, std::min(k, n - 1), 2, reference_rng)) << "k = " << k;
    }
}

// Two samples: P and Q are both 1/2 from the first step, so no gradient ever moves them.
TEST(TSNE, TwoSamplesStayWhereTheyStart) {
    // start_rng replays the draws that the fit makes for its start.
    auto rng = SeededRng::from_seed(4), start_rng = SeededRng::from_seed(4);
    const std::vector<double> x = {0, 0, 1, 1};
    const auto y = *(TSNE{2, 2.0}.fit_transform(row_major(x, 2, 2), rng));
    std::vector<double> start(4);
    for (double& s : start) s = start_rng.unit_f64() * 0.0001;
    EXPECT_EQ(y, start);
}

// The affinities and iterations written out over dense matrices, pair by pair.
std::vector<double> tsne_by_all_pairs(const std::vector<double>& x, std::size_t n, std::size_t d, std::size_t m,
                                      double perplexity, SeededRng& rng) {
    const Array2<double> D = manifold::pairwise_distances({x.data(), n, d, std::ptrdiff_t(d), 1});
    auto dist = [&](std::size_t i, std::size_t j) { return D.data[i * n + j]; };
    std::vector<double> P(n * n, 0.0);
    // Target entropy log(perplexity/2); perplexity 8 gives log 4.
    const double target = std::log(0.5 * perplexity);
    for (std::size_t i = 0; i < n; ++i) {
        // The smallest squared distance is subtracted inside exp so the closest neighbour gets
        // weight 1 and the row cannot underflow; a duplicate makes it 0.
        double nearest = INFINITY;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i) nearest = std::min(nearest, dist(i, j) * dist(i, j));
        // Bisects on beta, the inverse bandwidth; high stays infinite until entropy first falls
        // below the target.
        double beta = 1.0, low = 0.0, high = INFINITY;
        for (int pass = 0; pass < 50; ++pass) {
            double S = 0.0, E = 0.0;
            for (std::size_t j = 0; j < n; ++j)
                if (j != i) {
                    // The row of P holds the unnormalised weights while E accumulates their
                    // weighted shifted distances.
                    S += P[i * n + j] = std::exp(-(dist(i, j) * dist(i, j) - nearest) * beta);
                    E += (dist(i, j) * dist(i, j) - nearest) * P[i * n + j];
                }
            if (S < 1e-12) break;
            // Entropy of the normalised row; the subtracted shift cancels out of it.
            const double H = std::log(S) + beta * E / S;
            if (std::abs(H - target) < 1e-5) break;
            // Entropy too high means too wide a kernel, so beta rises: doubling while no upper
            // bound exists, otherwise the midpoint.
            if (H > target) {
                low = beta;
                beta = std::isinf(high) ? 2.0 * beta : (beta + high) / 2.0;
            } else {
                high = beta;
                beta = (beta + low) / 2.0;
            }
        }
        // Normalises the row to sum 1 after the search.
        double r = 0.0;
        for (std::size_t j = 0; j < n; ++j) r += P[i * n + j];
        if (r > 0)
            for (std::size_t j = 0; j < n; ++j) P[i * n + j] /= r;
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            // Symmetrised and divided by 2n. The floor of 1e-12 also replaces a NaN, because the
            // negated test catches it. The diagonal stays 0.
            double v = (P[i * n + j] + P[j * n + i]) / (2.0 * double(n));
            if (!(v >= 1e-12)) v = 1e-12;
            P[i * n + j] = P[j * n + i] = v;
        }
    // U holds the per-coordinate updates, and G holds the gains, starting at 1.
    std::vector<double> Y(n * m), U(n * m, 0.0), G(n * m, 1.0);
    // Start positions are uniform in [0, 0.0001).
    for (double& y : Y) y = rng.unit_f64() * 0.0001;
    for (int iteration = 0; iteration < 1000; ++iteration) {
        std::vector<double> num(n * n, 0.0), grad(n * m, 0.0);
        double Z = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) {
                double q2 = 0.0;
                for (std::size_t c = 0; c < m; ++c) q2 += (Y[i * m + c] - Y[j * m + c]) * (Y[i * m + c] - Y[j * m + c]);
                // Student-t kernel 1/(1 + q²), stored for both orders.
                num[i * n + j] = num[j * n + i] = 1.0 / (1.0 + q2);
                // Z sums over ordered pairs, hence the factor 2.
                Z += 2.0 * num[i * n + j];
            }
        if (Z < 1e-12) break;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                if (j == i) continue;
                // Q is floored at 1e-12 before it enters the gradient.
                const double Q = std::max(num[i * n + j] / Z, 1e-12);
                // Gradient factor 4·(P - Q)·kernel, applied along the gap Y_i - Y_j.
                const double f = (P[i * n + j] - Q) * num[i * n + j] * 4.0;
                for (std::size_t c = 0; c < m; ++c) grad[i * m + c] += f * (Y[i * m + c] - Y[j * m + c]);
            }
        for (std::size_t e = 0; e < n * m; ++e) {
            const double g = grad[e];
            // The gain grows by 0.2 when the gradient's sign differs from the last update's (or
            // either is NaN), and otherwise shrinks by 0.8. Since U starts at +0, a negative first
            // gradient counts as a sign change.
            if (std::isnan(g) || std::isnan(U[e]) || std::signbit(g) != std::signbit(U[e])) G[e] += 0.2;
            else G[e] *= 0.8;
            // Gains never fall below 0.01.
            G[e] = std::max(G[e], 0.01);
            // Update: learning rate 200 times gain times gradient, against the gradient, plus
            // momentum 0.5.
            U[e] = g * (G[e] * -200.0) + U[e] * 0.5;
            Y[e] += U[e];
        }
    }
    return Y;
}

TEST(TSNE, RowKernelsMatchThePassOverAllPairsBitForBit) {
    const std::size_t n = 30, d = 4;
    // Row 5 duplicates row 2, so the nearest squared distance for both rows is 0.
    const std::vector<double> x = samples_with_a_duplicate(n, d, 12, 2, 5);
    for (std::size_t m : {1, 2, 3, 5}) {
        auto rng = SeededRng::from_seed(6), reference_rng = SeededRng::from_seed(6);
        const auto y = *(TSNE{m, 8.0}.fit_transform(row_major(x, n, d), rng));
        EXPECT_EQ(y, tsne_by_all_pairs(x, n, d, m, 8.0, reference_rng)) << "m = " << m;
    }
}

}  // namespace
}  // namespace velmoran
