#include "core/ensemble/survival_forest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace velmoran {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(SurvivalLeaf, NelsonAalenOverPositiveTimes) {
    // Positive times, sorted: 1 (event), 1, 3 (event), 3, 5; 0, -2 and NaN are never at risk.
    const std::vector<double> times{3, 1, 3, 0, -2, nan, 5, 1};
    const std::vector<double> events{1, 1, 0, 1, 1, 1, 0, 0.5};
    const SurvivalNode leaf = SurvivalNode::leaf(times, events);
    EXPECT_EQ(leaf.n_samples, 8u);
    EXPECT_TRUE(leaf.is_leaf);
    EXPECT_EQ(leaf.unique_times, (std::vector<double>{1, 3, 5}));
    const double h1 = 1.0 / 5.0, h3 = 1.0 / 3.0 + h1;
    EXPECT_EQ(leaf.cumulative_hazard, (std::vector<double>{h1, h3, h3}));

    // Queries ascending with NaN first; slots put the answers back in any order.
    const std::vector<double> queries{nan, -1.0, 0.5, 1.0, 2.9, 3.0, 1e9};
    const std::vector<std::size_t> slots{6, 5, 4, 3, 2, 1, 0};
    std::vector<double> sums(7, 0.0);
    leaf.add_survival(queries, slots, sums);
    EXPECT_EQ(sums, (std::vector<double>{std::exp(-h3), std::exp(-h3), std::exp(-h1), std::exp(-h1), 1.0, 1.0, 1.0}));
}

TEST(SurvivalLeaf, EmptyLeafSurvivesEverywhere) {
    const SurvivalNode leaf = SurvivalNode::leaf({}, {});
    EXPECT_TRUE(leaf.unique_times.empty());
    std::vector<double> sums{0.5};
    leaf.add_survival(std::vector<double>{10.0}, std::vector<std::size_t>{0}, sums);
    EXPECT_EQ(sums[0], 1.5);
}

// Twelve rows, one per value 0..11 of every column; times 1..12.
struct Sample {
    Array2<double> X;
    std::vector<double> times, events;
    std::vector<std::size_t> positions;

    Sample(std::vector<std::vector<double>> columns, std::vector<double> events_)
        : X({12, columns.size()}), times(12), events(std::move(events_)), positions(12) {
        for (std::size_t i = 0; i < 12; ++i)
            for (std::size_t j = 0; j < columns.size(); ++j) X.data[i * columns.size() + j] = columns[j][i];
        std::iota(times.begin(), times.end(), 1.0);
        std::iota(positions.begin(), positions.end(), std::size_t{0});
    }

    std::unique_ptr<SurvivalNode> grow() const {
        return SurvivalTree::build_tree(X, times, events, positions, 5, 10, 0);
    }
};

const std::vector<double> ramp{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::vector<double> flat(12, 3.0);
const std::vector<double> first_half_events{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};

TEST(SurvivalTree, SplitsWhereTheScoreIsHighest) {
    // Allowed split points leave 5 to 7 rows on the left. With N = 12:
    //   nL = 5, dL = 5: p = 5/12, score = (5 v)^2 / (5 var) = 5 (5 - 5/12)^2 / (11 (35/144) / 12) ~ 471.4
    //   nL = 6, dL = 6: 6 (5.5)^2 / (11 (1/4) / 12)                                         ~ 792.0
    //   nL = 7, dL = 6: 6 (6 - 7/12)^2 / (11 (35/144) / 12)                                  ~ 790.1
    // The flat column offers no split point.
    const auto root = Sample({flat, ramp}, first_half_events).grow();
    ASSERT_FALSE(root->is_leaf);
    EXPECT_EQ(root->feature, 1u);
    EXPECT_EQ(root->threshold, 5.5);
    EXPECT_EQ(root->n_samples, 12u);
    // Six rows cannot leave five on each side: both children are leaves.
    ASSERT_TRUE(root->left->is_leaf && root->right->is_leaf);
    EXPECT_EQ(root->left->unique_times, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(root->left->cumulative_hazard.front(), 1.0 / 6.0);
    EXPECT_EQ(root->right->cumulative_hazard, std::vector<double>(6, 0.0));
}

TEST(SurvivalTree, EqualScoresKeepTheEarlierCandidate) {
    // Two equal columns: the first wins. All censored: every score is 0 and the
    // first allowed split point (five rows left) is taken.
    const auto root = Sample({ramp, ramp}, std::vector<double>(12, 0.0)).grow();
    ASSERT_FALSE(root->is_leaf);
    EXPECT_EQ(root->feature, 0u);
    EXPECT_EQ(root->threshold, 4.5);
    EXPECT_EQ(root->left->n_samples, 5u);
    EXPECT_EQ(root->right->n_samples, 7u);
}

TEST(SurvivalTree, NoSplitPointMeansALeaf) {
    const auto root = Sample({flat}, first_half_events).grow();
    EXPECT_TRUE(root->is_leaf);
    EXPECT_EQ(root->n_samples, 12u);
}

std::size_t depth_of(const SurvivalNode& node) {
    return node.is_leaf ? 0 : 1 + std::max(depth_of(*node.left), depth_of(*node.right));
}

TEST(SurvivalTree, DepthStopsAtTheLimit) {
    const std::size_t n = 20000;
    Array2<double> X({n, 1});
    std::vector<double> times(n), events(n);
    std::vector<std::size_t> positions(n);
    for (std::size_t i = 0; i < n; ++i) {
        X.data[i] = static_cast<double>((i * 7919) % n);
        times[i] = static_cast<double>(i % 97) + 1.0;
        events[i] = (i * 31) % 3 == 0 ? 1.0 : 0.0;
        positions[i] = i;
    }
    const auto root = SurvivalTree::build_tree(X, times, events, positions, 5, 10, 0);
    EXPECT_EQ(depth_of(*root), 10u);
}

}  // namespace
}  // namespace velmoran
