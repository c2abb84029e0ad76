// Binned growth of regression trees: level by level, each depth one parallel
// region over (node x column block) histogram tasks beside the nodes' totals,
// then the nodes in pre-order. Of two children the one with more entries takes
// its histograms as its parent's less its sibling's, with bounds on their
// errors that decide the split where they can and otherwise send the columns in
// doubt to be filled (gain_bounds.hpp): the splits are those of filled
// histograms, bit for bit. The entries of a node are one range of a
// node-ordered list of entries and its targets; the buffers live as long as the
// grower, so a boosting fit allocates them once for all its stages.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/rng.hpp"
#include "core/tree/bin_codes.hpp"
#include "core/tree/bin_histogram.hpp"
#include "core/tree/gain_bounds.hpp"
#include "core/tree/split.hpp"
#include "core/tree/tree.hpp"

namespace velmoran {

class BinnedGrowth {
public:
    // The targets of the entries, in entry order, for the next grow(); n of them.
    std::span<double> targets(std::size_t n);

    // The node vector of `model`'s tree (its depth, split and leaf limits and
    // max_features) on the codes and the targets set before. A split is
    // decided on the codes when they are the values, else on X: entry p is row
    // rows[p] of X, or row p when `rows` is empty.
    std::vector<TreeNode> grow(const DecisionTreeRegressor& model, const BinCodes& codes, MatrixView<double> X,
                               std::span<const std::uint32_t> rows, SeededRng& rng);

    // scores[p] = scores[p] + value * learning_rate for every entry p of every
    // leaf of the tree grown last, the product first.
    void add_leaf_steps(double learning_rate, std::span<double> scores) const;

    struct Range {
        std::size_t begin = 0, end = 0;
        unsigned buffer = 0;  // which of the two entry lists holds the range
        std::size_t size() const { return end - begin; }
    };
    struct Leaf {
        Range range;
        double value;
    };
    // Two leaves over their parent's range: an entry marked in goes_left_ takes
    // the left value.
    struct LeafPair {
        Range range;
        double left, right;
    };

private:
    template <class Code>
    friend class BinnedGrower;

    std::vector<std::uint32_t> entries_[2];  // node-ordered entries
    std::vector<double> y_[2];               // their targets
    std::vector<std::uint8_t> goes_left_;    // per slot of a list, during a partition
    // Histograms of two levels: one level's nodes may take theirs from the level before.
    std::vector<tree_split::BinCell> cells_[2];
    std::vector<tree_split::CellError> errors_[2];
    std::vector<tree_split::Split> column_best_;
    std::vector<Leaf> leaves_;
    std::vector<LeafPair> leaf_pairs_;
};

}  // namespace velmoran
