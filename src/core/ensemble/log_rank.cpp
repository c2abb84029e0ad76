#include "core/ensemble/log_rank.hpp"

#include <algorithm>

namespace velmoran {

void for_each_risk_set(
    std::span<const double> times, std::span<const double> events,
    function_ref<void(double time, std::size_t deaths, std::size_t at_risk, std::span<const std::size_t> rows)> group) {
    std::vector<std::size_t> at_risk;
    for (std::size_t i = 0; i < times.size(); ++i)
        if (times[i] >= 0.0) at_risk.push_back(i);
    std::sort(at_risk.begin(), at_risk.end(), [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
    for (std::size_t i = 0; i < at_risk.size();) {
        const double g = times[at_risk[i]];
        std::size_t deaths = 0, j = i;
        for (; j < at_risk.size() && times[at_risk[j]] == g; ++j) deaths += events[at_risk[j]] > 0.5;
        group(g, deaths, at_risk.size() - i, std::span(at_risk).subspan(i, j - i));
        i = j;
    }
}

EventTimes::EventTimes(std::span<const double> times, std::span<const double> events)
    : rank(times.size(), 0), event(times.size(), 0), hazard{0.0}, weight{0.0}, weighted_at_risk{0.0} {
    std::size_t m = 0;
    for_each_risk_set(times, events, [&](double, std::size_t deaths, std::size_t at_risk, auto rows) {
        if (deaths > 0) {
            const auto Y = static_cast<double>(at_risk), d = static_cast<double>(deaths);
            const double w = Y > 1.0 ? d * (Y - d) / ((Y - 1.0) * Y * Y) : 0.0;
            hazard.push_back(hazard[m] + d / Y);
            weight.push_back(weight[m] + w);
            weighted_at_risk.push_back(weighted_at_risk[m] + w * Y);
            ++m;
        }
        for (std::size_t row : rows) {
            rank[row] = m;
            event[row] = events[row] > 0.5;
        }
    });
}

LogRankWalk::LogRankWalk(const EventTimes& times)
    : times_(times), counts_(times.hazard.size(), 0.0), weights_(times.hazard.size(), 0.0) {}

void LogRankWalk::restart() {
    std::fill(counts_.begin(), counts_.end(), 0.0);
    std::fill(weights_.begin(), weights_.end(), 0.0);
    ranked_left_ = u_ = v_ = 0.0;
}

// With L and R the rows at risk on each side at an event time,
//   U = sum (d_left - d L / Y) and V = sum w L R.
// A row of rank k moving left adds one to L at the first k event times, so U
// gains event - hazard[k] and V gains the sum over them of w (R - L - 1). The
// sum of w L over them is, over the left rows, weight[min(k, their rank)].
void LogRankWalk::move_left(std::size_t rank, bool event) {
    u_ += (event ? 1.0 : 0.0) - times_.hazard[rank];
    if (rank == 0) return;
    double below = 0.0, below_weight = 0.0;
    for (std::size_t k = rank; k > 0; k &= k - 1) {
        below += counts_[k];
        below_weight += weights_[k];
    }
    const double w = times_.weight[rank];
    const double left_weight = below_weight + (ranked_left_ - below) * w;
    v_ += times_.weighted_at_risk[rank] - 2.0 * left_weight - w;
    for (std::size_t k = rank; k < counts_.size(); k += k & (~k + 1)) {
        counts_[k] += 1.0;
        weights_[k] += w;
    }
    ranked_left_ += 1.0;
}

double LogRankWalk::score() const { return v_ > 0.0 ? u_ * u_ / v_ : 0.0; }

}  // namespace velmoran
