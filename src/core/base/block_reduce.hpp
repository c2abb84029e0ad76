// Reductions over consecutive blocks of an index range on the worker pool. Each
// block's partial result is computed by one task; the partials are then added in
// block order on the calling thread, so the result depends on the block size only,
// never on how the pool schedules the blocks or on how many threads it has.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/fault.hpp"
#include "core/base/parallel.hpp"

namespace velmoran {

// The number of blocks of `block_size` items that cover `count` items (the last
// block holds the rest).
inline std::size_t block_count(std::size_t count, std::size_t block_size) {
    check(block_size > 0, "a block holds at least one item");
    return count / block_size + (count % block_size != 0 ? 1 : 0);
}

// Cuts [0, count) into blocks [k·block_size, min((k+1)·block_size, count)), runs
// partial(lo, hi) -> T for every block on the pool, and returns
// zero + partial₀ + partial₁ + ..., added left to right by add(T& total, const T& partial).
// Every partial is kept until all are done: choose blocks large enough that there
// are few of them. A single block runs on the calling thread.
template <class T, class Partial, class Add>
T reduce_blocks(std::size_t count, std::size_t block_size, T zero, Partial&& partial, Add&& add) {
    std::vector<std::optional<T>> partials(block_count(count, block_size));
    parallel_for_each(0, partials.size(), [&](std::size_t k) {
        std::size_t lo = k * block_size;
        partials[k].emplace(partial(lo, lo + std::min(block_size, count - lo)));
    });
    T total = std::move(zero);
    for (const std::optional<T>& p : partials) add(total, *p);
    return total;
}

}  // namespace velmoran
