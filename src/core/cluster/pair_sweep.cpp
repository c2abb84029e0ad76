#include "core/cluster/pair_sweep.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>

#include "core/base/parallel.hpp"
#include "core/cluster/close_pairs.hpp"

namespace velmoran {
namespace {

constexpr std::size_t kWidth = kDistanceTile;

// Sets of core points joined from pool threads: a root is the lowest row of its
// set, since a root is only ever linked below a lower one. Every parent is an
// ancestor, so a stale shortcut written by one thread over another's still leads
// to the root.
class RowSets {
public:
    explicit RowSets(std::size_t n) : parent_(n) {
        for (std::size_t i = 0; i < n; ++i) parent_[i].store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
    }

    std::uint32_t root(std::uint32_t x) {
        for (;;) {
            const std::uint32_t up = parent_[x].load(std::memory_order_relaxed);
            if (up == x) return x;
            const std::uint32_t above = parent_[up].load(std::memory_order_relaxed);
            if (above != up) parent_[x].store(above, std::memory_order_relaxed);
            x = above;
        }
    }

    void join(std::uint32_t a, std::uint32_t b) {
        for (;;) {
            a = root(a);
            b = root(b);
            if (a == b) return;
            if (a < b) std::swap(a, b);
            std::uint32_t expected = a;
            if (parent_[a].compare_exchange_strong(expected, b, std::memory_order_relaxed)) return;
        }
    }

private:
    std::vector<std::atomic<std::uint32_t>> parent_;
};

// The pairs of distinct rows within the radius, gathered from pool threads into
// shards so that threads seldom wait.
class ClosePairs {
public:
    struct Pair {
        std::uint32_t a, b;
    };
    static constexpr std::size_t kShards = 64;

    void add(std::size_t shard, const Pair* pairs, std::size_t count) {
        if (count == 0) return;
        Shard& s = shards_[shard % kShards];
        const std::lock_guard lock(s.mutex);
        s.pairs.insert(s.pairs.end(), pairs, pairs + count);
    }

    // Calls visit(pair) for every pair, the shards on the pool.
    template <class Visit>
    void for_each(Visit&& visit) const {
        parallel_for_each(0, kShards, [&](std::size_t s) {
            for (const Pair& pair : shards_[s].pairs) visit(pair);
        });
    }

private:
    struct Shard {
        std::mutex mutex;
        std::vector<Pair> pairs;
    };
    Shard shards_[kShards];
};

template <class Visit>
void for_each_bit(std::uint32_t mask, Visit&& visit) {
    for (; mask != 0; mask &= mask - 1) visit(static_cast<std::size_t>(std::countr_zero(mask)));
}

void gather_close_pairs(const RowPanels& W, const std::size_t* order, double r2, const TileFilter* filter,
                        ClosePairs& pairs) {
    for_each_close_tile(
        W, r2,
        [&](std::size_t p, std::size_t q, const CloseTile& tile) {
            ClosePairs::Pair found[kWidth * kWidth];
            std::size_t count = 0;
            for (std::size_t r = 0; r < kWidth; ++r) {  // rows past the last have no bits
                // The diagonal tile holds both orders of its pairs and each row itself.
                const std::uint32_t mask = p == q ? tile.rows[r] & ((1u << r) - 1) : tile.rows[r];
                for_each_bit(mask, [&](std::size_t l) {
                    found[count++] = {static_cast<std::uint32_t>(order[p * kWidth + r]),
                                      static_cast<std::uint32_t>(order[q * kWidth + l])};
                });
            }
            pairs.add(p, found, count);
        },
        filter);
}

void lower_to(std::int64_t& label, std::int64_t offered) {
    std::atomic_ref<std::int64_t> at(label);
    std::int64_t seen = at.load(std::memory_order_relaxed);
    while ((seen < 0 || offered < seen) && !at.compare_exchange_weak(seen, offered, std::memory_order_relaxed)) {
    }
}

}  // namespace

DensityClusters sweep_density_clusters(const RowPanels& W, const std::size_t* order, double r2, std::size_t min_samples,
                                       const TileFilter* filter) {
    const std::size_t n = W.rows();
    ClosePairs pairs;
    if (!std::isnan(r2)) gather_close_pairs(W, order, r2, filter, pairs);

    // Each row is within of itself, unless nothing is within.
    std::vector<std::uint32_t> counts(n, std::isnan(r2) ? 0 : 1);
    pairs.for_each([&](const ClosePairs::Pair& pair) {
        std::atomic_ref<std::uint32_t>(counts[pair.a]).fetch_add(1, std::memory_order_relaxed);
        std::atomic_ref<std::uint32_t>(counts[pair.b]).fetch_add(1, std::memory_order_relaxed);
    });
    DensityClusters out;
    std::vector<char> core(n);
    for (std::size_t i = 0; i < n; ++i)
        if ((core[i] = counts[i] >= min_samples)) out.core_indices.push_back(i);
    counts = {};

    RowSets sets(n);
    pairs.for_each([&](const ClosePairs::Pair& pair) {
        if (core[pair.a] && core[pair.b]) sets.join(pair.a, pair.b);
    });
    // Sets numbered in the order of their roots, their lowest core points.
    out.labels.assign(n, -1);
    std::int64_t clusters = 0;
    for (std::uint64_t i : out.core_indices) {
        const std::uint32_t root = sets.root(static_cast<std::uint32_t>(i));
        out.labels[i] = root == i ? clusters++ : out.labels[root];
    }
    // A border row joins the cluster of lowest number among its core neighbours'.
    pairs.for_each([&](const ClosePairs::Pair& pair) {
        if (core[pair.a] == core[pair.b]) return;
        if (core[pair.a]) lower_to(out.labels[pair.b], out.labels[pair.a]);
        else lower_to(out.labels[pair.a], out.labels[pair.b]);
    });
    return out;
}

}  // namespace velmoran
