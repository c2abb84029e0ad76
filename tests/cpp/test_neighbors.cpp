#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/neighbors/kd_tree.hpp"
#include "core/neighbors/local_outlier_factor.hpp"

namespace velmoran {
namespace {

std::vector<std::size_t> indices_of(const NeighborList& list) {
    std::vector<std::size_t> out;
    for (const Neighbor& n : list) out.push_back(n.index);
    return out;
}

TEST(CandidateHeap, EqualDistancesKeepTheArrayOrderOfPushAndPop) {
    // Equal keys order by row: pushes of rows 0, 1, 2 leave the array [2, 0, 1].
    CandidateHeap heap;
    for (std::size_t i = 0; i < 3; ++i) heap.push({1.0, i});
    EXPECT_EQ(heap.greatest().index, 2u);
    CandidateHeap copy = heap;
    EXPECT_EQ(indices_of(std::move(copy).into_sorted()), (std::vector<std::size_t>{2, 0, 1}));
    // Popping moves the last entry down to the bottom, then up past its new parent.
    heap.pop_greatest();
    EXPECT_EQ(indices_of(std::move(heap).into_sorted()), (std::vector<std::size_t>{1, 0}));
}

TEST(CandidateHeap, PopKeepsTheGreatestOnTop) {
    CandidateHeap heap;
    const double keys[] = {5, 1, 9, 3, 7, 2, 8, 0, 6, 4};
    for (std::size_t i = 0; i < 10; ++i) heap.push({keys[i], i});
    for (double expected : {9.0, 8.0, 7.0, 6.0, 5.0}) {
        EXPECT_EQ(heap.greatest().distance, expected);
        heap.pop_greatest();
    }
    EXPECT_EQ(indices_of(std::move(heap).into_sorted()), (std::vector<std::size_t>{7, 1, 5, 3, 9}));
}

TEST(KDTree, EmptyTreeAndZeroNeighbours) {
    const KDTree empty = KDTree::build(Array2<double>({0, 2}));
    const double query[] = {0.0, 0.0};
    EXPECT_TRUE(empty.k_nearest(query, 3).empty());
    NeighborList found;
    empty.within(query, 1.0, found);
    EXPECT_TRUE(found.empty());
    const KDTree tree = KDTree::build(Array2<double>({2, 2}, {1.0, 2.0, 3.0, 4.0}));
    EXPECT_TRUE(tree.k_nearest(query, 0).empty());
    EXPECT_EQ(indices_of(tree.k_nearest(query, 5)), (std::vector<std::size_t>{0, 1}));
}

TEST(KDTree, DuplicateRowsComeOutInHeapOrder) {
    // Four copies of one row: the build's median order decides the visits, the
    // heap's array order the result; all four come back at distance 0.
    const KDTree tree = KDTree::build(Array2<double>({4, 1}, 0.0));
    const double query[] = {0.0};
    const NeighborList all = tree.k_nearest(query, 4);
    ASSERT_EQ(all.size(), 4u);
    for (const Neighbor& n : all) EXPECT_EQ(n.distance, 0.0);
}

TEST(LocalOutlierFactor, TenRowsWithOneFarAway) {
    LocalOutlierFactor lof;
    lof.n_neighbors = 2;
    std::vector<double> column{0, 1, 2, 3, 4, 5, 6, 7, 8, 100};
    ASSERT_TRUE(lof.fit({column.data(), 10, 1, 1, 1}).ok());
    const std::vector<double>& factors = lof.negative_outlier_factor->data;
    EXPECT_DOUBLE_EQ(factors[9], -185.0 / 3.0);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_GE(factors[i], -5.0 / 4.0 - 1e-12);
        EXPECT_LE(factors[i], -5.0 / 6.0 + 1e-12);
    }
}

TEST(LocalOutlierFactor, IdenticalRowsGetFiniteFactors) {
    LocalOutlierFactor lof;
    lof.n_neighbors = 2;
    std::vector<double> column{0, 0, 0, 1, 9};
    ASSERT_TRUE(lof.fit({column.data(), 5, 1, 1, 1}).ok());
    const std::vector<double>& factors = lof.negative_outlier_factor->data;
    // The copies' reachability sums of 0 stand at 2 x 1e-10 x the largest k-distance (9).
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(factors[i], -1.0);
    EXPECT_DOUBLE_EQ(factors[3], -2.0 / 1.8e-9);  // its two neighbours are copies, of density 2 / 1.8e-9
    EXPECT_TRUE(std::isfinite(factors[4]));
}

}  // namespace
}  // namespace velmoran
