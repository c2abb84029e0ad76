// Row indices of train/test splits: the one-off split of train_test_split and
// the per-fold splits of the cross-validation splitters.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.hpp"

namespace velmoran {

struct SplitIndices {
    std::vector<std::size_t> train;
    std::vector<std::size_t> test;
};

// Labels of a stratified split: texts, equal when their texts are equal, or
// integer codes standing for texts one to one (labels read from an integer array).
using StratifyLabels = std::variant<std::monostate, std::span<const std::string>, std::span<const std::int64_t>>;

// Sizes are fractions of the rows when inside (0, 1), else row counts; with
// neither, a quarter of the rows is for testing. Classes of a stratified split
// are visited in order of first appearance.
Result<SplitIndices> compute_split_indices(std::size_t n_samples, std::optional<double> test_size,
                                           std::optional<double> train_size, bool shuffle,
                                           std::optional<std::uint64_t> random_state, StratifyLabels stratify = {});

// Rows grouped by label, groups in order of first appearance, rows ascending
// inside each: group g holds rows[offsets[g]] .. rows[offsets[g + 1] - 1].
struct RowGroups {
    std::vector<std::size_t> offsets;
    std::vector<std::size_t> rows;

    std::size_t count() const { return offsets.size() - 1; }
    std::span<std::size_t> group(std::size_t g) { return {rows.data() + offsets[g], offsets[g + 1] - offsets[g]}; }
    std::span<const std::size_t> group(std::size_t g) const {
        return {rows.data() + offsets[g], offsets[g + 1] - offsets[g]};
    }
};

RowGroups group_rows(std::span<const std::int64_t> labels);

// Fails like an allocation when no buffer holds `count` row indices.
inline void check_index_count(unsigned __int128 count) {
    if (count > std::vector<std::size_t>().max_size()) throw std::bad_alloc();
}

// A vector of n row indices, failing like an allocation when no buffer holds n.
inline std::vector<std::size_t> index_vector(std::size_t n) {
    check_index_count(n);
    return std::vector<std::size_t>(n);
}

}  // namespace velmoran
