// Tree growth: prepares the entries of the index list once per fit, then grows
// the node vector depth-first in pre-order on an explicit work stack (a tree may
// be as deep as it has rows). Each numeric column keeps the rows of its node's
// entries in sorted order by stable partitioning, so no node sorts again; a row
// listed several times (a bootstrap sample) is kept once, with its count in the
// same 4 bytes, and the values are read from X through those rows.
// The regressor's binned mode grows in binned_growth.cpp.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"
#include "core/base/labels.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/tree/binned_growth.hpp"
#include "core/tree/grown_nodes.hpp"
#include "core/tree/split.hpp"
#include "core/tree/split_point.hpp"
#include "core/tree/tree.hpp"

namespace velmoran {

using tree_split::GrownNodes;
using tree_split::Layout;

namespace {

// Orders values as doubles do (-0.0 equals 0.0), as unsigned integers.
std::uint64_t order_key(double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x + 0.0);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

std::vector<std::uint8_t> categorical_mask(std::size_t F, std::span<const std::uint64_t> categorical) {
    std::vector<std::uint8_t> mask(F, 0);
    for (std::uint64_t c : categorical)
        if (c < F) mask[static_cast<std::size_t>(c)] = 1;
    return mask;
}

// Row numbers leave their top bit to the sorted columns' marks.
void check_row_count(std::size_t rows) {
    check(rows <= tree_split::kRowMask, "a tree is grown on at most 2147483647 rows");
}

void check_entry_count(std::size_t entries) {
    check(entries <= UINT32_MAX, "a tree is grown on at most 4294967295 rows and entries");
}

// The non-missing rows of column j of X in ascending order of value, ties by
// row, written to `out` with their kSplitsAfter marks; returns how many there are.
std::size_t sort_column(MatrixView<double> X, std::size_t j, std::uint32_t* out) {
    // Keys read by row rather than carried beside it: a column's scratch is 8 bytes a row.
    std::vector<std::uint64_t> key(X.rows);
    std::size_t m = 0;
    for (std::size_t r = 0; r < X.rows; ++r) {
        const double x = X(r, j);
        if (std::isnan(x)) continue;
        key[r] = order_key(x);
        out[m++] = static_cast<std::uint32_t>(r);
    }
    std::sort(out, out + m,
              [&key](std::uint32_t a, std::uint32_t b) { return key[a] < key[b] || (key[a] == key[b] && a < b); });
    for (std::size_t k = 0; k + 1 < m; ++k)
        if (!inseparable(X(out[k], j), X(out[k + 1], j))) out[k] |= tree_split::kSplitsAfter;
    return m;
}

// ---- preparing the entries ------------------------------------------------------

// Every row of a list must lie below `limit` (the rows of X and of the targets).
void check_rows(std::span<const std::uint32_t> rows, std::size_t limit) {
    for (std::uint32_t row : rows)
        if (row >= limit) index_fault(row, limit);
}

// The row of every entry of an index list.
std::vector<std::uint32_t> rows_of(MatrixView<double> X, std::size_t y_size, std::span<const std::uint64_t> indices) {
    if (indices.empty()) fault("Cannot fit on empty data");
    check_entry_count(indices.size());
    check_entry_count(X.rows);
    std::vector<std::uint32_t> rows(indices.size());
    const std::size_t limit = std::min(X.rows, y_size);
    for (std::size_t p = 0; p < indices.size(); ++p) {
        if (indices[p] >= limit) index_fault(static_cast<std::size_t>(indices[p]), limit);
        rows[p] = static_cast<std::uint32_t>(indices[p]);
    }
    return rows;
}

std::vector<std::uint32_t> all_rows(std::size_t rows) {
    check_entry_count(rows);
    std::vector<std::uint32_t> out(rows);
    for (std::size_t i = 0; i < rows; ++i) out[i] = static_cast<std::uint32_t>(i);
    return out;
}

Layout layout_of(MatrixView<double> X, std::vector<std::uint32_t> rows) {
    Layout L;
    L.n = rows.size();
    L.F = X.cols;
    L.rows = std::move(rows);
    return L;
}

// Category codes in order of first appearance among the entries.
void prepare_categories(Layout& L, MatrixView<double> X) {
    tree_split::ExactColumns& E = L.exact;
    E.category_codes.resize(L.F * X.rows);
    E.category_values.assign(L.F, {});
    std::unordered_map<std::uint64_t, std::uint32_t> code_of;
    for (std::size_t f = 0; f < L.F; ++f) {
        if (!E.categorical[f]) continue;
        code_of.clear();
        std::uint32_t* codes = E.category_codes.data() + f * X.rows;
        for (std::uint32_t r : L.rows) {
            const double x = X(r, f);
            auto [it, added] = code_of.try_emplace(std::bit_cast<std::uint64_t>(x),
                                                   static_cast<std::uint32_t>(E.category_values[f].size()));
            if (added) E.category_values[f].push_back(x);
            codes[r] = it->second;
        }
    }
}

// Whether no split can part the values of column f over its sorted present
// entries [first, end).
bool constant_over(const tree_split::ExactColumns& E, std::size_t f, const std::uint32_t* first,
                   const std::uint32_t* end) {
    return first == end || inseparable(E.X(first[0] & E.row_mask, f), E.X(end[-1] & E.row_mask, f));
}

// The entries of the rows of `rows` whose value in column f is NaN, written to `out`.
template <class Entry>
void append_missing(std::span<const std::uint32_t> rows, MatrixView<double> X, std::size_t f, Entry entry,
                    std::uint32_t* out) {
    for (std::uint32_t r : rows)
        if (std::isnan(X(r, f))) *out++ = entry(r);
}

// How many entries list each row of X; sets the count of distinct rows and
// returns whether every count fits above the rows in an entry.
bool count_listings(Layout& L, std::vector<std::uint32_t>& times) {
    std::uint32_t most = 0;
    for (std::uint32_t r : L.rows) {
        L.d += times[r] == 0;
        most = std::max(most, ++times[r]);
    }
    return most - 1 <= (tree_split::kRowMask >> L.exact.count_shift);
}

// Each numeric column's rows from the column order of X: every listed row once,
// then the NaN ones in order of first listing, each with its count above it
// when every count fits there.
void prepare_sorted(Layout& L, MatrixView<double> X, const ColumnOrder& order) {
    std::vector<std::uint32_t> times(X.rows, 0);
    const bool counted = count_listings(L, times);
    tree_split::ExactColumns& E = L.exact;
    const unsigned shift = E.count_shift;
    auto entry = [&](std::uint32_t marked) {
        return counted ? marked | ((times[marked & tree_split::kRowMask] - 1) << shift) : marked;
    };
    bool any_missing = false;
    for (std::size_t f = 0; f < L.F; ++f)
        any_missing = any_missing || (!E.categorical[f] && order.has(f) && order.column(f).size() < X.rows);
    std::vector<std::uint32_t> first_listed;
    if (any_missing) {
        first_listed.reserve(L.d);
        std::vector<bool> listed(X.rows, false);
        for (std::uint32_t r : L.rows)
            if (!listed[r]) {
                listed[r] = true;
                first_listed.push_back(r);
            }
    }
    E.sorted.resize(L.F * L.d);
    E.constant.assign(L.F, 0);
    parallel_for_each(0, L.F, [&](std::size_t f) {
        if (E.categorical[f]) return;
        check(order.has(f), "the column order lacks a numeric column");
        std::uint32_t* const first = E.sorted.data() + f * L.d;
        std::uint32_t* out = first;
        for (std::uint32_t r : order.column(f))
            if (times[r & tree_split::kRowMask] != 0) *out++ = entry(r);
        E.constant[f] = constant_over(E, f, first, out);
        append_missing(first_listed, X, f, entry, out);
    });
    if (!counted) E.repeats = std::move(times);
}

// Only the columns drawn at a node are sorted, by the node (sort_drawn_columns):
// here every row's entry is set once.
void prepare_per_node(Layout& L, MatrixView<double> X) {
    std::vector<std::uint32_t> times(X.rows, 0);
    const bool counted = count_listings(L, times);
    tree_split::ExactColumns& E = L.exact;
    E.row_entry.resize(X.rows);
    for (std::size_t r = 0; r < X.rows; ++r)
        E.row_entry[r] =
            static_cast<std::uint32_t>(r) | (counted && times[r] > 1 ? (times[r] - 1) << E.count_shift : 0);
    E.sorts_at_nodes = true;
    E.slot.assign(L.F, 0);
    E.constant.assign(L.F, 0);
    if (!counted) E.repeats = std::move(times);
}

// The same when the entries are the rows of X, each once, in order: each
// column is sorted straight into place.
void prepare_sorted_all_rows(Layout& L, MatrixView<double> X) {
    L.d = L.n;
    tree_split::ExactColumns& E = L.exact;
    E.sorted.resize(L.F * L.d);
    E.constant.assign(L.F, 0);
    parallel_for_each(0, L.F, [&](std::size_t f) {
        if (E.categorical[f]) return;
        std::uint32_t* out = E.sorted.data() + f * L.d;
        const std::size_t m = sort_column(X, f, out);
        E.constant[f] = constant_over(E, f, out, out + m);
        append_missing(L.rows, X, f, [](std::uint32_t r) { return r; }, out + m);
    });
}

bool every_row_once(std::span<const std::uint32_t> rows, std::size_t count) {
    if (rows.size() != count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (rows[i] != i) return false;
    return true;
}

// Exact mode over the entries' rows. A tree that draws few of many columns at
// each node sorts those at the node; else every column is kept sorted, from the
// column order when one is given.
Layout prepare_exact(MatrixView<double> X, std::vector<std::uint32_t> rows, std::span<const std::uint64_t> categorical,
                     const ColumnOrder* presorted, std::optional<std::uint64_t> drawn) {
    check_row_count(X.rows);
    Layout L = layout_of(X, std::move(rows));
    L.exact.X = X;
    L.exact.count_shift = static_cast<unsigned>(std::bit_width(X.rows - 1));
    L.exact.row_mask = (std::uint32_t{1} << L.exact.count_shift) - 1;
    L.exact.categorical = categorical_mask(L.F, categorical);
    if (std::find(L.exact.categorical.begin(), L.exact.categorical.end(), 1) != L.exact.categorical.end())
        prepare_categories(L, X);
    check(presorted == nullptr || (presorted->rows() == X.rows && presorted->cols() == L.F),
          "the column order was built from another matrix");
    if (sorts_at_nodes(L.n, L.F, drawn)) prepare_per_node(L, X);
    else if (presorted != nullptr) prepare_sorted(L, X, *presorted);
    else if (every_row_once(L.rows, X.rows)) prepare_sorted_all_rows(L, X);
    else prepare_sorted(L, X, ColumnOrder::build(X, categorical));
    return L;
}

// ---- growing ----------------------------------------------------------------------

struct Work {
    std::size_t begin, end;    // of the list
    tree_split::Segment rows;  // of the sorted columns
    std::uint64_t depth;
    std::size_t parent;  // the node whose right child this is, or npos for a left child or the root
};
constexpr std::size_t npos = SIZE_MAX;

struct GrowSettings {
    std::optional<std::uint64_t> max_depth;
    std::uint64_t min_samples_split;
    std::uint64_t min_samples_leaf;
    std::optional<std::uint64_t> max_features;
};

// Which side every entry of the node takes under the split, marked by row (all
// entries of a row take the same side, and the sorted columns hold rows), and
// how many entries go left. Large nodes mark their entries in chunks on the
// worker pool.
std::size_t mark_sides(MatrixView<double> X, std::span<const std::uint32_t> list, const tree_split::Split& split,
                       std::vector<std::uint8_t>& goes_left) {
    const auto& cats = split.left_categories;
    auto mark = [&](std::size_t lo, std::size_t hi) {
        std::size_t n_left = 0;
        for (std::size_t k = lo; k < hi; ++k) {
            const std::uint32_t row = list[k];
            const double x = X(row, split.feature);
            bool left;
            // As routing sends it: infinities compare with the threshold, and
            // NaN matches no category.
            if (split.categorical) left = std::find(cats.begin(), cats.end(), x) != cats.end();
            else if (std::isnan(x)) left = split.nan_go_left;
            else left = x <= split.threshold;
            goes_left[row] = left;
            n_left += left;
        }
        return n_left;
    };
    constexpr std::size_t chunk = 1 << 14;
    if (list.size() < 2 * chunk) return mark(0, list.size());
    const std::size_t chunks = (list.size() + chunk - 1) / chunk;
    std::vector<std::size_t> counts(chunks);
    parallel_for_each(0, chunks,
                      [&](std::size_t c) { counts[c] = mark(c * chunk, std::min(list.size(), (c + 1) * chunk)); });
    std::size_t n_left = 0;
    for (std::size_t c : counts) n_left += c;
    return n_left;
}

// Stable partition of one segment: entries for which left(k, value) holds stay
// in front, both sides keep their order; `scratch` holds len values. Without a
// branch per entry: every value is written to both sides' cursors and only the
// right cursor advances. Returns how many stay in front.
template <class T, class Left>
std::size_t partition_segment(T* data, std::size_t len, Left left_of, T* scratch) {
    std::size_t w = 0, r = 0;
    for (std::size_t k = 0; k < len; ++k) {
        const T value = data[k];
        const bool left = left_of(k, value);
        data[w] = value;
        scratch[r] = value;
        w += left;
        r += !left;
    }
    std::copy_n(scratch, r, data + w);
    return w;
}

// Below this many entries x columns a node partitions its columns on the calling thread.
constexpr std::size_t kParallelPartitionWork = 1 << 16;

// Buffers that the tasks of one fit borrow and give back, so that large nodes
// allocate nothing after the first few and nothing outlives the fit.
class BufferPool {
public:
    std::vector<std::uint32_t> take(std::size_t len) {
        std::vector<std::uint32_t> buffer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                buffer = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (buffer.size() < len) {
            buffer.reserve(len);  // no more than asked: a buffer may be as long as the sample
            buffer.resize(len);
        }
        return buffer;
    }
    void give(std::vector<std::uint32_t> buffer) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(buffer));
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint32_t>> free_;
};

// Partitions the sorted columns of the node, which are independent, then its
// list; returns how many rows of the sorted columns go left. Large nodes
// partition their columns on the worker pool, each task with a buffer of its own.
std::size_t partition_node(Layout& L, const Work& w, const std::vector<std::uint8_t>& goes_left, BufferPool& pool) {
    const std::uint8_t* side = goes_left.data();
    const std::uint32_t row_mask = L.exact.row_mask;
    const std::size_t len = w.end - w.begin;
    auto column = [&](std::size_t f, std::uint32_t* space) {
        return partition_segment(
            L.exact.sorted.data() + f * L.d + w.rows.begin, w.rows.len,
            [&](std::size_t, std::uint32_t entry) { return side[entry & row_mask] != 0; }, space);
    };
    // Every numeric column sends the same rows left; columns sorted at each node
    // and constant ones have nothing to keep.
    const bool columns = !L.exact.sorts_at_nodes;
    auto kept = [&](std::size_t f) { return !L.exact.categorical[f] && !L.exact.constant[f]; };
    std::size_t rows_left = 0;
    if (columns && len * L.F >= kParallelPartitionWork) {
        std::vector<std::size_t> lefts(L.F, 0);
        parallel_for_each(0, L.F, [&](std::size_t f) {
            if (!kept(f)) return;
            std::vector<std::uint32_t> space = pool.take(w.rows.len);
            lefts[f] = column(f, space.data());
            pool.give(std::move(space));
        });
        rows_left = *std::max_element(lefts.begin(), lefts.end());
    }
    std::vector<std::uint32_t> space = pool.take(len);
    if (columns && len * L.F < kParallelPartitionWork)
        for (std::size_t f = 0; f < L.F; ++f)
            if (kept(f)) rows_left = column(f, space.data());
    partition_segment(
        L.rows.data() + w.begin, len, [&](std::size_t, std::uint32_t row) { return side[row] != 0; }, space.data());
    pool.give(std::move(space));
    return rows_left;
}

// Where a node sorts the columns it draws (prepare_per_node).
struct DrawnColumns {
    std::vector<std::uint64_t> seen;  // per row of X: the last node that listed it
    std::uint64_t node = 0;
    std::vector<std::uint32_t> rows;  // the node's rows once each, in order of first listing
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
};

// The node's rows once each, in order of first listing, into drawn.rows.
void collect_node_rows(std::size_t rows_of_X, std::span<const std::uint32_t> list, DrawnColumns& drawn) {
    if (drawn.seen.empty()) drawn.seen.assign(rows_of_X, 0);
    ++drawn.node;
    drawn.rows.clear();
    for (std::uint32_t r : list)
        if (drawn.seen[r] != drawn.node) {
            drawn.seen[r] = drawn.node;
            drawn.rows.push_back(r);
        }
}

// The node's segment of each drawn numeric column: each of its rows
// (collect_node_rows) once, the non-missing ones by value (ties by row), then
// the missing ones in order of first listing, as the column order partitioned
// down to the node holds them. Returns the segment's length.
std::size_t sort_drawn_columns(Layout& L, std::span<const std::size_t> features, DrawnColumns& drawn) {
    tree_split::ExactColumns& E = L.exact;
    const MatrixView<double> X = E.X;
    const std::size_t m = drawn.rows.size();
    E.node_sorted.resize(features.size() * m);
    for (std::size_t s = 0; s < features.size(); ++s) {
        const std::size_t f = features[s];
        if (E.categorical[f]) continue;
        E.slot[f] = static_cast<std::uint32_t>(s);
        drawn.keyed.clear();
        for (std::uint32_t r : drawn.rows)
            if (!std::isnan(X(r, f))) drawn.keyed.push_back({order_key(X(r, f)), r});
        // A column constant at the node needs no order: the search reads its ends only.
        const auto& keyed = drawn.keyed;
        if (std::any_of(keyed.begin(), keyed.end(), [&](const auto& k) { return k.first != keyed[0].first; }))
            std::sort(drawn.keyed.begin(), drawn.keyed.end());
        std::uint32_t* out = E.node_sorted.data() + s * m;
        for (const auto& [key, r] : drawn.keyed) *out++ = E.row_entry[r];
        append_missing(
            std::span<const std::uint32_t>(drawn.rows), X, f, [&](std::uint32_t r) { return E.row_entry[r]; }, out);
    }
    return m;
}

// What differs between the two models: node statistics, purity, value and search.
struct ClassifierRule {
    const std::uint32_t* label;  // per row
    std::size_t C;
    tree_split::ClassTotals totals;

    void measure(std::span<const std::uint32_t> list) {
        totals.counts.assign(C, 0.0);
        for (std::uint32_t row : list) totals.counts[label[row]] += 1.0;
        totals.n = static_cast<double>(list.size());
    }
    bool pure(std::span<const std::uint32_t>) const {
        for (double c : totals.counts)
            if (std::fabs(c - totals.n) < 1e-12) return true;
        return false;
    }
    std::vector<double> value() const {
        std::vector<double> v(C);
        for (std::size_t c = 0; c < C; ++c) v[c] = totals.counts[c] / totals.n;
        return v;
    }
    std::size_t search(const Layout& L, std::span<const std::uint32_t> list, tree_split::Segment segment,
                       std::span<const std::size_t> features, tree_split::SearchLimits limits, tree_split::Scratch& s,
                       tree_split::Split& best) const {
        return tree_split::search_classification(L, label, C, list, segment, totals, features, limits, s, best);
    }
};

// Sums over the targets of a list of rows, in list order from -0.0.
tree_split::RegressionTotals moments_of(const double* y, std::span<const std::uint32_t> list) {
    tree_split::RegressionTotals totals;
    for (std::uint32_t row : list) {
        const double v = y[row];
        totals.sum += v;
        totals.sq += v * v;
    }
    totals.n = static_cast<double>(list.size());
    return totals;
}

// The node values and purity come from the targets; the split search scores
// the targets less the fit's shift (centred), whose sums of squares do not
// cancel when the targets sit far from 0. Unshifted, both are the same array.
struct RegressorRule {
    const double* y;                              // per row
    const double* centred;                        // per row
    tree_split::RegressionTotals totals;          // over y
    tree_split::RegressionTotals centred_totals;  // over centred

    void measure(std::span<const std::uint32_t> list) {
        totals = moments_of(y, list);
        centred_totals = centred == y ? totals : moments_of(centred, list);
    }
    bool pure(std::span<const std::uint32_t> list) const {
        const double first = y[list[0]];
        for (std::uint32_t row : list)
            if (!(std::fabs(y[row] - first) < 1e-12)) return false;
        return true;
    }
    std::vector<double> value() const { return {totals.sum / totals.n}; }
    std::size_t search(const Layout& L, std::span<const std::uint32_t> list, tree_split::Segment segment,
                       std::span<const std::size_t> features, tree_split::SearchLimits limits, tree_split::Scratch& s,
                       tree_split::Split& best) const {
        return tree_split::search_regression(L, centred, list, segment, centred_totals, features, limits, s, best);
    }
};

std::size_t largest_category_count(const Layout& L) {
    std::size_t k = 0;
    for (const auto& values : L.exact.category_values) k = std::max(k, values.size());
    return k;
}

template <class Rule>
GrownNodes grow(MatrixView<double> X, Layout& L, Rule& rule, std::size_t n_classes, const GrowSettings& settings,
                SeededRng& rng) {
    tree_split::Scratch scratch;
    scratch.left.resize(n_classes);
    scratch.right.resize(n_classes);
    scratch.missing.resize(n_classes);
    const std::size_t k = largest_category_count(L);
    scratch.category_count.assign(k, 0.0);
    scratch.category_sum.assign(k, 0.0);
    scratch.category_sq.assign(k, 0.0);
    scratch.category_classes.assign(k * n_classes, 0.0);
    std::vector<std::uint8_t> goes_left(X.rows, 0);  // per row
    BufferPool partition_buffers;
    DrawnColumns drawn;
    tree_split::ColumnDraw draw;
    tree_split::Split best;
    const tree_split::SearchLimits limits{settings.min_samples_leaf};

    GrownNodes nodes(std::max<std::size_t>(n_classes, 1));
    std::vector<Work> stack{{0, L.n, {0, L.d}, 0, npos}};
    while (!stack.empty()) {
        const Work w = stack.back();
        stack.pop_back();
        const std::size_t index = nodes.size();
        if (w.parent != npos) nodes.set_right(w.parent, index);
        const std::size_t n = w.end - w.begin;
        const std::span<const std::uint32_t> list(L.rows.data() + w.begin, n);

        rule.measure(list);
        const bool closed =
            rule.pure(list) || (settings.max_depth && w.depth >= *settings.max_depth) || n < settings.min_samples_split;
        if (closed) {
            nodes.add_leaf(rule.value(), n);
            continue;
        }
        best.found = false;
        best.gain = 0.0;
        // Columns constant at the node do not count: it draws on along its
        // shuffle until it has examined as many that vary, or has none left.
        std::span<const std::size_t> features = draw.draw(L.F, settings.max_features, rng);
        const std::size_t wanted = features.size();
        if (L.exact.sorts_at_nodes) collect_node_rows(X.rows, list, drawn);
        for (std::size_t varied = 0; !features.empty(); features = draw.more(wanted - varied)) {
            const tree_split::Segment segment =
                !L.exact.sorts_at_nodes ? w.rows : tree_split::Segment{0, sort_drawn_columns(L, features, drawn)};
            varied += rule.search(L, list, segment, features, limits, scratch, best);
            if (varied >= wanted) break;
        }
        if (!best.found) {
            nodes.add_leaf(rule.value(), n);
            continue;
        }
        const std::size_t n_left = mark_sides(X, list, best, goes_left);
        if (n_left == 0 || n_left == n) {
            nodes.add_leaf(rule.value(), n);
            continue;
        }
        const std::size_t rows_left = partition_node(L, w, goes_left, partition_buffers);

        nodes.add_split(best, rule.value(), n);
        const tree_split::Segment left{w.rows.begin, rows_left};
        const tree_split::Segment right{w.rows.begin + rows_left, w.rows.len - rows_left};
        stack.push_back({w.begin + n_left, w.end, right, w.depth + 1, index});
        stack.push_back({w.begin, w.begin + n_left, left, w.depth + 1, npos});
    }
    return nodes;
}

// The position of the first class within 1e-7 of every label.
std::vector<std::uint32_t> code_labels(VectorView<double> y, const std::vector<double>& classes) {
    std::vector<std::uint32_t> codes(y.size);
    for (std::size_t i = 0; i < y.size; ++i) {
        const double label = y[i];
        // The classes within 1e-7 of the label form one run of the ascending list.
        auto it =
            std::partition_point(classes.begin(), classes.end(), [label](double c) { return c - label <= -1e-7; });
        if (it == classes.end() || !(std::fabs(*it - label) < 1e-7)) fault(format("label {} matches no class", label));
        codes[i] = static_cast<std::uint32_t>(it - classes.begin());
    }
    return codes;
}

// The node records, made once the growth's arrays are freed.
std::vector<TreeNode> release(GrownNodes& grown, Layout& L) {
    L = Layout{};
    return grown.release();
}

// A shift c near the middle of the listed targets that leaves y - c exact for
// every one of them (c/2 <= y <= 2c, or the same for -y), or 0 when none does:
// targets of both signs or a zero one, a non-finite one, or targets more than a
// factor 4 apart. Variances do not change with a shift, and targets that span
// so wide a range lose little to cancellation, so ordinary targets keep every
// bit of their splits.
double exact_shift(const double* y, std::span<const std::uint32_t> rows) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::uint32_t row : rows) {
        const double v = y[row];
        if (!std::isfinite(v)) return 0.0;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double sign = lo > 0.0 ? 1.0 : -1.0;
    if (!(lo > 0.0) && !(hi < 0.0)) return 0.0;
    const double small = lo > 0.0 ? lo : -hi, large = lo > 0.0 ? hi : -lo;
    if (large > 4.0 * small) return 0.0;
    // large / 2 <= c <= 2 * small: halving and doubling are exact but for underflow.
    const double c = std::clamp(small + (large - small) * 0.5, large * 0.5, small * 2.0);
    if (!(c * 0.5 <= small && large <= c * 2.0)) return 0.0;
    return sign * c;
}

std::vector<TreeNode> grow_regressor(MatrixView<double> X, VectorView<double> y, Layout L,
                                     const DecisionTreeRegressor& model, SeededRng& rng) {
    std::vector<double> copy;
    const double* target = contiguous_view(y, copy).data;
    const double shift = exact_shift(target, L.rows);
    std::vector<double> centred;
    if (shift != 0.0) {
        centred.resize(y.size);
        for (std::uint32_t row : L.rows) centred[row] = target[row] - shift;
    }
    RegressorRule rule{target, centred.empty() ? target : centred.data(), {}, {}};
    const GrowSettings settings{model.max_depth, model.min_samples_split, model.min_samples_leaf, model.max_features};
    GrownNodes grown = grow(X, L, rule, 0, settings, rng);
    return release(grown, L);
}

void grow_classifier(DecisionTreeClassifier& model, MatrixView<double> X, const LabelCoding& labels, Layout L,
                     SeededRng rng) {
    ClassifierRule rule{labels.codes.data(), labels.classes.size(), {}};
    const GrowSettings settings{model.max_depth, model.min_samples_split, model.min_samples_leaf, model.max_features};
    GrownNodes grown = grow(X, L, rule, labels.classes.size(), settings, rng);
    // Nothing changes until the whole tree has grown.
    model.take_nodes(release(grown, L), labels.classes);
}

// Entry p is row rows[p] of X, or row p when `rows` is empty.
std::vector<TreeNode> grow_binned(const DecisionTreeRegressor& model, MatrixView<double> X, VectorView<double> y,
                                  std::span<const std::uint32_t> rows, const BinCodes& codes, SeededRng& rng) {
    BinnedGrowth growth;
    const std::span<double> target = growth.targets(codes.rows());
    for (std::size_t p = 0; p < target.size(); ++p) target[p] = y[rows.empty() ? p : rows[p]];
    return growth.grow(model, codes, X, rows, rng);
}

}  // namespace

// ---- the column order ---------------------------------------------------------------

ColumnOrder ColumnOrder::build(MatrixView<double> X, std::span<const std::uint64_t> categorical) {
    check_row_count(X.rows);
    ColumnOrder order;
    order.rows_ = X.rows;
    const std::vector<std::uint8_t> mask = categorical_mask(X.cols, categorical);
    order.ordered_.assign(X.cols, false);
    // Each column sorted straight into its part of the one array. Columns are read
    // a block at a time, a run of each row, gathered column by column: a row-major
    // X read one column at a time would miss the cache on every value.
    // Up to 64 columns and 1 MB a block; a block of one column is read in place.
    const std::size_t per_block =
        std::clamp<std::size_t>((std::size_t{1} << 17) / std::max<std::size_t>(X.rows, 1), 1, 64);
    const std::size_t blocks = (X.cols + per_block - 1) / per_block;
    auto gathered = [&](std::size_t b, std::vector<double>& values) {
        const std::size_t first = b * per_block, count = std::min(per_block, X.cols - first);
        if (count == 1) return MatrixView<double>{&X(0, first), X.rows, 1, X.row_stride, X.col_stride};
        values.resize(X.rows * count);
        for (std::size_t r = 0; r < X.rows; ++r)
            for (std::size_t c = 0; c < count; ++c) values[c * X.rows + r] = X(r, first + c);
        return MatrixView<double>{values.data(), X.rows, count, 1, static_cast<std::ptrdiff_t>(X.rows)};
    };
    std::vector<std::size_t> present(X.cols, 0);
    parallel_for_each(0, blocks, [&](std::size_t b) {
        std::vector<double> values;
        const MatrixView<double> columns = gathered(b, values);
        for (std::size_t c = 0; c < columns.cols; ++c)
            for (std::size_t r = 0; r < X.rows; ++r) present[b * per_block + c] += !std::isnan(columns(r, c));
    });
    order.offsets_.assign(X.cols + 1, 0);
    for (std::size_t j = 0; j < X.cols; ++j) {
        order.ordered_[j] = !mask[j];
        order.offsets_[j + 1] = order.offsets_[j] + (mask[j] ? 0 : present[j]);
    }
    order.rows_sorted_.resize(order.offsets_.back());
    parallel_for_each(0, blocks, [&](std::size_t b) {
        std::vector<double> values;
        const MatrixView<double> columns = gathered(b, values);
        for (std::size_t c = 0; c < columns.cols; ++c)
            if (!mask[b * per_block + c])
                sort_column(columns, c, order.rows_sorted_.data() + order.offsets_[b * per_block + c]);
    });
    return order;
}

// Sorting a node's rows of one column costs about log2 of their count per row,
// where partitioning costs one per row in every column at every split: the drawn
// columns are sorted at each node when they are few enough of them all.
bool sorts_at_nodes(std::size_t entries, std::size_t columns, std::optional<std::uint64_t> max_features) {
    return max_features && *max_features * 2 * std::bit_width(entries) <= columns;
}

LabelCoding LabelCoding::of(VectorView<double> y) {
    LabelCoding coding;
    coding.classes = distinct_labels(y, EqualLabels::any);
    coding.codes = code_labels(y, coding.classes);
    return coding;
}

// ---- the models ---------------------------------------------------------------------

CartTree::CartTree(std::optional<std::uint64_t> max_depth_, std::uint64_t min_samples_split_,
                   std::uint64_t min_samples_leaf_, std::optional<std::uint64_t> max_features_,
                   std::optional<std::uint64_t> random_state_)
    : max_depth(max_depth_),
      min_samples_split(std::max<std::uint64_t>(min_samples_split_, 2)),
      min_samples_leaf(std::max<std::uint64_t>(min_samples_leaf_, 1)),
      max_features(max_features_),
      random_state(random_state_) {}

Status DecisionTreeClassifier::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_sample_count(X, y));
    VM_TRY(check_not_empty(X));
    VM_TRY(check_labels(y));
    const SeededRng rng = SeededRng::from_seed_or_entropy(random_state);
    grow_classifier(*this, X, LabelCoding::of(y),
                    prepare_exact(X, all_rows(X.rows), categorical_features, nullptr, max_features), rng);
    return {};
}

void DecisionTreeClassifier::fit_with_indices(MatrixView<double> X, VectorView<double> y,
                                              std::span<const std::uint64_t> indices, const ColumnOrder* presorted) {
    if (indices.empty()) fault("Cannot fit on empty data");
    std::vector<double> new_classes = distinct_labels(y, EqualLabels::any);
    const SeededRng rng = SeededRng::from_seed_or_entropy(random_state);
    LabelCoding labels{std::move(new_classes), {}};
    labels.codes = code_labels(y, labels.classes);
    grow_classifier(*this, X, labels,
                    prepare_exact(X, rows_of(X, y.size, indices), categorical_features, presorted, max_features), rng);
}

void DecisionTreeClassifier::fit_member(MatrixView<double> X, const LabelCoding& labels,
                                        std::vector<std::uint32_t> rows, const ColumnOrder* order) {
    if (rows.empty()) fault("Cannot fit on empty data");
    check_rows(rows, std::min(X.rows, labels.codes.size()));
    const SeededRng rng = SeededRng::from_seed_or_entropy(random_state);
    grow_classifier(*this, X, labels, prepare_exact(X, std::move(rows), categorical_features, order, max_features),
                    rng);
}

Status DecisionTreeRegressor::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_sample_count(X, y));
    VM_TRY(check_not_empty(X));
    VM_TRY(check_finite_target(y));
    SeededRng rng = SeededRng::from_seed_or_entropy(random_state);
    std::vector<std::uint32_t> rows = all_rows(X.rows);
    if (is_binned) take_nodes(grow_binned(*this, X, y, rows, BinCodes::build(X, rows, max_bins), rng));
    else
        take_nodes(grow_regressor(X, y, prepare_exact(X, std::move(rows), categorical_features, nullptr, max_features),
                                  *this, rng));
    return {};
}

void DecisionTreeRegressor::fit_with_indices(MatrixView<double> X, VectorView<double> y,
                                             std::span<const std::uint64_t> indices, const ColumnOrder* presorted) {
    if (indices.empty()) fault("Cannot fit on empty data");
    SeededRng rng = SeededRng::from_seed_or_entropy(random_state);
    std::vector<std::uint32_t> rows = rows_of(X, y.size, indices);
    if (is_binned) {
        take_nodes(grow_binned(*this, X, y, rows, BinCodes::build(X, rows, max_bins), rng));
        return;
    }
    take_nodes(grow_regressor(X, y, prepare_exact(X, std::move(rows), categorical_features, presorted, max_features),
                              *this, rng));
}

void DecisionTreeRegressor::fit_member(MatrixView<double> X, VectorView<double> y, std::vector<std::uint32_t> rows,
                                       const ColumnOrder* order) {
    if (rows.empty()) fault("Cannot fit on empty data");
    check_rows(rows, std::min(X.rows, y.size));
    SeededRng rng = SeededRng::from_seed_or_entropy(random_state);
    Layout L = prepare_exact(X, std::move(rows), categorical_features, order, max_features);
    take_nodes(grow_regressor(X, y, std::move(L), *this, rng));
}

void DecisionTreeClassifier::take_nodes(std::vector<TreeNode> grown, std::vector<double> new_classes) {
    ClassifierLeaves new_leaves(grown, new_classes.size());
    n_classes = new_classes.size();
    classes = std::move(new_classes);
    nodes = std::move(grown);
    leaves = std::move(new_leaves);
}

void DecisionTreeRegressor::take_nodes(std::vector<TreeNode> grown) {
    RegressorLeaves new_leaves(grown);
    nodes = std::move(grown);
    leaves = std::move(new_leaves);
}

}  // namespace velmoran
