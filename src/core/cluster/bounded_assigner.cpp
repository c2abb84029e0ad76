#include "core/cluster/bounded_assigner.hpp"

#include <cmath>
#include <limits>
#include <numeric>

#include "core/cluster/dense_distances.hpp"
#include "core/cluster/dense_samples.hpp"

namespace velmoran::kmeans {
namespace {

// How far a computed square Σ (x - c)² over d columns can sit from the true
// one: each of its nonnegative terms carries at most d + 2 roundings of
// relative size 2⁻⁵³, so the sum lies within a factor 1 ± γ, γ ≈ (d + 2)·2⁻⁵³,
// of the true square, plus an absolute d·2⁻¹⁰⁷⁵ from products below the normal
// range. The slack (d + 10)·2⁻⁵¹ covers γ on both sides of a comparison and
// the roundings of the bound arithmetic itself; `floor` covers the absolute
// part (and keeps every bound that decides anything far above it).
class Margins {
public:
    explicit Margins(std::size_t d) : slack_(std::ldexp(static_cast<double>(d) + 10.0, -51)) {}

    bool usable() const { return slack_ < 0x1p-20; }
    // At or above the true distance whose computed square is q (finite).
    double above(double q) const { return std::sqrt(q) * (1.0 + slack_) + floor; }
    // At or below the true distance whose computed square is q; 0.0 when q is not finite.
    double below(double q) const {
        if (!(q <= std::numeric_limits<double>::max())) return 0.0;
        const double bound = std::sqrt(q) * (1.0 - slack_) - floor;
        return bound > 0.0 ? bound : 0.0;
    }
    // A lower bound on the distance to a centre that moved by at most `move` since.
    double lowered(double bound, double move) const {
        const double left = bound - move;
        return left > 0.0 ? left * (1.0 - slack_) : 0.0;
    }
    // An upper bound on the distance to a centre that moved by at most `move` since.
    double raised(double bound, double move) const { return (bound + move) * (1.0 + slack_); }
    // Whether every centre at a true distance of at least `far` has a computed
    // square strictly above that of a centre at a true distance of at most `near`.
    bool apart(double near, double far) const { return near * (1.0 + slack_) < far * (1.0 - slack_); }

private:
    static constexpr double floor = 1e-150;
    double slack_;
};

}  // namespace

Assignment BoundedAssigner::operator()(const Array2<double>& centres, std::span<const double> moves,
                                       Assignment previous) {
    const std::size_t n = X_.rows(), d = X_.cols(), k = centres.shape[0];
    const Margins margins(d);
    // Each centre's move bound, the largest, its centre, and the largest among the others.
    bool bounded = !moves.empty() && margins.usable();
    std::vector<double> moved(bounded ? k : 0);
    double farthest = 0.0, runner_up = 0.0;
    std::size_t mover = k;
    for (std::size_t c = 0; bounded && c < k; ++c) {
        bounded = moves[c] <= std::numeric_limits<double>::max();
        moved[c] = bounded ? margins.above(moves[c]) : 0.0;
        if (moved[c] > farthest) {
            runner_up = farthest;
            farthest = moved[c];
            mover = c;
        } else if (moved[c] > runner_up) {
            runner_up = moved[c];
        }
    }
    if (!bounded) {
        previous.labels.resize(n);
        lower_.resize(n);
        upper_.resize(n);
        distances_.resize(n);
    }
    centres_ = centres;
    const CentrePanels panels = centre_panels(centres);
    std::uint64_t* labels = previous.labels.data();
    for_each_row_tile(n, [&](std::size_t lo, std::size_t hi) {
        std::size_t open[row_tile];
        std::size_t count = 0;
        if (bounded) {
            std::size_t unsure[row_tile];
            std::size_t unsure_count = 0;
            for (std::size_t i = lo; i < hi; ++i) {
                const std::uint64_t own = labels[i];
                lower_[i] = margins.lowered(lower_[i], own == mover ? runner_up : farthest);
                upper_[i] = margins.raised(upper_[i], moved[own]);
                if (margins.apart(upper_[i], lower_[i])) distances_[i] = std::numeric_limits<double>::quiet_NaN();
                else unsure[unsure_count++] = i;
            }
            own_centre_distances(X_.X.data, d, unsure, unsure_count, centres.data.data(), labels, distances_.data());
            for (std::size_t s = 0; s < unsure_count; ++s) {
                const std::size_t i = unsure[s];
                upper_[i] = margins.above(distances_[i]);
                if (!margins.apart(upper_[i], lower_[i])) open[count++] = i;
            }
        } else {
            count = hi - lo;
            std::iota(open, open + count, lo);
        }
        nearest_of_rows(X_.X.data, d, open, count, panels, {labels, distances_.data(), lower_.data()});
        for (std::size_t s = 0; s < count; ++s) {
            const std::size_t i = open[s];
            lower_[i] = k == 1 ? std::numeric_limits<double>::infinity() : margins.below(lower_[i]);
            upper_[i] = margins.above(distances_[i]);
        }
    });
    return previous;
}

void BoundedAssigner::sum_inertia(Assignment& last) {
    for_each_row_tile(X_.rows(), [&](std::size_t lo, std::size_t hi) {
        std::size_t skipped[row_tile];
        std::size_t count = 0;
        for (std::size_t i = lo; i < hi; ++i)
            if (std::isnan(distances_[i])) skipped[count++] = i;
        own_centre_distances(X_.X.data, X_.cols(), skipped, count, centres_.data.data(), last.labels.data(),
                             distances_.data());
    });
    last.inertia = 0.0;
    for (double dist : distances_) last.inertia += dist;
}

}  // namespace velmoran::kmeans
