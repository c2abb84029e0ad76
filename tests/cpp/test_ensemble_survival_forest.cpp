/*
 * Checks the survival-forest pieces against direct computations. It covers a leaf's Nelson–Aalen
 * cumulative hazard and the survival it adds for each query, LogRankWalk's incremental score
 * against the log-rank definition, and tree growth against an exhaustive search over split points.
 * The reference search follows the split rules these tests show build_tree keeping: at least five
 * rows on each side, thresholds midway between distinct sorted values, rows at or below the
 * threshold going left, and the earlier candidate kept on equal scores. Depth is checked against
 * the limit passed to build_tree.
 */
#include "core/ensemble/log_rank.hpp"
#include "core/ensemble/survival_forest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace velmoran {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(SurvivalLeaf, NelsonAalenOverTimesFromZero) {
    // Times of 0 or more, sorted: 0 (event), 1 (event), 1, 3 (event), 3, 5; -2 and NaN are never at risk.
    const std::vector<double> times{3, 1, 3, 0, -2, nan, 5, 1};
    // 0.5 is not above 0.5, so the last row (time 1) is censored: at time 1 five rows are at risk
    // and one dies, giving the 1/5 step.
    const std::vector<double> events{1, 1, 0, 1, 1, 1, 0, 0.5};
    // n_samples counts all eight rows, including the two that are never at risk.
    const SurvivalNode leaf = SurvivalNode::leaf(times, events);
    EXPECT_EQ(leaf.n_samples, 8u);
    EXPECT_TRUE(leaf.is_leaf);
    // Censored time 5 still gets an entry, which carries the hazard of time 3 forward; -2 and NaN
    // get none.
    EXPECT_EQ(leaf.unique_times, (std::vector<double>{0, 1, 3, 5}));
    const double h0 = 1.0 / 6.0, h1 = 1.0 / 5.0 + h0, h3 = 1.0 / 3.0 + h1;
    EXPECT_EQ(leaf.cumulative_hazard, (std::vector<double>{h0, h1, h3, h3}));

    // Queries ascending with NaN first; slots put the answers back in any order.
    const std::vector<double> queries{nan, -1.0, 0.5, 1.0, 2.9, 3.0, 1e9};
    // slots[q] is where the answer to queries[q] is added, so the NaN query lands in sums[6] and
    // 1e9 in sums[0].
    const std::vector<std::size_t> slots{6, 5, 4, 3, 2, 1, 0};
    std::vector<double> sums(7, 0.0);
    // Each answer is exp(-H) at the last unique time not after the query, or 1 for a query before
    // time 0 or NaN: 0.5 reads h0, 2.9 reads h1, and 3.0 reads h3.
    leaf.add_survival(queries, slots, sums);
    EXPECT_EQ(sums, (std::vector<double>{std::exp(-h3), std::exp(-h3), std::exp(-h1), std::exp(-h1), std::exp(-h0), 1.0,
                                         1.0}));
}

TEST(SurvivalLeaf, EmptyLeafSurvivesEverywhere) {
    const SurvivalNode leaf = SurvivalNode::leaf({}, {});
    EXPECT_TRUE(leaf.unique_times.empty());
    std::vector<double> sums{0.5};
    // With no times, every query survives with probability 1, which is added to what the slot
    // already holds: 0.5 + 1.
    leaf.add_survival(std::vector<double>{10.0}, std::vector<std::size_t>{0}, sums);
    EXPECT_EQ(sums[0], 1.5);
}

// Twelve rows, one per value 0..11 of every column; times 1..12.
struct Sample {
    // Row-major, 12 rows by one column per entry of columns.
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
        // 5 is the fewest rows a split may leave on either side and 10 is the depth limit, as the
        // tests below bear out.
        return SurvivalTree::build_tree(X, times, events, positions, 5, 10, 0);
    }
};

const std::vector<double> ramp{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::vector<double> flat(12, 3.0);

TEST(SurvivalTree, SplitsOnTheColumnThatOrdersTheTimes) {
    // Every row an event: the counts alone cannot tell the columns apart, the
    // times can. Log-rank scores of the allowed split points (5 to 7 rows left):
    // ramp 13.20, 12.09, 10.74; scrambled 0.12, 0.20, 0.82.
    const std::vector<double> scrambled{7, 2, 10, 4, 0, 11, 5, 8, 1, 9, 3, 6};
    // Column 0 is scrambled and column 1 is the ramp; since row i has time i + 1 and ramp value i,
    // cutting the ramp separates early deaths from late ones.
    const auto root = Sample({scrambled, ramp}, std::vector<double>(12, 1.0)).grow();
    ASSERT_FALSE(root->is_leaf);
    EXPECT_EQ(root->feature, 1u);
    // 4.5 is midway between ramp values 4 and 5 and sends five rows left, the highest-scoring
    // allowed split.
    EXPECT_EQ(root->threshold, 4.5);
    EXPECT_EQ(root->n_samples, 12u);
    // Seven rows cannot leave five on each side: both children are leaves.
    ASSERT_TRUE(root->left->is_leaf && root->right->is_leaf);
    EXPECT_EQ(root->left->unique_times, (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(root->right->unique_times, (std::vector<double>{6, 7, 8, 9, 10, 11, 12}));
}

// The log-rank statistic of `left` against the other rows, straight from its
// definition over the event times.
double log_rank_score(const std::vector<double>& times, const std::vector<double>& events,
                      const std::vector<bool>& left) {
    // Event times come only from rows with time >= 0 and an event above 0.5, so negative or NaN
    // times and event values of 0.5 add no time.
    std::vector<double> event_times;
    for (std::size_t i = 0; i < times.size(); ++i)
        if (times[i] >= 0.0 && events[i] > 0.5) event_times.push_back(times[i]);
    std::sort(event_times.begin(), event_times.end());
    event_times.erase(std::unique(event_times.begin(), event_times.end()), event_times.end());
    double U = 0.0, V = 0.0;
    for (const double g : event_times) {
        double Y = 0, d = 0, L = 0, dL = 0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            // The negated test also drops NaN times, which compare false with everything.
            if (!(times[i] >= g)) continue;
            const bool dies = times[i] == g && events[i] > 0.5;
            Y += 1;
            d += dies;
            L += left[i];
            dL += left[i] && dies;
        }
        // Observed minus expected deaths on the left at time g.
        U += dL - d * L / Y;
        // Hypergeometric variance of the left deaths; with one row at risk the term is skipped,
        // avoiding a division by Y - 1 = 0.
        if (Y > 1) V += d * (Y - d) / (Y - 1) * (L / Y) * (1 - L / Y);
    }
    // With no variance (for example, all rows censored or no row yet on the left) the score is 0
    // instead of 0/0.
    return V > 0 ? U * U / V : 0.0;
}

TEST(LogRankWalk, ScoresEveryLeftSideAsTheDefinitionDoes) {
    // Tied times, a time of 0, censored rows, rows never at risk (negative, NaN), events
    // given as values above 0.5; rows move left in a scrambled order.
    const std::vector<double> times{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 0, -1, nan, 2, 7, 1, 8, 2, 8};
    const std::vector<double> events{1, 1, 0, 1, 1, 0.7, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0.5, 0, 1, 1, 1};
    const EventTimes event_times(times, events);
    LogRankWalk walk(event_times);
    std::vector<bool> left(times.size(), false);
    // The second round checks that restart clears the walk, since it moves rows in a different
    // order.
    for (int round = 0; round < 2; ++round) {
        walk.restart();
        std::fill(left.begin(), left.end(), false);
        for (std::size_t step = 0; step < times.size(); ++step) {
            // 7 and 20 share no factor, so each row moves left exactly once per round; round 1
            // shifts the order by 3.
            const std::size_t i = (step * 7 + round * 3) % times.size();
            // The walk is fed each row's rank and event flag from EventTimes, not the raw time.
            walk.move_left(event_times.rank[i], event_times.event[i] != 0);
            left[i] = true;
            const double expected = log_rank_score(times, events, left);
            // The tolerance scales with the score and has a floor of 1e-12 near zero.
            EXPECT_NEAR(walk.score(), expected, 1e-12 * (1.0 + expected)) << "round " << round << ", step " << step;
        }
    }
}

struct Choice {
    std::size_t feature = 0;
    double threshold = 0.0;
};

// The best split of rows `rows` by trying every allowed split point.
Choice best_split(const Array2<double>& X, const std::vector<double>& times, const std::vector<double>& events,
                  const std::vector<std::size_t>& rows) {
    std::vector<double> t, e;
    for (std::size_t r : rows) t.push_back(times[r]), e.push_back(events[r]);
    Choice best;
    // Scores are never negative, so starting at -1 lets the first candidate win even at score 0.
    double best_score = -1.0;
    for (std::size_t f = 0; f < X.shape[1]; ++f) {
        std::vector<double> values;
        for (std::size_t r : rows) values.push_back(X.data[r * X.shape[1] + f]);
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // k is the last left row in sorted order; starting at 4 with k + 5 < size leaves at least
        // five rows on each side, so for 12 rows k runs 4..6 and 5 to 7 rows go left.
        for (std::size_t k = 4; k + 5 < sorted.size(); ++k) {
            // No threshold separates equal neighbours, so they are skipped.
            if (sorted[k + 1] == sorted[k]) continue;
            const double threshold = (sorted[k] + sorted[k + 1]) * 0.5;
            std::vector<bool> left(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) left[i] = values[i] <= threshold;
            const double score = log_rank_score(t, e, left);
            // Strict > keeps the earlier column, and the lower threshold, on ties.
            if (score > best_score) best_score = score, best = {f, threshold};
        }
    }
    return best;
}

TEST(SurvivalTree, SplitsAgreeWithTheLogRankStatistic) {
    // Tied times, censored rows, rows never at risk, tied column values.
    const std::size_t n = 240, cols = 3;
    Array2<double> X({n, cols});
    std::vector<double> times(n), events(n);
    std::vector<std::size_t> positions(n);
    std::uint64_t state = 12345;
    // A 64-bit linear congruential step; the top 53 bits scaled by 2^-53 give a double in [0, 1).
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    for (std::size_t i = 0; i < n; ++i) {
        // Columns 0 and 1 hold integers 0..199 and column 2 only 0..8, so column 2 has many tied
        // values.
        for (std::size_t j = 0; j < cols; ++j) X.data[i * cols + j] = std::floor(next() * (j == 2 ? 9 : 200));
        // The hazard rises with column 0 and falls with column 2; column 1 does not enter it.
        const double hazard = std::exp(X.data[i * cols] / 100.0 - X.data[i * cols + 2] / 4.0);
        // Every 17th row gets time 0; every other row gets an exponential draw, scaled by 10 and
        // rounded up to an integer, which yields tied times.
        times[i] = i % 17 == 0 ? 0.0 : std::ceil(-std::log(1.0 - next()) / hazard * 10.0);
        events[i] = next() < 0.7 ? 1.0 : 0.0;
        positions[i] = i;
    }
    const auto root = SurvivalTree::build_tree(X, times, events, positions, 5, 10, 0);
    // The root and both children chose what trying every split point chooses.
    const std::vector<const SurvivalNode*> nodes{root.get(), root->left.get(), root->right.get()};
    std::vector<std::vector<std::size_t>> rows{positions, {}, {}};
    // Rows at or below the root threshold go to the left child's list (index 1), matching
    // best_split's rule.
    for (std::size_t i = 0; i < n; ++i) rows[root->threshold >= X.data[i * cols + root->feature] ? 1 : 2].push_back(i);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        // Each of the three nodes must have split, or there would be no choice to compare.
        ASSERT_FALSE(nodes[k]->is_leaf);
        const Choice expected = best_split(X, times, events, rows[k]);
        EXPECT_EQ(nodes[k]->feature, expected.feature) << "node " << k;
        EXPECT_EQ(nodes[k]->threshold, expected.threshold) << "node " << k;
    }
}

TEST(SurvivalTree, EqualScoresKeepTheEarlierCandidate) {
    // Two equal columns: the first wins. All censored: every score is 0 and the
    // first allowed split point (five rows left) is taken.
    const auto root = Sample({ramp, ramp}, std::vector<double>(12, 0.0)).grow();
    ASSERT_FALSE(root->is_leaf);
    EXPECT_EQ(root->feature, 0u);
    EXPECT_EQ(root->threshold, 4.5);
    // Values 0..4 go left and 5..11 go right.
    EXPECT_EQ(root->left->n_samples, 5u);
    EXPECT_EQ(root->right->n_samples, 7u);
}

TEST(SurvivalTree, NoSplitPointMeansALeaf) {
    // Every value is 3.0, so no adjacent sorted pair differs and no threshold exists.
    const auto root = Sample({flat}, std::vector<double>(12, 1.0)).grow();
    EXPECT_TRUE(root->is_leaf);
    EXPECT_EQ(root->n_samples, 12u);
}

std::size_t depth_of(const SurvivalNode& node) {
    // Counts splits along the longest path; a lone leaf has depth 0.
    return node.is_leaf ? 0 : 1 + std::max(depth_of(*node.left), depth_of(*node.right));
}

TEST(SurvivalTree, DepthStopsAtTheLimit) {
    const std::size_t n = 20000;
    Array2<double> X({n, 1});
    std::vector<double> times(n), events(n);
    std::vector<std::size_t> positions(n);
    for (std::size_t i = 0; i < n; ++i) {
        // 7919 shares no factor with 20000, so X is a permutation of 0..19999 with no ties.
        X.data[i] = static_cast<double>((i * 7919) % n);
        // Times cycle through 1..97; because 31 leaves remainder 1 mod 3, exactly the rows with i
        // % 3 == 0 are events.
        times[i] = static_cast<double>(i % 97) + 1.0;
        events[i] = (i * 31) % 3 == 0 ? 1.0 : 0.0;
        positions[i] = i;
    }
    const auto root = SurvivalTree::build_tree(X, times, events, positions, 5, 10, 0);
    // Every node holds distinct values, so any node with ten or more rows has a split point;
    // stopping at 10 comes from the limit, not from a lack of candidates.
    EXPECT_EQ(depth_of(*root), 10u);
}

}  // namespace
}  // namespace velmoran
