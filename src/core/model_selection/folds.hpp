// Cross-validation splitters: one (train, test) pair of row lists per fold.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/model_selection/split.hpp"

namespace velmoran {

// Deals the rows of each class over the folds, every class starting at fold 0.
struct StratifiedKFold {
    std::size_t n_splits = 5;
    bool shuffle = false;
    std::optional<std::uint64_t> random_state;

    Result<std::vector<SplitIndices>> split(std::span<const std::int64_t> y) const;
};

// Deals whole groups over the folds, group j to fold j mod n_splits.
struct GroupKFold {
    std::size_t n_splits = 5;

    Result<std::vector<SplitIndices>> split(std::span<const std::int64_t> groups) const;
};

// Growing training windows, each followed by a test window of equal size.
struct TimeSeriesSplit {
    std::size_t n_splits = 5;

    Result<std::vector<SplitIndices>> split(std::size_t n_samples) const;
};

}  // namespace velmoran
