// One k-means run and the selection among runs, written once for every sample
// layout. A layout (DenseSamples, SparseSamples) provides:
//
//     rows(), cols()
//     update_nearest(centre, m)    m[i] = min(m[i], squared distance of row i to centre), strict
//     copy_row(i, centre)          row i's values into a zero centre row
//     add_row(i, sums)             sums[j] = x[i][j] + sums[j] for the row's values
//     assign(centres)              the nearest centre of every row and the inertia
//     Assigner                     kept through one run: assigner(centres, moves, previous)
//                                  gives the labels of assign(centres); `moves` holds each
//                                  centre's squared move since `previous` (empty at first).
//                                  assigner.sum_inertia(last) gives the last one its inertia
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/cluster/kmeans.hpp"

namespace velmoran::kmeans {

struct Assignment {
    ClusterLabels labels;  // one per row, in row order
    double inertia = 0.0;  // +0.0 plus every row's distance, in row order
};

struct Run {
    Assignment last;  // made with the centres before the last update
    std::size_t iterations = 0;
    Array2<double> centres;
};

// The Assigner of a layout that keeps nothing between assignments.
template <class Samples>
struct FreshAssigner {
    const Samples& X;
    Assignment operator()(const Array2<double>& centres, std::span<const double>, Assignment) const {
        return X.assign(centres);
    }
    void sum_inertia(Assignment&) const {}
};

// Calls tile(lo, hi) on the pool for consecutive tiles of row_tile rows covering [0, n).
inline constexpr std::size_t row_tile = 256;
template <class F>
void for_each_row_tile(std::size_t n, F&& tile) {
    parallel_for_each(0, (n + row_tile - 1) / row_tile, [&](std::size_t t) {
        const std::size_t lo = t * row_tile;
        tile(lo, std::min(n, lo + row_tile));
    });
}

inline std::span<double> centre_row(Array2<double>& C, std::size_t c) {
    return {C.data.data() + c * C.shape[1], C.shape[1]};
}
inline std::span<const double> centre_row(const Array2<double>& C, std::size_t c) {
    return {C.data.data() + c * C.shape[1], C.shape[1]};
}

// Σⱼ (a[j] - b[j])², column order, from -0.0.
inline double squared_distance(std::span<const double> a, std::span<const double> b) {
    double sum = -0.0;
    for (std::size_t j = 0; j < a.size(); ++j) {
        const double diff = a[j] - b[j];
        sum += diff * diff;
    }
    return sum;
}

// k-means++: the first centre a drawn row, each next one a row drawn with
// probability proportional to its squared distance to the nearest chosen centre.
template <class Samples>
Array2<double> kmeans_plus_plus(const Samples& X, std::size_t k, SeededRng& rng) {
    const std::size_t n = X.rows();
    Array2<double> C({k, X.cols()}, 0.0);
    X.copy_row(static_cast<std::size_t>(rng.bounded_u64(n)), centre_row(C, 0));
    std::vector<double> nearest(n, std::numeric_limits<double>::infinity());
    for (std::size_t s = 1; s < k; ++s) {
        X.update_nearest(centre_row(std::as_const(C), s - 1), nearest);
        double total = -0.0;
        for (double m : nearest) total += m;
        std::size_t chosen = n - 1;
        if (total != 0.0) {  // NaN included
            const double threshold = rng.unit_f64() * total;
            double running = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                running += nearest[i];
                if (running >= threshold) {
                    chosen = i;
                    break;
                }
            }
        } else {
            chosen = static_cast<std::size_t>(rng.bounded_u64(n));
        }
        X.copy_row(chosen, centre_row(C, s));
    }
    return C;
}

// The mean of every centre's rows, each sum taken over its rows in ascending
// order; a centre without rows becomes all 0.0. Centres are summed on the pool,
// each task taking a run of centres and adding their rows in one ascending pass.
template <class Samples>
Array2<double> centre_means(const Samples& X, const ClusterLabels& labels, std::size_t k) {
    std::vector<std::size_t> counts(k, 0);
    for (std::uint64_t l : labels) ++counts[l];
    Array2<double> N({k, X.cols()}, 0.0);
    const std::size_t runs = std::clamp<std::size_t>(pool_size(), 1, std::max<std::size_t>(k, 1));
    parallel_for_each(0, runs, [&](std::size_t run) {
        const std::size_t lo = run * k / runs, hi = (run + 1) * k / runs;
        for (std::size_t i = 0; i < labels.size(); ++i)
            if (labels[i] >= lo && labels[i] < hi) X.add_row(i, centre_row(N, labels[i]));
        for (std::size_t c = lo; c < hi; ++c) {
            if (counts[c] == 0) continue;
            const double divisor = static_cast<double>(counts[c]);
            for (double& v : centre_row(N, c)) v /= divisor;
        }
    });
    return N;
}

// The squared movement of every centre, Σⱼ (before[j] - after[j])² from -0.0.
inline std::vector<double> squared_moves(const Array2<double>& before, const Array2<double>& after) {
    std::vector<double> moves(before.shape[0]);
    parallel_for_each(0, moves.size(),
                      [&](std::size_t c) { moves[c] = squared_distance(centre_row(before, c), centre_row(after, c)); });
    return moves;
}

// The largest of the squared movements, from 0.0, NaN ignored.
inline double largest_move(std::span<const double> moves) {
    double largest = 0.0;
    for (double s : moves)
        if (s > largest) largest = s;
    return largest;
}

// Lloyd iterations from the k-means++ start; at least one is made.
template <class Samples>
Run run_single(const Samples& X, const KMeans& params, std::uint64_t seed) {
    SeededRng rng = SeededRng::from_seed(seed);
    Run run;
    run.centres = kmeans_plus_plus(X, params.n_clusters, rng);
    typename Samples::Assigner assign(X);
    std::vector<double> moves;
    for (;;) {
        run.last = assign(run.centres, moves, std::move(run.last));
        Array2<double> updated = centre_means(X, run.last.labels, params.n_clusters);
        moves = squared_moves(run.centres, updated);
        run.centres = std::move(updated);
        ++run.iterations;
        if (largest_move(moves) <= params.tol || run.iterations >= params.max_iter) {
            assign.sum_inertia(run.last);
            return run;
        }
    }
}

// The first run (in run order) of strictly smallest inertia, below +infinity;
// absent when there is none. Runs are made a pool's worth at a time.
template <class Samples>
std::optional<Run> best_run(const Samples& X, const KMeans& params) {
    const std::uint64_t base = params.random_state.value_or(0);
    const std::size_t batch = std::max<std::size_t>(1, pool_size());
    std::optional<Run> best;
    double best_inertia = std::numeric_limits<double>::infinity();
    for (std::size_t first = 0; first < params.n_init; first += batch) {
        std::vector<std::optional<Run>> runs(std::min(batch, params.n_init - first));
        parallel_for_each(0, runs.size(), [&](std::size_t r) {
            runs[r].emplace(run_single(X, params, SeededRng::member_seed(base, first + r)));
        });
        for (std::optional<Run>& run : runs) {
            if (run->last.inertia < best_inertia) {
                best_inertia = run->last.inertia;
                best = std::move(run);
            }
        }
    }
    return best;
}

}  // namespace velmoran::kmeans
