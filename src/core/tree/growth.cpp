// Tree growth: prepares the entries of the index list once per fit, then grows
// the node vector depth-first in pre-order on an explicit work stack (a tree may
// be as deep as it has rows). Each numeric column keeps its node's entries in
// sorted order by stable partitioning, so no node sorts again. The regressor's
// binned mode grows in binned_growth.cpp.
#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"
#include "core/base/labels.hpp"
#include "core/base/parallel.hpp"
#include "core/base/validate.hpp"
#include "core/tree/binned_growth.hpp"
#include "core/tree/tree.hpp"
#include "core/tree/split.hpp"

namespace velmoran {

using tree_split::Layout;
using tree_split::Pos;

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

void check_row_count(std::size_t rows) {
    check(rows <= UINT32_MAX, "a tree is grown on at most 4294967295 rows and entries");
}

// ---- preparing the entries ------------------------------------------------------

struct Prepared {
    Layout layout;
    std::vector<std::uint32_t> rows;  // row of each position
};

Prepared prepare_entries(MatrixView<double> X, std::size_t y_size, std::span<const std::uint64_t> indices) {
    if (indices.empty()) fault("Cannot fit on empty data");
    check_row_count(indices.size());
    check_row_count(X.rows);
    Prepared prep;
    prep.rows.resize(indices.size());
    const std::size_t limit = std::min(X.rows, y_size);
    for (std::size_t p = 0; p < indices.size(); ++p) {
        const std::uint64_t row = indices[p];
        if (row >= limit) index_fault(static_cast<std::size_t>(row), limit);
        prep.rows[p] = static_cast<std::uint32_t>(row);
    }
    Layout& L = prep.layout;
    L.n = indices.size();
    L.F = X.cols;
    L.order.resize(L.n);
    for (std::size_t p = 0; p < L.n; ++p) L.order[p] = static_cast<Pos>(p);
    return prep;
}

// Category codes in order of first appearance among the entries.
void prepare_categories(Prepared& prep, MatrixView<double> X) {
    const std::size_t n = prep.layout.n;
    tree_split::ExactColumns& E = prep.layout.exact;
    E.category_values.assign(prep.layout.F, {});
    std::unordered_map<std::uint64_t, std::uint32_t> code_of;
    for (std::size_t f = 0; f < prep.layout.F; ++f) {
        if (!E.categorical[f]) continue;
        code_of.clear();
        std::uint32_t* codes = E.category_codes.data() + f * n;
        for (std::size_t p = 0; p < n; ++p) {
            const double x = X(prep.rows[p], f);
            auto [it, added] = code_of.try_emplace(std::bit_cast<std::uint64_t>(x),
                                                   static_cast<std::uint32_t>(E.category_values[f].size()));
            if (added) E.category_values[f].push_back(x);
            codes[p] = it->second;
        }
    }
}

// Each numeric column's entries by value (ties by row, then position), then
// its NaN entries by position, read from the column order of X.
void prepare_sorted(Prepared& prep, MatrixView<double> X, const ColumnOrder& order) {
    Layout& L = prep.layout;
    check(order.rows() == X.rows && order.cols() == X.cols, "the column order was built from another matrix");
    // Positions grouped by row, ascending within a row.
    std::vector<std::uint32_t> first(X.rows + 1, 0);
    for (std::uint32_t r : prep.rows) ++first[r + 1];
    for (std::size_t r = 0; r < X.rows; ++r) first[r + 1] += first[r];
    std::vector<Pos> by_row(L.n);
    {
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        for (std::size_t p = 0; p < L.n; ++p) by_row[fill[prep.rows[p]]++] = static_cast<Pos>(p);
    }
    tree_split::ExactColumns& E = L.exact;
    E.sorted.resize(L.F * L.n);
    E.sorted_x.resize(L.F * L.n);
    parallel_for_each(0, L.F, [&](std::size_t f) {
        if (E.categorical[f]) return;
        check(order.has(f), "the column order lacks a numeric column");
        Pos* out = E.sorted.data() + f * L.n;
        double* out_x = E.sorted_x.data() + f * L.n;
        std::size_t k = 0;
        for (std::uint32_t r : order.column(f)) {
            const double x = X(r, f);
            for (std::uint32_t i = first[r]; i < first[r + 1]; ++i) {
                out[k] = by_row[i];
                out_x[k++] = x;
            }
        }
        for (std::size_t p = 0; p < L.n; ++p) {
            const double x = X(prep.rows[p], f);
            if (std::isnan(x)) {
                out[k] = static_cast<Pos>(p);
                out_x[k++] = x;
            }
        }
    });
}

Prepared prepare_exact(MatrixView<double> X, std::size_t y_size, std::span<const std::uint64_t> indices,
                       std::span<const std::uint64_t> categorical, const ColumnOrder* presorted) {
    Prepared prep = prepare_entries(X, y_size, indices);
    Layout& L = prep.layout;
    L.exact.categorical = categorical_mask(L.F, categorical);
    if (std::find(L.exact.categorical.begin(), L.exact.categorical.end(), 1) != L.exact.categorical.end()) {
        L.exact.category_codes.resize(L.F * L.n);
        prepare_categories(prep, X);
    }
    if (presorted != nullptr) {
        prepare_sorted(prep, X, *presorted);
    } else {
        prepare_sorted(prep, X, ColumnOrder::build(X, categorical));
    }
    return prep;
}

// ---- growing ----------------------------------------------------------------------

struct Work {
    std::size_t begin, end;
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

// Which side every entry of the node takes under the split, and how many go left.
// Large nodes mark their entries in chunks on the worker pool.
std::size_t mark_sides(MatrixView<double> X, const std::vector<std::uint32_t>& rows, std::span<const Pos> list,
                       const tree_split::Split& split, std::vector<std::uint8_t>& goes_left) {
    const auto& cats = split.left_categories;
    auto mark = [&](std::size_t lo, std::size_t hi) {
        std::size_t n_left = 0;
        for (std::size_t k = lo; k < hi; ++k) {
            const Pos p = list[k];
            const double x = X(rows[p], split.feature);
            bool left;
            if (!std::isfinite(x)) left = split.nan_go_left;
            else if (split.categorical) left = std::find(cats.begin(), cats.end(), x) != cats.end();
            else left = x <= split.threshold;
            goes_left[p] = left;
            n_left += left;
        }
        return n_left;
    };
    constexpr std::size_t chunk = 1 << 14;
    if (list.size() < 2 * chunk) return mark(0, list.size());
    const std::size_t chunks = (list.size() + chunk - 1) / chunk;
    std::vector<std::size_t> counts(chunks);
    parallel_for_each(0, chunks, [&](std::size_t c) {
        counts[c] = mark(c * chunk, std::min(list.size(), (c + 1) * chunk));
    });
    std::size_t n_left = 0;
    for (std::size_t c : counts) n_left += c;
    return n_left;
}

// Stable partition of one segment by the side of each entry's position (`keys`
// may be `data` itself): left entries stay in front, both sides keep their order.
// Without a branch per entry: every value is written to both sides' cursors and
// only the right cursor advances.
template <class T>
void partition_segment(T* data, std::size_t len, const Pos* keys, const std::vector<std::uint8_t>& goes_left,
                       std::vector<T>& scratch) {
    scratch.resize(len);
    std::size_t w = 0, r = 0;
    for (std::size_t k = 0; k < len; ++k) {
        const T value = data[k];
        const bool left = goes_left[keys[k]] != 0;
        data[w] = value;
        scratch[r] = value;
        w += left;
        r += !left;
    }
    std::copy_n(scratch.data(), r, data + w);
}

// Below this many entries x columns a node partitions its columns on the calling thread.
constexpr std::size_t kParallelPartitionWork = 1 << 16;

// Partitions the per-column arrays of the node; the columns are independent.
void partition_node(Layout& L, std::size_t begin, std::size_t len, const std::vector<std::uint8_t>& goes_left,
                    std::vector<Pos>& pos_scratch, std::vector<double>& x_scratch) {
    Pos* order = L.order.data() + begin;
    auto column = [&](std::size_t f, std::vector<Pos>& positions, std::vector<double>& values) {
        if (L.exact.categorical[f]) return;
        Pos* sp = L.exact.sorted.data() + f * L.n + begin;
        // Values first: their keys are the positions, still unpartitioned.
        partition_segment(L.exact.sorted_x.data() + f * L.n + begin, len, sp, goes_left, values);
        partition_segment(sp, len, sp, goes_left, positions);
    };
    if (len * L.F >= kParallelPartitionWork) {
        parallel_for_each(0, L.F, [&](std::size_t f) {
            thread_local std::vector<Pos> positions;
            thread_local std::vector<double> values;
            column(f, positions, values);
        });
    } else {
        for (std::size_t f = 0; f < L.F; ++f) column(f, pos_scratch, x_scratch);
    }
    // The order goes last, since every other array is keyed by it.
    partition_segment(order, len, order, goes_left, pos_scratch);
}

TreeNode leaf_node(std::vector<double> value, std::size_t n) {
    TreeNode node;
    node.value = std::move(value);
    node.n_samples = n;
    return node;
}

// What differs between the two models: node statistics, purity, value and search.
struct ClassifierRule {
    const std::uint32_t* label;  // per position
    std::size_t C;
    tree_split::ClassTotals totals;

    void measure(std::span<const Pos> list) {
        totals.counts.assign(C, 0.0);
        for (Pos p : list) totals.counts[label[p]] += 1.0;
        totals.n = static_cast<double>(list.size());
    }
    bool pure(std::span<const Pos>) const {
        for (double c : totals.counts)
            if (std::fabs(c - totals.n) < 1e-12) return true;
        return false;
    }
    std::vector<double> value() const {
        std::vector<double> v(C);
        for (std::size_t c = 0; c < C; ++c) v[c] = totals.counts[c] / totals.n;
        return v;
    }
    void search(const Layout& L, std::span<const Pos> list, std::size_t begin, std::span<const std::size_t> features,
                tree_split::SearchLimits limits, tree_split::Scratch& s, tree_split::Split& best) const {
        tree_split::search_classification(L, label, C, list, begin, totals, features, limits, s, best);
    }
};

struct RegressorRule {
    const double* y;  // per position
    tree_split::RegressionTotals totals;

    void measure(std::span<const Pos> list) {
        totals = {};
        for (Pos p : list) {
            const double v = y[p];
            totals.sum += v;
            totals.sq += v * v;
        }
        totals.n = static_cast<double>(list.size());
    }
    bool pure(std::span<const Pos> list) const {
        const double first = y[list[0]];
        for (Pos p : list)
            if (!(std::fabs(y[p] - first) < 1e-12)) return false;
        return true;
    }
    std::vector<double> value() const { return {totals.sum / totals.n}; }
    void search(const Layout& L, std::span<const Pos> list, std::size_t begin, std::span<const std::size_t> features,
                tree_split::SearchLimits limits, tree_split::Scratch& s, tree_split::Split& best) const {
        tree_split::search_regression(L, y, list, begin, totals, features, limits, s, best);
    }
};

std::size_t largest_category_count(const Layout& L) {
    std::size_t k = 0;
    for (const auto& values : L.exact.category_values) k = std::max(k, values.size());
    return k;
}

template <class Rule>
std::vector<TreeNode> grow(MatrixView<double> X, Prepared& prep, Rule& rule, std::size_t n_classes,
                           const GrowSettings& settings, SeededRng& rng) {
    Layout& L = prep.layout;
    tree_split::Scratch scratch;
    scratch.left.resize(n_classes);
    scratch.right.resize(n_classes);
    scratch.missing.resize(n_classes);
    const std::size_t k = largest_category_count(L);
    scratch.category_count.assign(k, 0.0);
    scratch.category_sum.assign(k, 0.0);
    scratch.category_sq.assign(k, 0.0);
    scratch.category_classes.assign(k * n_classes, 0.0);
    std::vector<std::uint8_t> goes_left(L.n, 0);
    std::vector<Pos> pos_scratch;
    std::vector<double> x_scratch;
    std::vector<std::size_t> features;
    tree_split::Split best;
    const tree_split::SearchLimits limits{settings.min_samples_leaf};

    std::vector<TreeNode> nodes;
    std::vector<Work> stack{{0, L.n, 0, npos}};
    while (!stack.empty()) {
        const Work w = stack.back();
        stack.pop_back();
        const std::size_t index = nodes.size();
        if (w.parent != npos) nodes[w.parent].right = index;
        const std::size_t n = w.end - w.begin;
        const std::span<const Pos> list(L.order.data() + w.begin, n);

        rule.measure(list);
        const bool closed = rule.pure(list) || (settings.max_depth && w.depth >= *settings.max_depth) ||
                            n < settings.min_samples_split;
        if (closed) {
            nodes.push_back(leaf_node(rule.value(), n));
            continue;
        }
        tree_split::choose_features(L.F, settings.max_features, rng, features);
        best.found = false;
        best.gain = 0.0;
        rule.search(L, list, w.begin, features, limits, scratch, best);
        if (!best.found) {
            nodes.push_back(leaf_node(rule.value(), n));
            continue;
        }
        const std::size_t n_left = mark_sides(X, prep.rows, list, best, goes_left);
        if (n_left == 0 || n_left == n) {
            nodes.push_back(leaf_node(rule.value(), n));
            continue;
        }
        partition_node(L, w.begin, n, goes_left, pos_scratch, x_scratch);

        TreeNode node;
        node.feature_idx = best.feature;
        node.threshold = best.threshold;
        node.is_categorical = best.categorical;
        node.left_categories = best.left_categories;
        node.left = index + 1;
        node.value = rule.value();
        node.n_samples = n;
        node.nan_go_left = best.nan_go_left;
        nodes.push_back(std::move(node));
        stack.push_back({w.begin + n_left, w.end, w.depth + 1, index});
        stack.push_back({w.begin, w.begin + n_left, w.depth + 1, npos});
    }
    return nodes;
}

// The position of the first class within 1e-7 of every label.
std::vector<std::uint32_t> code_labels(VectorView<double> y, const std::vector<double>& classes) {
    std::vector<std::uint32_t> codes(y.size);
    for (std::size_t i = 0; i < y.size; ++i) {
        const double label = y[i];
        // The classes within 1e-7 of the label form one run of the ascending list.
        auto it = std::partition_point(classes.begin(), classes.end(),
                                       [label](double c) { return c - label <= -1e-7; });
        if (it == classes.end() || !(std::fabs(*it - label) < 1e-7))
            fault(format("label {} matches no class", label));
        codes[i] = static_cast<std::uint32_t>(it - classes.begin());
    }
    return codes;
}

std::vector<TreeNode> grow_regressor(MatrixView<double> X, VectorView<double> y, Prepared& prep,
                                     const DecisionTreeRegressor& model, SeededRng& rng) {
    std::vector<double> target(prep.layout.n);
    for (std::size_t p = 0; p < target.size(); ++p) target[p] = y[prep.rows[p]];
    RegressorRule rule{target.data(), {}};
    const GrowSettings settings{model.max_depth, model.min_samples_split, model.min_samples_leaf, model.max_features};
    return grow(X, prep, rule, 0, settings, rng);
}

// Entry p is row rows[p] of X, or row p when `rows` is empty.
std::vector<TreeNode> grow_binned(const DecisionTreeRegressor& model, MatrixView<double> X, VectorView<double> y,
                                  std::span<const std::uint32_t> rows, const BinCodes& codes, SeededRng& rng) {
    BinnedGrowth growth;
    const std::span<double> target = growth.targets(codes.rows());
    for (std::size_t p = 0; p < target.size(); ++p) target[p] = y[rows.empty() ? p : rows[p]];
    return growth.grow(model, codes, X, rows, rng);
}

std::vector<std::uint64_t> all_rows(std::size_t rows) {
    std::vector<std::uint64_t> indices(rows);
    for (std::size_t i = 0; i < rows; ++i) indices[i] = i;
    return indices;
}

}  // namespace

// ---- the column order ---------------------------------------------------------------

ColumnOrder ColumnOrder::build(MatrixView<double> X, std::span<const std::uint64_t> categorical) {
    check_row_count(X.rows);
    ColumnOrder order;
    order.rows_ = X.rows;
    const std::vector<std::uint8_t> mask = categorical_mask(X.cols, categorical);
    order.ordered_.assign(X.cols, false);
    std::vector<std::vector<std::uint32_t>> columns(X.cols);
    parallel_for_each(0, X.cols, [&](std::size_t j) {
        if (mask[j]) return;
        struct Keyed {
            std::uint64_t key;
            std::uint32_t row;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(X.rows);
        for (std::size_t r = 0; r < X.rows; ++r) {
            const double x = X(r, j);
            if (!std::isnan(x)) keyed.push_back({order_key(x), static_cast<std::uint32_t>(r)});
        }
        std::sort(keyed.begin(), keyed.end(),
                  [](const Keyed& a, const Keyed& b) { return a.key < b.key || (a.key == b.key && a.row < b.row); });
        columns[j].resize(keyed.size());
        for (std::size_t i = 0; i < keyed.size(); ++i) columns[j][i] = keyed[i].row;
    });
    order.offsets_.assign(X.cols + 1, 0);
    for (std::size_t j = 0; j < X.cols; ++j) {
        order.ordered_[j] = !mask[j];
        order.offsets_[j + 1] = order.offsets_[j] + columns[j].size();
    }
    order.rows_sorted_.reserve(order.offsets_.back());
    for (auto& c : columns) order.rows_sorted_.insert(order.rows_sorted_.end(), c.begin(), c.end());
    return order;
}

// ---- the models ---------------------------------------------------------------------

DecisionTreeClassifier::DecisionTreeClassifier(std::optional<std::uint64_t> max_depth_,
                                               std::uint64_t min_samples_split_, std::uint64_t min_samples_leaf_,
                                               std::optional<std::uint64_t> max_features_,
                                               std::optional<std::uint64_t> random_state_)
    : max_depth(max_depth_),
      min_samples_split(std::max<std::uint64_t>(min_samples_split_, 2)),
      min_samples_leaf(std::max<std::uint64_t>(min_samples_leaf_, 1)),
      max_features(max_features_),
      random_state(random_state_) {}

DecisionTreeRegressor::DecisionTreeRegressor(std::optional<std::uint64_t> max_depth_,
                                             std::uint64_t min_samples_split_, std::uint64_t min_samples_leaf_,
                                             std::optional<std::uint64_t> max_features_,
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
    fit_with_indices(X, y, all_rows(X.rows));
    return {};
}

void DecisionTreeClassifier::fit_with_indices(MatrixView<double> X, VectorView<double> y,
                                              std::span<const std::uint64_t> indices, const ColumnOrder* presorted) {
    if (indices.empty()) fault("Cannot fit on empty data");
    std::vector<double> new_classes = distinct_labels(y, EqualLabels::any);
    SeededRng rng = SeededRng::from_seed_or_entropy(random_state);
    const std::vector<std::uint32_t> codes = code_labels(y, new_classes);
    Prepared prep = prepare_exact(X, y.size, indices, categorical_features, presorted);
    std::vector<std::uint32_t> label(prep.layout.n);
    for (std::size_t p = 0; p < label.size(); ++p) label[p] = codes[prep.rows[p]];
    ClassifierRule rule{label.data(), new_classes.size(), {}};
    const GrowSettings settings{max_depth, min_samples_split, min_samples_leaf, max_features};
    std::vector<TreeNode> grown = grow(X, prep, rule, new_classes.size(), settings, rng);
    ClassifierLeaves new_leaves(grown, new_classes.size());
    // Nothing changes until the whole tree has grown.
    n_classes = new_classes.size();
    classes = std::move(new_classes);
    nodes = std::move(grown);
    leaves = std::move(new_leaves);
}

Status DecisionTreeRegressor::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_sample_count(X, y));
    VM_TRY(check_not_empty(X));
    VM_TRY(check_finite_target(y));
    fit_with_indices(X, y, all_rows(X.rows));
    return {};
}

void DecisionTreeRegressor::fit_with_indices(MatrixView<double> X, VectorView<double> y,
                                             std::span<const std::uint64_t> indices, const ColumnOrder* presorted) {
    if (indices.empty()) fault("Cannot fit on empty data");
    SeededRng rng = SeededRng::from_seed_or_entropy(random_state);
    if (is_binned) {
        const Prepared prep = prepare_entries(X, y.size, indices);
        take_nodes(grow_binned(*this, X, y, prep.rows, BinCodes::build(X, prep.rows, max_bins), rng));
        return;
    }
    Prepared prep = prepare_exact(X, y.size, indices, categorical_features, presorted);
    take_nodes(grow_regressor(X, y, prep, *this, rng));
}

void DecisionTreeRegressor::take_nodes(std::vector<TreeNode> grown) {
    RegressorLeaves new_leaves(grown);
    nodes = std::move(grown);
    leaves = std::move(new_leaves);
}

Status DecisionTreeRegressor::fit_binned(MatrixView<double> X, VectorView<double> y, const BinCodes& codes) {
    VM_TRY(check_sample_count(X, y));
    check(is_binned && codes.rows() == X.rows && codes.cols() == X.cols && codes.max_bins() == max_bins,
          "the bin codes were built from another matrix or bin count");
    if (X.rows == 0) fault("Cannot fit on empty data");
    SeededRng rng = SeededRng::from_seed_or_entropy(random_state);
    take_nodes(grow_binned(*this, X, y, {}, codes, rng));
    return {};
}

}  // namespace velmoran
