#include "core/tree/binned_growth.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "core/base/fault.hpp"
#include "core/base/parallel.hpp"
#include "core/tree/gain_bounds.hpp"

namespace velmoran {
namespace {

using tree_split::BinCell;
using tree_split::CellError;
using tree_split::RegressionTotals;
using tree_split::Split;

constexpr std::size_t npos = SIZE_MAX;
// Below this many entry visits a region runs on the calling thread.
constexpr std::size_t kParallelWork = 1 << 15;
// The entries one partition or score task handles.
constexpr std::size_t kChunk = 1 << 14;
// The histogram memory of one batch of nodes (at least one node). A level kept
// for the next one stays beside it, its derived histograms with half as much
// again in error bounds.
constexpr std::size_t kBatchCellBytes = std::size_t{32} << 20;
// Histogram tasks per worker that a batch aims at, so that uneven tasks even out.
constexpr std::size_t kTasksPerWorker = 4;

template <class F>
void run_tasks(std::size_t count, std::size_t work, F&& f) {
    if (count == 1 || work < kParallelWork) {
        for (std::size_t t = 0; t < count; ++t) f(t);
    } else {
        parallel_for_each(0, count, f);
    }
}

using Range = BinnedGrowth::Range;

// A node waiting to be grown, and where its record goes among the nodes made.
struct Open {
    Range range;
    std::uint64_t depth;
    std::size_t id;
    std::size_t parent_slot = npos;  // its parent's histograms, among the previous level's
};

// A node in the order of making, its children named by id.
struct Made {
    TreeNode node;
    std::size_t left = npos, right = npos;
};

// The nodes in pre-order: each node before its left subtree, that before its right one.
std::vector<TreeNode> in_pre_order(std::vector<Made>& made) {
    std::vector<std::size_t> index(made.size());
    std::vector<std::size_t> stack{0};
    std::size_t next = 0;
    while (!stack.empty()) {
        const std::size_t id = stack.back();
        stack.pop_back();
        index[id] = next++;
        if (made[id].right != npos) stack.push_back(made[id].right);
        if (made[id].left != npos) stack.push_back(made[id].left);
    }
    std::vector<TreeNode> nodes(made.size());
    for (std::size_t id = 0; id < made.size(); ++id) {
        TreeNode& node = nodes[index[id]];
        node = std::move(made[id].node);
        if (made[id].left != npos) {
            node.left = index[made[id].left];
            node.right = index[made[id].right];
        }
    }
    return nodes;
}

}  // namespace

// One tree's growth over codes of type Code.
template <class Code>
class BinnedGrower {
public:
    BinnedGrower(BinnedGrowth& g, const DecisionTreeRegressor& model, const BinCodes& codes,
                 std::vector<const Code*> columns, MatrixView<double> X, std::span<const std::uint32_t> rows,
                 SeededRng& rng)
        : g_(g),
          model_(model),
          codes_(codes),
          columns_(std::move(columns)),
          X_(X),
          rows_(rows),
          rng_(rng),
          F_(codes.cols()),
          cells_per_column_(static_cast<std::size_t>(codes.max_bins()) + 1),
          draws_(model.max_features && *model.max_features < codes.cols()),
          K_(draws_ ? static_cast<std::size_t>(*model.max_features) : codes.cols()) {
        const std::size_t node_bytes = std::max<std::size_t>(1, K_ * cells_per_column_ * sizeof(BinCell));
        max_batch_ = draws_ ? 1 : std::max<std::size_t>(1, kBatchCellBytes / node_bytes);
    }

    std::vector<TreeNode> run() {
        const std::size_t n = codes_.rows();
        if (n == 0) fault("Cannot fit on empty data");
        check(g_.y_[0].size() == n, "binned growth needs one target per entry");
        for (auto& e : g_.entries_) e.resize(n);
        g_.y_[1].resize(n);
        g_.goes_left_.resize(n);
        std::uint32_t* first = g_.entries_[0].data();
        parallel_for(0, n, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t p = lo; p < hi; ++p) first[p] = static_cast<std::uint32_t>(p);
        });
        g_.leaves_.clear();
        g_.leaf_pairs_.clear();
        made_.assign(1, Made{});
        std::vector<Open> open{{{0, n, 0}, 0, 0}}, children;
        if (draws_) {
            // Each node draws its columns before its left subtree, that before its right one.
            while (!open.empty()) {
                const Open node = open.back();
                open.pop_back();
                children.clear();
                grow_batch({&node, 1}, children);
                if (!children.empty()) {
                    open.push_back(children[1]);
                    open.push_back(children[0]);
                }
            }
        } else {
            // A level grown in one batch keeps its histograms through the next
            // level, whose nodes may then take theirs from them.
            bool parent_whole = false;
            while (!open.empty()) {
                children.clear();
                const bool whole = open.size() <= max_batch_;
                subtract_ = whole && parent_whole;
                for (std::size_t at = 0; at < open.size(); at += max_batch_)
                    grow_batch(std::span<const Open>(open).subspan(at, std::min(max_batch_, open.size() - at)),
                               children);
                if (whole) generation_ ^= 1;
                parent_whole = whole;
                open.swap(children);
            }
        }
        return in_pre_order(made_);
    }

private:
    struct Task {
        std::size_t node;         // in the batch
        std::size_t first, last;  // columns of a histogram task; first == last: the node's totals
    };
    // A node at the last depth and its two leaves: the entries that go left
    // and the sums of each side.
    struct FinalSplit {
        std::size_t node;
        std::size_t left = 0;
        double sums[2] = {-0.0, -0.0};
    };
    struct Chunk {
        std::size_t node;
        std::size_t begin, end;
        std::size_t left = 0;  // entries that go left
        std::size_t to_left = 0, to_right = 0;
    };

    void grow_batch(std::span<const Open> batch, std::vector<Open>& children) {
        const std::size_t B = batch.size();
        totals_.assign(B, {});
        pure_.assign(B, 0);
        slot_.assign(B, npos);
        std::size_t slots = 0;
        for (std::size_t i = 0; i < B; ++i) {
            const Open& node = batch[i];
            // Only binned growth can hand down an empty side.
            if (node.range.size() == 0) index_fault(0, 0);
            const bool deep = model_.max_depth && node.depth >= *model_.max_depth;
            if (!deep && node.range.size() >= model_.min_samples_split) slot_[i] = slots++;
        }
        reserve_slots(slots);
        plan_derived(batch);
        // Without draws the histograms fill beside the totals; with them, once
        // the open nodes have drawn their columns.
        if (!draws_)
            for (std::size_t i = 0; i < B; ++i)
                if (slot_[i] != npos) use_all_columns(slot_[i]);
        measure_and_fill(batch, !draws_);
        if (subtract_) derive_histograms(batch);
        // Close the nodes that cannot split; the others draw their columns in order.
        for (std::size_t i = 0; i < B; ++i) {
            if (slot_[i] == npos) continue;
            if (pure_[i]) {
                slot_[i] = npos;
                continue;
            }
            if (draws_) {
                tree_split::choose_features(F_, model_.max_features, rng_, drawn_);
                for (std::size_t k = 0; k < K_; ++k) {
                    features_[slot_[i] * K_ + k] = drawn_[k];
                    slot_columns_[slot_[i] * K_ + k] = columns_[drawn_[k]];
                }
            }
        }
        if (draws_) fill_histograms(batch);
        if (subtract_) settle_derived(batch);
        search(batch);
        partition(batch, children);
    }

    void reserve_slots(std::size_t slots) {
        const std::size_t cells = slots * K_ * cells_per_column_;
        if (g_.cells_[generation_].size() < cells) g_.cells_[generation_].resize(cells);
        if (subtract_ && g_.errors_[generation_].size() < cells) g_.errors_[generation_].resize(cells);
        filled_columns_[generation_].assign(slots * K_, 1);
        searched_.assign(slots * K_, 1);
        gains_.resize(slots * K_);
        if (g_.column_best_.size() < slots * K_) g_.column_best_.resize(slots * K_);
        features_.resize(slots * K_);
        slot_columns_.resize(slots * K_);
        best_.resize(std::max(best_.size(), slots));
    }

    void use_all_columns(std::size_t slot) {
        for (std::size_t k = 0; k < K_; ++k) {
            features_[slot * K_ + k] = k;
            slot_columns_[slot * K_ + k] = columns_[k];
        }
    }

    // Histogram tasks of every node with a slot, a node's columns cut into
    // blocks of about equal work across the batch, a block no wider than one
    // pass of the fill. The tasks go block after block, each block through
    // every node: a node's entries lie scattered over the whole of a column,
    // so the nodes that follow one another on the same columns find their
    // codes still in cache.
    void add_histogram_tasks(std::span<const Open> batch, std::size_t& work) {
        if (K_ == 0) return;
        std::size_t entries = 0;
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (slot_[i] != npos && sibling_[i] == npos) entries += batch[i].range.size();
        const std::size_t per_task = std::max<std::size_t>(1, entries * K_ / (kTasksPerWorker * pool_size()));
        const std::size_t passes = tree_split::bin_histogram_passes(K_, cells_per_column_);
        const std::size_t first_task = tasks_.size();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (slot_[i] == npos || sibling_[i] != npos) continue;
            const std::size_t node_work = batch[i].range.size() * K_;
            const std::size_t blocks = std::clamp<std::size_t>((node_work + per_task - 1) / per_task, passes, K_);
            for (std::size_t b = 0, k = 0; b < blocks; ++b) {
                const std::size_t columns = (K_ - k) / (blocks - b);
                tasks_.push_back({i, k, k + columns});
                k += columns;
            }
        }
        std::stable_sort(tasks_.begin() + static_cast<std::ptrdiff_t>(first_task), tasks_.end(),
                         [](const Task& a, const Task& b) { return a.first < b.first; });
        work += entries * K_;
    }

    // The nodes' totals and purity, and with `histograms` the histograms of the
    // nodes with a slot, in one region.
    void measure_and_fill(std::span<const Open> batch, bool histograms) {
        tasks_.clear();
        std::size_t work = 0;
        if (histograms) add_histogram_tasks(batch, work);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            tasks_.push_back({i, 0, 0});
            work += batch[i].range.size();
        }
        run_tasks(tasks_.size(), work, [&](std::size_t t) {
            const Task& task = tasks_[t];
            if (task.first == task.last) measure(batch[task.node].range, task.node);
            else fill(batch[task.node].range, slot_[task.node], task.first, task.last);
        });
    }

    void fill_histograms(std::span<const Open> batch) {
        tasks_.clear();
        std::size_t work = 0;
        add_histogram_tasks(batch, work);
        run_tasks(tasks_.size(), work, [&](std::size_t t) {
            const Task& task = tasks_[t];
            fill(batch[task.node].range, slot_[task.node], task.first, task.last);
        });
    }

    // Σy and Σy² in list order from -0.0, and whether every target lies within
    // 1e-12 of the first.
    void measure(const Range& r, std::size_t i) {
        const double* y = g_.y_[r.buffer].data() + r.begin;
        const std::size_t n = r.size();
        const double first = y[0];
        double sum = -0.0, sq = -0.0;
        bool pure = true;
        for (std::size_t k = 0; k < n; ++k) {
            const double v = y[k];
            sum += v;
            sq += v * v;
            pure = pure && std::fabs(v - first) < 1e-12;
        }
        totals_[i] = {sum, sq, static_cast<double>(n)};
        pure_[i] = pure;
    }

    void fill(const Range& r, std::size_t slot, std::size_t first, std::size_t last) {
        const std::span<const Code* const> columns(slot_columns_.data() + slot * K_ + first, last - first);
        const std::span<const std::uint32_t> entries(g_.entries_[r.buffer].data() + r.begin, r.size());
        tree_split::fill_bin_histograms<Code>(columns, entries, g_.y_[r.buffer].data() + r.begin, cells_per_column_,
                                              cells(slot, first));
    }

    BinCell* cells(std::size_t slot, std::size_t k) {
        return g_.cells_[generation_].data() + (slot * K_ + k) * cells_per_column_;
    }
    CellError* errors(std::size_t slot, std::size_t k) {
        return g_.errors_[generation_].data() + (slot * K_ + k) * cells_per_column_;
    }

    // Of two children that both fill histograms, the one with more entries takes
    // its parent's histograms less its sibling's instead (the right one of equals).
    void plan_derived(std::span<const Open> batch) {
        settled_.assign(batch.size(), 0);
        sibling_.assign(batch.size(), npos);
        if (!subtract_) return;
        for (std::size_t i = 0; i + 1 < batch.size(); ++i) {
            const Open &a = batch[i], &b = batch[i + 1];
            if (a.parent_slot == npos || a.parent_slot != b.parent_slot) continue;
            if (slot_[i] != npos && slot_[i + 1] != npos) {
                const std::size_t larger = a.range.size() > b.range.size() ? i : i + 1;
                sibling_[larger] = larger == i ? i + 1 : i;
            }
            ++i;
        }
    }

    // Each derived histogram column by column, and the bounds on its gains
    // while the column is in cache.
    void derive_histograms(std::span<const Open> batch) {
        tasks_.clear();
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (sibling_[i] != npos)
                for (std::size_t k = 0; k < K_; ++k) tasks_.push_back({i, k, k + 1});
        run_tasks(tasks_.size(), tasks_.size() * cells_per_column_, [&](std::size_t t) {
            const Task& task = tasks_[t];
            const std::size_t i = task.node, k = task.first, slot = slot_[i];
            const std::size_t parent = batch[i].parent_slot * K_ + k;
            const unsigned before = 1 - generation_;
            const std::size_t at = parent * cells_per_column_;
            const CellError* parent_errors = filled_columns_[before][parent] ? nullptr : g_.errors_[before].data() + at;
            tree_split::subtract_cells(g_.cells_[before].data() + at, parent_errors, cells(slot_[sibling_[i]], k),
                                       cells_per_column_, cells(slot, k), errors(slot, k));
            filled_columns_[generation_][slot * K_ + k] = 0;
            const BinCell* column = cells(slot, k);
            gains_[slot * K_ + k] =
                tree_split::bound_histogram_gains(column, errors(slot, k), codes_.max_bins(), totals_[i],
                                                  present_totals(batch[i].range, i, k), model_.min_samples_leaf);
        });
    }

    // The node's split when one candidate is clear of every other, with no column left to search.
    bool take_clear_winner(std::size_t i) {
        const std::size_t slot = slot_[i];
        const tree_split::GainRange* gains = gains_.data() + slot * K_;
        std::size_t winner = 0;
        for (std::size_t k = 1; k < K_; ++k)
            if (gains[k].lead_lower > gains[winner].lead_lower) winner = k;
        const double lower = K_ == 0 ? 0.0 : gains[winner].lead_lower;
        if (!(lower > 0.0) || !(lower > gains[winner].rival_upper)) return false;
        for (std::size_t k = 0; k < K_; ++k)
            if (k != winner && !(gains[k].upper < lower)) return false;
        Split& best = best_[slot];
        best.found = true;
        best.gain = lower;
        best.feature = features_[slot * K_ + winner];
        best.threshold = static_cast<double>(gains[winner].lead_bin) + 0.5;
        best.categorical = false;
        best.nan_go_left = gains[winner].lead_nan_go_left;
        best.left_categories.clear();
        std::fill_n(searched_.begin() + static_cast<std::ptrdiff_t>(slot * K_), K_, 0);
        settled_[i] = 1;
        return true;
    }

    // Where one candidate's lower bound passes the upper bounds of all others,
    // it is the derived node's split; else the columns that could hold the
    // winner are filled from the entries and the others are left out of the
    // search (each of their gains lies below the winner's).
    void settle_derived(std::span<const Open> batch) {
        tasks_.clear();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (sibling_[i] == npos || slot_[i] == npos) continue;
            const std::size_t slot = slot_[i];
            if (take_clear_winner(i)) continue;
            double sure = 0.0;
            for (std::size_t k = 0; k < K_; ++k) sure = std::max(sure, gains_[slot * K_ + k].lead_lower);
            for (std::size_t k = 0; k < K_; ++k) {
                const tree_split::GainRange& range = gains_[slot * K_ + k];
                const bool contends = range.upper > 0.0 && range.upper >= sure;
                searched_[slot * K_ + k] = contends;
                if (contends) tasks_.push_back({i, k, k + 1});
            }
        }
        std::size_t work = 0;
        for (const Task& task : tasks_) work += batch[task.node].range.size();
        run_tasks(tasks_.size(), work, [&](std::size_t t) {
            const Task& task = tasks_[t];
            fill(batch[task.node].range, slot_[task.node], task.first, task.last);
            filled_columns_[generation_][slot_[task.node] * K_ + task.first] = 1;
        });
    }

    // Each column's best split, then per node the first column whose best beats
    // the ones before it: what a sweep over the columns in order keeps.
    void search(std::span<const Open> batch) {
        tasks_.clear();
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (slot_[i] != npos)
                for (std::size_t k = 0; k < K_; ++k) tasks_.push_back({i, k, k + 1});
        run_tasks(tasks_.size(), tasks_.size() * cells_per_column_, [&](std::size_t t) {
            const Task& task = tasks_[t];
            const std::size_t slot = slot_[task.node], k = task.first;
            Split& local = g_.column_best_[slot * K_ + k];
            local.found = false;
            local.gain = 0.0;
            if (!searched_[slot * K_ + k]) return;
            tree_split::search_histogram(cells(slot, k), codes_.max_bins(), features_[slot * K_ + k],
                                         totals_[task.node], present_totals(batch[task.node].range, task.node, k),
                                         {model_.min_samples_leaf}, local);
        });
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (slot_[i] == npos || settled_[i]) continue;
            Split& best = best_[slot_[i]];
            best.found = false;
            best.gain = 0.0;
            for (std::size_t k = 0; k < K_; ++k) {
                const Split& local = g_.column_best_[slot_[i] * K_ + k];
                if (!local.found || !(local.gain > best.gain)) continue;
                best.found = true;
                best.gain = local.gain;
                best.feature = local.feature;
                best.threshold = local.threshold;
                best.nan_go_left = local.nan_go_left;
            }
        }
    }

    // The totals of the entries of batch node i (range r) whose code in its k-th
    // examined column is not the missing one: its own totals when there is none.
    tree_split::PresentTotals present_totals(const Range& r, std::size_t i, std::size_t k) {
        const std::size_t slot = slot_[i];
        const RegressionTotals& totals = totals_[i];
        if (cells(slot, k)[codes_.missing_code()].count == 0.0) return {totals.sum + 0.0, totals.sq + 0.0};
        const Code* column = slot_columns_[slot * K_ + k];
        const std::uint32_t* entries = g_.entries_[r.buffer].data() + r.begin;
        const double* y = g_.y_[r.buffer].data() + r.begin;
        const std::uint64_t missing = codes_.missing_code();
        tree_split::PresentTotals present;
        for (std::size_t k = 0; k < r.size(); ++k) {
            if (column[entries[k]] == missing) continue;
            present.sum += y[k];
            present.sq += y[k] * y[k];
        }
        return present;
    }


    void close(const Open& node, std::size_t i) {
        const double value = totals_[i].sum / totals_[i].n;
        TreeNode& leaf = made_[node.id].node;
        leaf.value = {value};
        leaf.n_samples = node.range.size();
        g_.leaves_.push_back({node.range, value});
    }

    // Splits the nodes with a split found, keeping the order of the entries on
    // each side; both sides go to the other entry list.
    // A node at the last depth splits into two leaves without moving its
    // entries: one pass marks their sides and adds up each side in list order.
    void partition(std::span<const Open> batch, std::vector<Open>& children) {
        chunks_.clear();
        pairs_.clear();
        std::size_t work = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (slot_[i] == npos || !best_[slot_[i]].found) {
                close(batch[i], i);
                continue;
            }
            const Range& r = batch[i].range;
            work += r.size();
            if (model_.max_depth && batch[i].depth + 1 >= *model_.max_depth) {
                pairs_.push_back({i});
                continue;
            }
            for (std::size_t at = r.begin; at < r.end; at += kChunk)
                chunks_.push_back({i, at, std::min(r.end, at + kChunk)});
        }
        run_tasks(chunks_.size() + pairs_.size(), work, [&](std::size_t t) {
            if (t < chunks_.size()) {
                Chunk& chunk = chunks_[t];
                chunk.left = mark_sides(batch[chunk.node], chunk.node, chunk.begin, chunk.end, nullptr);
            } else {
                FinalSplit& pair = pairs_[t - chunks_.size()];
                const Range& r = batch[pair.node].range;
                pair.left = mark_sides(batch[pair.node], pair.node, r.begin, r.end, pair.sums);
            }
        });
        for (const FinalSplit& pair : pairs_) add_leaf_pair(batch[pair.node], pair);
        // Where each chunk's entries land: its node's sides in chunk order.
        for (std::size_t c = 0; c < chunks_.size();) {
            const std::size_t i = chunks_[c].node;
            std::size_t end = c, n_left = 0;
            for (; end < chunks_.size() && chunks_[end].node == i; ++end) n_left += chunks_[end].left;
            const Range& r = batch[i].range;
            std::size_t to_left = r.begin, to_right = r.begin + n_left;
            for (; c < end; ++c) {
                chunks_[c].to_left = to_left;
                chunks_[c].to_right = to_right;
                to_left += chunks_[c].left;
                to_right += (chunks_[c].end - chunks_[c].begin) - chunks_[c].left;
            }
            add_children(batch[i], i, n_left, children);
        }
        run_tasks(chunks_.size(), work, [&](std::size_t c) {
            const Chunk& chunk = chunks_[c];
            const unsigned from = batch[chunk.node].range.buffer;
            const std::uint32_t* entries = g_.entries_[from].data();
            const double* y = g_.y_[from].data();
            std::uint32_t* out_entries = g_.entries_[1 - from].data();
            double* out_y = g_.y_[1 - from].data();
            std::size_t l = chunk.to_left, r = chunk.to_right;
            for (std::size_t k = chunk.begin; k < chunk.end; ++k) {
                const bool left = g_.goes_left_[k] != 0;
                const std::size_t to = left ? l : r;
                out_entries[to] = entries[k];
                out_y[to] = y[k];
                l += left;
                r += !left;
            }
        });
    }

    // Marks the sides of the node's entries [begin, end) and returns how many
    // go left; with `sums`, also adds up each side's targets in list order.
    // Codes that are the values decide on the codes, others on X (NaN goes
    // to the split's missing side).
    std::size_t mark_sides(const Open& node, std::size_t i, std::size_t begin, std::size_t end, double* sums) {
        const Split& split = best_[slot_[i]];
        const double threshold = split.threshold;
        if (codes_.codes_are_values()) {
            const Code* column = columns_[split.feature];
            return mark_sides(node, begin, end, sums,
                              [&](std::uint32_t entry) { return static_cast<double>(column[entry]) <= threshold; });
        }
        const std::size_t feature = split.feature;
        const bool nan_go_left = split.nan_go_left;
        return mark_sides(node, begin, end, sums, [&](std::uint32_t entry) {
            const double x = X_(rows_.empty() ? entry : rows_[entry], feature);
            return std::isnan(x) ? nan_go_left : x <= threshold;
        });
    }

    template <class GoesLeft>
    std::size_t mark_sides(const Open& node, std::size_t begin, std::size_t end, double* sums, GoesLeft goes_left) {
        const std::uint32_t* entries = g_.entries_[node.range.buffer].data();
        std::uint8_t* marks = g_.goes_left_.data();
        std::size_t left = 0;
        if (sums == nullptr) {
            for (std::size_t k = begin; k < end; ++k) {
                const bool l = goes_left(entries[k]);
                marks[k] = l;
                left += l;
            }
            return left;
        }
        const double* y = g_.y_[node.range.buffer].data();
        for (std::size_t k = begin; k < end; ++k) {
            const bool l = goes_left(entries[k]);
            marks[k] = l;
            left += l;
            sums[l ? 0 : 1] += y[k];
        }
        return left;
    }

    // The node's split record and its children's ids.
    std::pair<std::size_t, std::size_t> record_split(const Open& node, std::size_t i) {
        const Split& split = best_[slot_[i]];
        const std::size_t left_id = made_.size(), right_id = left_id + 1;
        made_.resize(made_.size() + 2);
        Made& made = made_[node.id];
        made.left = left_id;
        made.right = right_id;
        TreeNode& out = made.node;
        out.feature_idx = split.feature;
        out.threshold = split.threshold;
        out.nan_go_left = split.nan_go_left;
        out.value = {totals_[i].sum / totals_[i].n};
        out.n_samples = node.range.size();
        return {left_id, right_id};
    }

    void add_children(const Open& node, std::size_t i, std::size_t n_left, std::vector<Open>& children) {
        const auto [left_id, right_id] = record_split(node, i);
        const Range& r = node.range;
        const unsigned to = 1 - r.buffer;
        children.push_back({{r.begin, r.begin + n_left, to}, node.depth + 1, left_id, slot_[i]});
        children.push_back({{r.begin + n_left, r.end, to}, node.depth + 1, right_id, slot_[i]});
    }

    void add_leaf_pair(const Open& node, const FinalSplit& pair) {
        const std::size_t n = node.range.size(), sides[2] = {pair.left, n - pair.left};
        // Only binned growth can hand down an empty side.
        if (sides[0] == 0 || sides[1] == 0) index_fault(0, 0);
        const auto [left_id, right_id] = record_split(node, pair.node);
        const std::size_t ids[2] = {left_id, right_id};
        double values[2];
        for (int side = 0; side < 2; ++side) {
            values[side] = pair.sums[side] / static_cast<double>(sides[side]);
            TreeNode& leaf = made_[ids[side]].node;
            leaf.value = {values[side]};
            leaf.n_samples = sides[side];
        }
        g_.leaf_pairs_.push_back({node.range, values[0], values[1]});
    }

    BinnedGrowth& g_;
    const DecisionTreeRegressor& model_;
    const BinCodes& codes_;
    std::vector<const Code*> columns_;
    MatrixView<double> X_;
    std::span<const std::uint32_t> rows_;
    SeededRng& rng_;
    std::size_t F_;
    std::size_t cells_per_column_;
    bool draws_;
    std::size_t K_;            // columns a node examines
    bool subtract_ = false;    // this level may take histograms from the previous one's
    unsigned generation_ = 0;  // which of the two histogram stores this level fills
    std::size_t max_batch_ = 1;

    std::vector<Made> made_;
    // Per node of a batch.
    std::vector<RegressionTotals> totals_;
    std::vector<std::uint8_t> pure_;
    std::vector<std::size_t> slot_;  // its histograms' place, or npos when it closes
    // The sibling, in the batch, of a node whose histograms are its parent's less
    // its sibling's; npos for a node that fills its own.
    std::vector<std::size_t> sibling_;
    std::vector<std::uint8_t> settled_;  // its split was taken from its bounds
    // Per slot: the examined columns and their codes, and the best split.
    std::vector<std::size_t> features_;
    std::vector<const Code*> slot_columns_;
    std::vector<Split> best_;
    std::vector<std::uint8_t> searched_;  // per slot and column: may hold the winner
    std::vector<tree_split::GainRange> gains_;
    // Per histogram store, slot and column: filled from the entries, not derived.
    std::vector<std::uint8_t> filled_columns_[2];
    std::vector<std::size_t> drawn_;
    std::vector<Task> tasks_;
    std::vector<Chunk> chunks_;
    std::vector<FinalSplit> pairs_;
};

std::span<double> BinnedGrowth::targets(std::size_t n) {
    y_[0].resize(n);
    return y_[0];
}

std::vector<TreeNode> BinnedGrowth::grow(const DecisionTreeRegressor& model, const BinCodes& codes,
                                         MatrixView<double> X, std::span<const std::uint32_t> rows, SeededRng& rng) {
    return codes.visit([&](auto columns) {
        using Code = std::remove_const_t<std::remove_pointer_t<typename decltype(columns)::value_type>>;
        return BinnedGrower<Code>(*this, model, codes, std::move(columns), X, rows, rng).run();
    });
}

void BinnedGrowth::add_leaf_steps(double learning_rate, std::span<double> scores) const {
    struct Part {
        const void* leaves;  // a Leaf, or a LeafPair
        std::size_t begin, end;
    };
    std::vector<Part> parts;
    auto cut = [&](const Range& range, const void* leaves) {
        for (std::size_t at = range.begin; at < range.end; at += kChunk)
            parts.push_back({leaves, at, std::min(range.end, at + kChunk)});
    };
    for (const Leaf& leaf : leaves_) cut(leaf.range, &leaf);
    const std::size_t single = parts.size();
    for (const LeafPair& pair : leaf_pairs_) cut(pair.range, &pair);
    run_tasks(parts.size(), scores.size(), [&](std::size_t t) {
        const Part& part = parts[t];
        if (t < single) {
            const Leaf& leaf = *static_cast<const Leaf*>(part.leaves);
            const double step = leaf.value * learning_rate;
            const std::uint32_t* entries = entries_[leaf.range.buffer].data();
            for (std::size_t k = part.begin; k < part.end; ++k) scores[entries[k]] = scores[entries[k]] + step;
        } else {
            const LeafPair& pair = *static_cast<const LeafPair*>(part.leaves);
            const double steps[2] = {pair.right * learning_rate, pair.left * learning_rate};
            const std::uint32_t* entries = entries_[pair.range.buffer].data();
            for (std::size_t k = part.begin; k < part.end; ++k)
                scores[entries[k]] = scores[entries[k]] + steps[goes_left_[k]];
        }
    });
}

}  // namespace velmoran
