// The log-rank statistic between the rows left of a split point and the rest
// of a node, kept up to date while a split walk moves rows to the left one at
// a time: O(log m) per row for a node with m event times.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/base/function_ref.hpp"

namespace velmoran {

// The rows that can be at risk (a time of 0 or more; not NaN), grouped by equal time in
// ascending order: group(time, deaths, at_risk, rows) for each distinct time, with
// `deaths` the group's events (event value above 0.5), `at_risk` the rows whose time
// is not before it and `rows` the group's row numbers.
void for_each_risk_set(
    std::span<const double> times, std::span<const double> events,
    function_ref<void(double time, std::size_t deaths, std::size_t at_risk, std::span<const std::size_t> rows)> group);

// A node's event times (the distinct times of 0 or more with at least one event)
// and where each of its rows stands among them.
struct EventTimes {
    // Per row in node order: the number of event times not after its time (0
    // for a row that is never at risk: a negative time, or NaN), and
    // whether it is an event (event value above 0.5 and a time of 0 or more).
    std::vector<std::size_t> rank;
    std::vector<char> event;
    // Sums over the first k event times, k = 0 ... m, of d / Y, of w and of
    // w Y, where Y rows are at risk at an event time, d of them events, and
    // w = d (Y - d) / ((Y - 1) Y^2) (0 when Y is 1).
    std::vector<double> hazard, weight, weighted_at_risk;

    EventTimes(std::span<const double> times, std::span<const double> events);
};

class LogRankWalk {
public:
    explicit LogRankWalk(const EventTimes& times);

    // Empties the left side.
    void restart();
    // Moves a row of this rank and event from the right side to the left.
    void move_left(std::size_t rank, bool event);
    // U^2 / V, with U the left's events less their expected count over the
    // event times and V its variance; 0 when V is 0.
    double score() const;

private:
    const EventTimes& times_;
    // Indexed by rank 1 ... m (a Fenwick tree): how many left rows have each
    // rank, and the sum of weight[rank] over them.
    std::vector<double> counts_, weights_;
    double ranked_left_ = 0.0;  // left rows of rank above 0
    double u_ = 0.0, v_ = 0.0;
};

}  // namespace velmoran
