// Growth paths the Python classes do not reach: binned mode (set by the boosting
// cores), index lists with repeats, a column order and coded labels shared
// between trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "core/base/encoding.hpp"
#include "core/base/fault.hpp"
#include "core/tree/bin_codes.hpp"
#include "core/tree/binned_growth.hpp"
#include "core/tree/split.hpp"
#include "core/tree/split_point.hpp"
#include "core/tree/tree.hpp"

namespace velmoran {
namespace {

// A row-major view: row stride cols, column stride 1.
MatrixView<double> view(const std::vector<double>& data, std::size_t rows, std::size_t cols) {
    return {data.data(), rows, cols, std::ptrdiff_t(cols), 1};
}

VectorView<double> view(const std::vector<double>& y) { return {y.data(), y.size(), 1}; }

// Each call takes one 64-bit linear congruential step and returns its top 31 bits.
struct Lcg {
    std::uint64_t state;
    std::uint64_t operator()() { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; }
};

// rows x cols whole-number bins below 255.
std::vector<double> whole_bins(std::size_t rows, std::size_t cols, Lcg& next) {
    std::vector<double> X(rows * cols);
    // The values run from 0 to 254, so every entry is a valid bin below max_bins 255.
    for (double& x : X) x = static_cast<double>(next() % 255);
    return X;
}

// A fixed stream of doubles in [0, 1).
auto uniform_stream(std::uint64_t seed) {
    // Shifting the 31-bit output right by 7 leaves 24 bits, and dividing by 2^24 puts the value in
    // [0, 1).
    return [next = Lcg{seed}]() mutable { return double(next() >> 7) / double(1 << 24); };
}

// One split gives three nodes. The threshold 100.5 falls in the gap between bins 100 and 101, and
// with no missing rows the NaN side is reported as left.
TEST(BinnedTree, SplitsBetweenBinsAndNeverAtTheLastBin) {
    // bins 0..254; the target jumps between bin 100 and 101
    std::vector<double> X, y;
    for (int b = 0; b < 255; ++b) {
        X.push_back(b);
        y.push_back(b <= 100 ? 0.0 : 1.0);
    }
    DecisionTreeRegressor tree(1, 2, 1, std::nullopt, 0);
    tree.is_binned = true;
    tree.max_bins = 255;
    ASSERT_TRUE(tree.fit(view(X, 255, 1), view(y)).ok());
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[0].threshold, 100.5);
    EXPECT_TRUE(tree.nodes[0].nan_go_left);
}

TEST(BinnedTree, BinsAtOrAboveMaxBinsCountAsMissing) {
    // Rows in bin 300 are missing for the histograms: with max_bins 255 they are
    // placed on the side that scores best, here with the 1-targets on the left.
    std::vector<double> X{0, 0, 300, 300, 9, 9}, y{1, 1, 1, 1, 5, 5};
    DecisionTreeRegressor tree(1, 2, 1, std::nullopt, 0);
    tree.is_binned = true;
    tree.max_bins = 255;
    ASSERT_TRUE(tree.fit(view(X, 6, 1), view(y)).ok());
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[0].threshold, 0.5);
    EXPECT_TRUE(tree.nodes[0].nan_go_left);
    // the partition compares the raw value: 300 goes right, onto the 5-targets
    EXPECT_EQ(tree.nodes[1].n_samples, 2u);
    EXPECT_EQ(tree.nodes[2].value[0], 3.0);
}

// alone is fitted normally. shared is a copy made before that fit and is grown through BinCodes
// and BinnedGrowth, with its generator seeded from the same random_state. Equal encodings show
// that both paths give one tree.
TEST(BinnedTree, SharedBinCodesGiveTheSameTree) {
    // Big enough that the root searches its columns on the worker pool.
    const std::size_t rows = 6000, cols = 16;
    Lcg next{12345};
    std::vector<double> X = whole_bins(rows, cols, next), y(rows);
    for (std::size_t r = 0; r < rows; ++r) y[r] = X[r * cols + 3] * 0.01 + static_cast<double>(next() % 100) * 0.001;
    // Every 97th entry becomes NaN, spreading missing values over all columns.
    for (std::size_t i = 0; i < X.size(); i += 97) X[i] = std::numeric_limits<double>::quiet_NaN();
    DecisionTreeRegressor alone(6, 2, 1, std::nullopt, 0);
    alone.is_binned = true;
    alone.max_bins = 255;
    DecisionTreeRegressor shared = alone;
    ASSERT_TRUE(alone.fit(view(X, rows, cols), view(y)).ok());
    // As a boosting model grows its stages: codes made once, one grower's buffers.
    const BinCodes codes = BinCodes::build(view(X, rows, cols), 255);
    BinnedGrowth growth;
    // The targets are written into the grower's own buffer before grow reads them.
    std::copy(y.begin(), y.end(), growth.targets(rows).begin());
    SeededRng rng = SeededRng::from_seed_or_entropy(shared.random_state);
    shared.take_nodes(growth.grow(shared, codes, view(X, rows, cols), {}, rng));
    EXPECT_GT(alone.nodes.size(), 60u);
    EXPECT_EQ(encoding::encode(alone), encoding::encode(shared));
}

// The bootstrap list draws rows with repeats. Each max_features setting is grown with max_bins
// 255, 300 and 70000 and compared with the first tree.
TEST(BinnedTree, EveryCodeWidthGivesTheSameTree) {
    // Bins 0..254 need no code for missing entries whatever max_bins is: codes of
    // one, two and four bytes must grow one tree, also with drawn columns and
    // an index list that repeats rows.
    const std::size_t rows = 3000, cols = 5;
    Lcg next{99};
    std::vector<double> X = whole_bins(rows, cols, next), y(rows);
    for (std::size_t r = 0; r < rows; ++r) y[r] = (X[r * cols + 1] > 100) + static_cast<double>(next() % 50) * 0.01;
    std::vector<std::uint64_t> bootstrap;
    for (std::size_t i = 0; i < rows; ++i) bootstrap.push_back(next() % rows);
    for (std::optional<std::uint64_t> max_features :
         {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{2}}) {
        std::vector<std::vector<TreeNode>> grown;
        for (std::uint64_t max_bins : {255u, 300u, 70000u}) {
            DecisionTreeRegressor tree(8, 2, 1, max_features, 4);
            tree.is_binned = true;
            tree.max_bins = max_bins;
            tree.fit_with_indices(view(X, rows, cols), view(y), bootstrap);
            grown.push_back(tree.nodes);
        }
        EXPECT_GT(grown[0].size(), 100u);
        for (const auto& nodes : grown) EXPECT_EQ(encoding::encode(nodes), encoding::encode(grown[0]));
    }
}

// Row 0 listed three times counts three times: the root holds 4 samples, and class 0 has weight
// 3/4.
TEST(TreeGrowth, RepeatedRowsCountEveryTime) {
    std::vector<double> X{1, 2}, y{0, 1};
    DecisionTreeClassifier tree(std::nullopt, 2, 1, std::nullopt, 0);
    tree.fit_with_indices(view(X, 2, 1), view(y), std::vector<std::uint64_t>{0, 0, 0, 1});
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[0].n_samples, 4u);
    EXPECT_EQ(tree.nodes[0].value, (NodeValues{0.75, 0.25}));
}

// The classes come from every label in y, so label 2 counts as a class even though its row is
// never listed, and every node gives it weight 0.
TEST(TreeGrowth, LabelsOutsideTheIndexListStillDefineClasses) {
    std::vector<double> X{1, 2, 3}, y{0, 1, 2};
    DecisionTreeClassifier tree(std::nullopt, 2, 1, std::nullopt, 0);
    tree.fit_with_indices(view(X, 3, 1), view(y), std::vector<std::uint64_t>{0, 1});
    EXPECT_EQ(tree.n_classes, 3u);
    for (const TreeNode& node : tree.nodes) EXPECT_EQ(node.value[2], 0.0);
}

// Index 2 has no target. The fault must leave the tree's encoding as it was before the call.
TEST(TreeGrowth, RowBeyondTheTargetsFaultsAndChangesNothing) {
    std::vector<double> X{1, 2, 3}, y{0, 1};
    DecisionTreeRegressor tree;
    const auto before = encoding::encode(tree);
    EXPECT_THROW(tree.fit_with_indices(view(X, 3, 1), view(y), std::vector<std::uint64_t>{0, 1, 2}), InternalFault);
    EXPECT_EQ(encoding::encode(tree), before);
}

// A ColumnOrder built once, with column 2 categorical, is passed to one tree only. It must give
// the tree that building the order inside the fit gives.
TEST(TreeGrowth, SharedColumnOrderGivesTheSameTrees) {
    std::vector<double> X, y;
    auto next = uniform_stream(7);
    const std::size_t rows = 500, cols = 4;
    for (std::size_t i = 0; i < rows * cols; ++i) X.push_back(i % 7 == 3 ? std::nan("") : std::round(next() * 20));
    for (std::size_t i = 0; i < rows; ++i) y.push_back(next());
    std::vector<std::uint64_t> bootstrap;
    for (std::size_t i = 0; i < rows; ++i) bootstrap.push_back(static_cast<std::uint64_t>(next() * rows));
    const std::vector<std::uint64_t> categorical{2};
    const ColumnOrder order = ColumnOrder::build(view(X, rows, cols), categorical);
    for (std::uint64_t seed = 0; seed < 3; ++seed) {
        DecisionTreeRegressor alone(std::nullopt, 2, 1, 2, seed), shared(std::nullopt, 2, 1, 2, seed);
        alone.categorical_features = shared.categorical_features = categorical;
        alone.fit_with_indices(view(X, rows, cols), view(y), bootstrap);
        shared.fit_with_indices(view(X, rows, cols), view(y), bootstrap, &order);
        EXPECT_EQ(encoding::encode(alone), encoding::encode(shared));
        EXPECT_GT(alone.nodes.size(), 50u);
    }
}

TEST(TreeGrowth, CountsBeyondTheirEntryBitsGrowTheSameTree) {
    // Below 2^21 rows a sorted entry holds its row's count up to 1024; with one
    // row listed 1100 times every count is kept by row instead. The unlisted
    // rows after the first 64 change nothing.
    const std::size_t listed = 64, rows = (std::size_t{1} << 20) + 1, cols = 2;
    const double inf = std::numeric_limits<double>::infinity();
    auto next = uniform_stream(5);
    std::vector<double> X(rows * cols, 0.0), y(rows, 0.0);
    for (std::size_t r = 0; r < listed; ++r) {
        X[r * cols] = std::round(next() * 20);
        // Column 1 mixes NaN, both infinities and uniform values so that every kind of entry is
        // sorted.
        X[r * cols + 1] = r % 9 == 4 ? std::nan("") : r % 7 == 2 ? (r % 2 ? inf : -inf) : next();
        y[r] = next();
    }
    std::vector<std::uint64_t> indices;
    for (std::size_t i = 0; i < 3 * listed; ++i) indices.push_back(static_cast<std::uint64_t>(next() * listed));
    for (std::uint64_t r : {std::uint64_t{9}, std::uint64_t{11}})
        for (std::size_t i = 0; i < 1100; ++i) indices.push_back(r);
    for (std::uint64_t seed = 0; seed < 2; ++seed) {
        DecisionTreeRegressor few(std::nullopt, 2, 1, 1, seed), many = few;
        // few sees only the first 64 rows and many the whole table. Every index is below 64, so
        // both list the same rows.
        few.fit_with_indices(view(X, listed, cols), view(y), indices);
        many.fit_with_indices(view(X, rows, cols), view(y), indices);
        EXPECT_GT(few.nodes.size(), 8u);
        EXPECT_EQ(encoding::encode(few), encoding::encode(many));
    }
}

TEST(TreeGrowth, ValuesWithin1e12AreSeparatedOnlyWithoutACloserValueBetween) {
    // 0 and 1.2e-12 lie 1e-12 apart or more, but each lies within 1e-12 of 6e-13.
    std::vector<double> X{0.0, 6e-13, 1.2e-12}, y{0.0, 5.0, 10.0};
    DecisionTreeRegressor all, ends;
    // Each neighbouring pair lies within 1e-12, so no split is made and the root stays alone.
    all.fit_with_indices(view(X, 3, 1), view(y), std::vector<std::uint64_t>{0, 1, 2});
    EXPECT_EQ(all.nodes.size(), 1u);
    // Without 6e-13 between them, 0 and 1.2e-12 separate, at their midpoint 6e-13.
    ends.fit_with_indices(view(X, 3, 1), view(y), std::vector<std::uint64_t>{2, 0, 2});
    ASSERT_EQ(ends.nodes.size(), 3u);
    EXPECT_EQ(ends.nodes[0].threshold, 6e-13);
}

// fit_member takes coded labels (or the raw targets for the regressor), 32-bit rows and a shared
// column order. Fed the same rows as fit_with_indices, it must grow the same tree.
TEST(TreeGrowth, ForestMembersGrowTheTreesTheirRowsGiveAlone) {
    std::vector<double> X, y;
    auto next = uniform_stream(11);
    const std::size_t rows = 400, cols = 4;
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < rows * cols; ++i) {
        const double v = std::round(next() * 12);
        X.push_back(i % 11 == 2 ? std::nan("") : i % 13 == 1 ? (v > 6 ? inf : -inf) : v);
    }
    for (std::size_t i = 0; i < rows; ++i) y.push_back(std::floor(next() * 3));
    std::vector<std::uint64_t> indices;
    std::vector<std::uint32_t> member_rows;
    for (std::size_t i = 0; i < rows; ++i) {
        indices.push_back(static_cast<std::uint64_t>(next() * rows));
        member_rows.push_back(static_cast<std::uint32_t>(indices.back()));
    }
    const std::vector<std::uint64_t> categorical{3};
    const ColumnOrder order = ColumnOrder::build(view(X, rows, cols), categorical);
    const LabelCoding labels = LabelCoding::of(view(y));
    for (std::uint64_t seed = 0; seed < 3; ++seed) {
        DecisionTreeClassifier alone(std::nullopt, 2, 1, 2, seed), member(std::nullopt, 2, 1, 2, seed);
        alone.categorical_features = member.categorical_features = categorical;
        alone.fit_with_indices(view(X, rows, cols), view(y), indices);
        member.fit_member(view(X, rows, cols), labels, member_rows, &order);
        EXPECT_EQ(encoding::encode(alone), encoding::encode(member));
        EXPECT_GT(alone.nodes.size(), 30u);
        DecisionTreeRegressor alone_r(std::nullopt, 2, 1, 2, seed), member_r(std::nullopt, 2, 1, 2, seed);
        alone_r.categorical_features = member_r.categorical_features = categorical;
        alone_r.fit_with_indices(view(X, rows, cols), view(y), indices);
        member_r.fit_member(view(X, rows, cols), view(y), member_rows, &order);
        EXPECT_EQ(encoding::encode(alone_r), encoding::encode(member_r));
    }
}

// Rows listed several times grow the tree that copies of them, each listed once,
// grow: the same splits, counts and sums. The regressor's values differ between
// rows (ties between rows would sum in another order); the classifier's counts
// are exact, so its finite values tie freely. One row per column holds an
// infinity, whose copies may be split apart; NaN rows are listed apart from
// their repeats.
TEST(TreeGrowth, RepeatedRowsGrowTheTreeTheirCopiesGrow) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::size_t rows = 300, cols = 4;
    auto next = uniform_stream(5);
    std::vector<double> X_reg, X_clf, y_reg, y_clf;
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            // Because 307 is prime and 7 + 2j is below it, the values i * (7 + 2j) mod 307 are
            // distinct for the 300 rows of a column.
            const double distinct = static_cast<double>((i * (7 + 2 * j)) % 307);
            const bool missing = (i + j) % 9 == 4;
            const double infinity = j % 2 ? inf : -inf;
            // Row 3 + j holds the infinity of column j, so there are four such rows.
            X_reg.push_back(missing ? std::nan("") : i == 3 + j ? infinity : distinct);
            // Dividing by 40 and rounding leaves a handful of values, so the classifier's columns
            // tie often.
            X_clf.push_back(missing ? std::nan("") : i == 3 + j ? infinity : std::round(distinct / 40));
        }
    for (std::size_t i = 0; i < rows; ++i) {
        y_reg.push_back(next() * 10 - 3);
        y_clf.push_back(std::floor(next() * 3));
    }
    // Every row of the infinities several times, the rest drawn.
    std::vector<std::uint64_t> indices;
    for (std::size_t i = 0; i < rows; ++i)
        indices.push_back(i % 10 < 2 ? 3 + i % 4 : static_cast<std::uint64_t>(next() * rows));
    // Builds a table with one row per index entry, in list order. Since the list has rows entries,
    // the copy has the same shape as the original.
    auto copies = [&](const std::vector<double>& X, const std::vector<double>& y) {
        std::pair<std::vector<double>, std::vector<double>> out;
        for (std::uint64_t r : indices) {
            out.first.insert(out.first.end(), X.begin() + r * cols, X.begin() + (r + 1) * cols);
            out.second.push_back(y[r]);
        }
        return out;
    };
    const auto [X_reg_copies, y_reg_copies] = copies(X_reg, y_reg);
    const auto [X_clf_copies, y_clf_copies] = copies(X_clf, y_clf);
    for (std::uint64_t seed = 0; seed < 4; ++seed) {
        const std::optional<std::uint64_t> features = seed % 2 ? std::optional<std::uint64_t>(2) : std::nullopt;
        DecisionTreeRegressor listed(std::nullopt, 2, 1, features, seed), copied(std::nullopt, 2, 1, features, seed);
        listed.fit_with_indices(view(X_reg, rows, cols), view(y_reg), indices);
        ASSERT_TRUE(copied.fit(view(X_reg_copies, rows, cols), view(y_reg_copies)).ok());
        EXPECT_EQ(encoding::encode(listed), encoding::encode(copied));
        EXPECT_GT(listed.nodes.size(), 100u);
        DecisionTreeClassifier listed_c(std::nullopt, 2, 1, features, seed);
        DecisionTreeClassifier copied_c(std::nullopt, 2, 1, features, seed);
        // The classifier also treats column 2 as categorical, on both sides.
        listed_c.categorical_features = copied_c.categorical_features = {2};
        listed_c.fit_with_indices(view(X_clf, rows, cols), view(y_clf), indices);
        ASSERT_TRUE(copied_c.fit(view(X_clf_copies, rows, cols), view(y_clf_copies)).ok());
        EXPECT_EQ(encoding::encode(listed_c), encoding::encode(copied_c));
        EXPECT_GT(listed_c.nodes.size(), 20u);
    }
}

// Each case checks the threshold chosen between a and b and that it lies in [a, b). Finite pairs
// take the midpoint; 3.0 and inf give 3.0; -inf and 2.0 give the largest double below 2.0; the
// full range gives the largest double. The last two pairs give their lower value.
TEST(SplitPoint, FallsInTheGapBelowTheUpperValue) {
    const double inf = std::numeric_limits<double>::infinity(), top = std::numeric_limits<double>::max();
    const double above = std::nextafter(1.0000000000000002e20, inf);  // their midpoint rounds up to it
    struct Case {
        double a, b, threshold;
    };
    for (const Case& c : std::vector<Case>{{1.0, 2.0, 1.5},
                                           {3.0, inf, 3.0},
                                           {-inf, 2.0, std::nextafter(2.0, -inf)},
                                           {-inf, inf, top},
                                           {1e308, 1.7e308, 1e308},
                                           {1.0000000000000002e20, above, 1.0000000000000002e20}}) {
        EXPECT_EQ(split_point(c.a, c.b), c.threshold) << c.a << " " << c.b;
        EXPECT_TRUE(c.a <= split_point(c.a, c.b) && split_point(c.a, c.b) < c.b);
    }
    // Equal infinities, and values 1e-13 apart, count as inseparable. The largest double and
    // infinity, and values 1e-11 apart, can be separated.
    EXPECT_TRUE(inseparable(inf, inf) && inseparable(-inf, -inf) && inseparable(1.0, 1.0 + 1e-13));
    EXPECT_FALSE(inseparable(top, inf) || inseparable(1.0, 1.0 + 1e-11));
}

// draw(50, 4) gives the first 4 columns of a shuffle of 0..49, and more continues along that
// shuffle. Asking for 3, then 1, then 100 yields the remaining 46 and then nothing, for 50 in all,
// matching a whole shuffle from the same seed. Afterwards the generator stands where
// choose_features leaves its own copy.
TEST(ColumnDraw, DrawsOnAlongTheNodesShuffleWithoutMovingTheGenerator) {
    SeededRng rng = SeededRng::from_seed(3), alone = SeededRng::from_seed(3), whole = SeededRng::from_seed(3);
    tree_split::ColumnDraw draw;
    std::vector<std::size_t> seen;
    for (std::size_t f : draw.draw(50, 4, rng)) seen.push_back(f);
    for (std::size_t count : {3, 1, 100})
        for (std::size_t f : draw.more(count)) seen.push_back(f);
    EXPECT_TRUE(draw.more(1).empty());
    std::vector<std::size_t> shuffled(50);
    std::iota(shuffled.begin(), shuffled.end(), std::size_t{0});
    whole.shuffle(std::span<std::size_t>(shuffled));
    EXPECT_EQ(seen, shuffled);
    std::vector<std::size_t> first;
    tree_split::choose_features(50, 4, alone, first);
    EXPECT_EQ(rng.next_u64(), alone.next_u64());
    // Without a shuffle every column comes at once, and no more.
    EXPECT_EQ(draw.draw(5, std::nullopt, rng).size(), 5u);
    EXPECT_TRUE(draw.more(1).empty());
}

}  // namespace
}  // namespace velmoran
