// The split search of one node, shared by tree growth. A node owns a range
// [begin, end) of the list of entries and a segment of the sorted columns, and
// its children own the two parts of each after a stable partition.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/rng.hpp"
#include "core/tree/bin_histogram.hpp"


namespace velmoran::tree_split {

// In the sorted columns, the top bit of an entry marks one whose value a split
// may part from the next value of its column in X (ascending, ties by row; see
// inseparable() in split_point.hpp), and so from every later one.
inline constexpr std::uint32_t kSplitsAfter = 1u << 31;
inline constexpr std::uint32_t kRowMask = kSplitsAfter - 1;

// Exact mode: every value of the node's entries takes part in the search.
struct ExactColumns {
    // Per numeric column at offset f*d: each row of the node's entries once, the
    // non-missing ones in ascending order of value (ties by row), then the missing
    // (NaN) ones in order of first listing. An entry holds its row in the bits
    // of `row_mask`, above them how many more entries list the row (read where
    // the sweep reads the row, rather than from a table by row), and the
    // kSplitsAfter mark. Values are read from X through the rows.
    std::vector<std::uint32_t> sorted;
    std::uint32_t row_mask = kRowMask;
    unsigned count_shift = 31;  // the width of row_mask
    // Per row of X: how many entries list it, when some count does not fit
    // above the row; else empty.
    std::vector<std::uint32_t> repeats;
    MatrixView<double> X;
    // Per categorical column at offset f*(rows of X), indexed by row: the category codes.
    std::vector<std::uint32_t> category_codes;
    std::vector<std::vector<double>> category_values;  // per categorical column: code -> value
    std::vector<std::uint8_t> categorical;             // per column: split as categories
    // Per numeric column kept sorted: no split can part its values over the
    // fit's entries, so none can at any node, and its segments are neither
    // partitioned nor read.
    std::vector<std::uint8_t> constant;
    // When few of many columns are drawn at each node, `sorted` stays empty and
    // each node sorts its own rows of the columns it draws from their values:
    // column f's segment at node_sorted + slot[f] · (the segment's length), the
    // same entries partitioning would give but for the kSplitsAfter marks, which
    // only spare the sweep a comparison of values.
    bool sorts_at_nodes = false;
    std::vector<std::uint32_t> node_sorted;  // the drawn numeric columns' segments
    std::vector<std::uint32_t> slot;         // per column
    std::vector<std::uint32_t> row_entry;    // per row of X: its entry, its count above it
};

// The arrays that follow the nodes of one fit.
struct Layout {
    std::size_t n = 0;  // entries of the index list
    std::size_t d = 0;  // distinct rows among them
    std::size_t F = 0;  // columns of X
    // The row of X of every entry; each node's entries in list order.
    std::vector<std::uint32_t> rows;
    ExactColumns exact;
};

// A node's part of the sorted columns: [begin, begin + len) of each.
struct Segment {
    std::size_t begin = 0;
    std::size_t len = 0;
};

// One node's statistics over its list.
struct ClassTotals {
    std::vector<double> counts;  // per class
    double n = 0.0;
};
struct RegressionTotals {
    double sum = -0.0;
    double sq = -0.0;
    double n = 0.0;
};

struct SearchLimits {
    std::uint64_t min_samples_leaf = 1;
};

// The best split found so far; `gain` starts at 0 so only a positive gain wins.
struct Split {
    bool found = false;
    double gain = 0.0;
    std::size_t feature = 0;
    double threshold = 0.0;
    bool categorical = false;
    bool nan_go_left = false;
    std::vector<double> left_categories;  // reused between nodes
};

// Buffers reused by every node of one fit, so candidates allocate nothing.
struct Scratch {
    std::vector<double> left, right, missing;                       // per-class counts of the sides
    std::vector<double> category_count, category_sum, category_sq;  // per category code
    std::vector<double> category_classes;                           // per code x class
    std::vector<std::uint32_t> touched;                             // codes seen at the node, first-seen order
    struct SweepEntry {
        double key;
        std::uint32_t code;
    };
    std::vector<SweepEntry> sweep;
};

// The features a node examines: all columns in order, or, when max_features is
// below F, the first max_features of a fresh shuffle of 0..F-1.
void choose_features(std::size_t F, std::optional<std::uint64_t> max_features, SeededRng& rng,
                     std::vector<std::size_t>& out);
// The same, shuffling 32-bit positions in `scratch`, which stay in cache better
// when the columns are many.
void choose_features(std::size_t F, std::optional<std::uint64_t> max_features, SeededRng& rng,
                     std::vector<std::size_t>& out, std::vector<std::uint32_t>& scratch);

// The columns of one node: those choose_features draws and, when some of them
// turn out constant at the node, more of the same shuffle, in its order.
class ColumnDraw {
public:
    // The node's first columns, drawn from `rng`.
    std::span<const std::size_t> draw(std::size_t F, std::optional<std::uint64_t> max_features, SeededRng& rng);
    // Up to `count` more places of the node's shuffle after those handed out,
    // replayed from the generator as draw() found it (so `rng` moves no
    // further); none when every column is already handed out.
    std::span<const std::size_t> more(std::size_t count);

private:
    std::vector<std::size_t> features_;
    std::vector<std::uint32_t> positions_;
    std::optional<SeededRng> before_;
    std::size_t F_ = 0;
    std::size_t handed_ = 0;
    bool shuffled_ = false;
    bool replayed_ = false;
};

// Exact mode; `label` and `y` are per row of X. Both return how many of the
// features vary at the node (a numeric column whose present values some split
// could part, a categorical one with two categories or more): the others are
// constant there and cannot split it.
std::size_t search_classification(const Layout& layout, const std::uint32_t* label, std::size_t n_classes,
                                  std::span<const std::uint32_t> list, Segment segment, const ClassTotals& totals,
                                  std::span<const std::size_t> features, SearchLimits limits, Scratch& scratch,
                                  Split& best);

std::size_t search_regression(const Layout& layout, const double* y, std::span<const std::uint32_t> list,
                              Segment segment, const RegressionTotals& totals, std::span<const std::size_t> features,
                              SearchLimits limits, Scratch& scratch, Split& best);

// The sums of the targets of a column's entries that have a bin, added in list
// order from 0.0.
struct PresentTotals {
    double sum = 0.0;
    double sq = 0.0;
};

// Binned mode: the best split of one column from its histogram, cells 0 to
// max_bins - 1 for the bins and cell max_bins for the missing entries. Only a
// gain above best.gain replaces `best`.
void search_histogram(const BinCell* cells, std::uint64_t max_bins, std::size_t feature, const RegressionTotals& totals,
                      const PresentTotals& present, SearchLimits limits, Split& best);

// The bin of a value: truncated toward zero, saturating (NaN and negatives give 0).
inline std::uint64_t bin_of(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(x);
}

}  // namespace velmoran::tree_split
