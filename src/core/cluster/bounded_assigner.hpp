// The assignments of one dense k-means run, sparing the distances that cannot
// change a label. After the first, each row keeps bounds on its true
// (unrounded) distances: an upper one to its own centre, raised by that
// centre's moves, and a lower one to every other centre, lowered by theirs.
// While the upper bound, widened by the largest error rounding can put into a
// computed distance, stays below the lower bound narrowed the same way, every
// other centre's computed distance is provably strictly larger than the own
// centre's: the row keeps its label, exactly as if all k had been computed
// (ties included). Else the own distance is computed and the test made again,
// and failing that, all k distances. The distances to own centres that were
// skipped are computed once, for the inertia of the run's last assignment.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/cluster/kmeans_run.hpp"

namespace velmoran::kmeans {

struct DenseSamples;

class BoundedAssigner {
public:
    explicit BoundedAssigner(const DenseSamples& X) : X_(X) {}

    // `moves`: each centre's squared move since `previous` was made; empty at
    // first. The inertia is left to sum_inertia.
    Assignment operator()(const Array2<double>& centres, std::span<const double> moves, Assignment previous);
    // Sets the inertia of `last`, the latest assignment made.
    void sum_inertia(Assignment& last);

private:
    const DenseSamples& X_;
    Array2<double> centres_;         // of the latest assignment
    std::vector<double> lower_;      // per row: below its true distance to every other centre
    std::vector<double> upper_;      // per row: above its true distance to its own centre
    std::vector<double> distances_;  // per row: its computed distance to its own centre, NaN when skipped
};

}  // namespace velmoran::kmeans
