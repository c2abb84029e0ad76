/*
 * Builds cross-validation splits. The stratified and group splitters deal rows into folds, and
 * folds_from makes each fold the test part once with every other fold as training. The time-series
 * splitter instead emits growing prefix windows, each followed by a fixed-size test block. All
 * three refuse n_splits below 2 before any work.
 */
#include "core/model_selection/folds.hpp"

#include <new>
#include <numeric>
#include <utility>

#include "core/base/rng.hpp"

namespace velmoran {
namespace {

Status check_n_splits(std::size_t n_splits) {
    if (n_splits < 2) return fail("n_splits must be at least 2");
    return {};
}

// Every fold's pair holds all n rows: the result needs n_splits * n indices.
void check_result_fits(std::size_t n_splits, std::size_t n) {
    // The product is formed in 128 bits, so n_splits·n cannot wrap before it is checked.
    check_index_count(static_cast<unsigned __int128>(n_splits) * n);
    if (n_splits > std::vector<SplitIndices>().max_size()) throw std::bad_alloc();
}

// Each fold is the test part once; the training part joins the other folds in
// ascending fold order.
std::vector<SplitIndices> folds_from(const std::vector<std::vector<std::size_t>>& folds, std::size_t n) {
    std::vector<SplitIndices> out(folds.size());
    for (std::size_t k = 0; k < folds.size(); ++k) {
        out[k].test = folds[k];
        // This size holds because the callers' folds partition all n rows between them.
        out[k].train.reserve(n - folds[k].size());
        for (std::size_t f = 0; f < folds.size(); ++f)
            if (f != k) out[k].train.insert(out[k].train.end(), folds[f].begin(), folds[f].end());
    }
    return out;
}

}  // namespace

Result<std::vector<SplitIndices>> StratifiedKFold::split(std::span<const std::int64_t> y) const {
    VM_TRY(check_n_splits(n_splits));
    check_result_fits(n_splits, y.size());
    RowGroups classes = group_rows(y);
    SeededRng rng = SeededRng::from_seed_or_entropy(random_state);
    // Shuffling only reorders rows within each class before dealing, so each fold's share of a
    // class is unchanged.
    if (shuffle)
        for (std::size_t c = 0; c < classes.count(); ++c) rng.shuffle(classes.group(c));
    std::vector<std::vector<std::size_t>> folds(n_splits);
    for (std::size_t c = 0; c < classes.count(); ++c) {
        const std::span<const std::size_t> rows = std::as_const(classes).group(c);
        // Rows of each class are dealt round-robin from fold 0: a class of 5 rows with n_splits =
        // 2 puts its positions 0, 2, 4 in fold 0 and 1, 3 in fold 1.
        for (std::size_t r = 0; r < rows.size(); ++r) folds[r % n_splits].push_back(rows[r]);
    }
    return folds_from(folds, y.size());
}

Result<std::vector<SplitIndices>> GroupKFold::split(std::span<const std::int64_t> groups) const {
    VM_TRY(check_n_splits(n_splits));
    const RowGroups by_group = group_rows(groups);
    // Fewer groups than folds would leave some fold without a test part.
    if (by_group.count() < n_splits) return fail("n_splits cannot be greater than the number of groups");
    std::vector<std::vector<std::size_t>> folds(n_splits);
    for (std::size_t g = 0; g < by_group.count(); ++g) {
        const std::span<const std::size_t> rows = by_group.group(g);
        // A group's rows all go to one fold, chosen by its position g, so fold sizes follow group
        // sizes.
        folds[g % n_splits].insert(folds[g % n_splits].end(), rows.begin(), rows.end());
    }
    return folds_from(folds, groups.size());
}

Result<std::vector<SplitIndices>> TimeSeriesSplit::split(std::size_t n_samples) const {
    VM_TRY(check_n_splits(n_splits));
    // n_samples < n_splits + 1, without forming n_splits + 1 (it wraps at the top of the range).
    if (n_samples <= n_splits) return fail("n_samples must be greater than n_splits");
    const std::size_t fold = n_samples / (n_splits + 1);
    // For n_samples = 10 and n_splits = 3, fold = 2 and rest = 2: the splits train on [0,4),
    // [0,6), [0,8) and test on [4,6), [6,8), [8,10).
    const std::size_t rest = n_samples % (n_splits + 1);
    // Windows of rest + i * fold training rows and fold test rows, i = 1 .. n_splits.
    using Wide = unsigned __int128;
    // Total indices over all splits: n_splits test blocks plus training sizes rest + i·fold summed
    // over i.
    check_index_count(Wide{n_splits} * (rest + fold) + Wide{fold} * n_splits * (n_splits + 1) / 2);
    std::vector<SplitIndices> out;
    out.reserve(n_splits);
    for (std::size_t i = 1; i <= n_splits; ++i) {
        const std::size_t end = rest + i * fold;
        SplitIndices split{std::vector<std::size_t>(end), std::vector<std::size_t>(fold)};
        std::iota(split.train.begin(), split.train.end(), std::size_t{0});
        std::iota(split.test.begin(), split.test.end(), end);
        out.push_back(std::move(split));
    }
    return out;
}

}  // namespace velmoran
