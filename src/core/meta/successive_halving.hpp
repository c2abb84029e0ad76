// Successive halving over parameter settings: every setting trains its own copy
// of the estimator on a growing prefix of the rows; each stage keeps the best
// scoring 1/factor of them, and the winner is trained once more on all rows.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/base/float_order.hpp"
#include "core/base/format.hpp"
#include "core/base/labels.hpp"
#include "core/base/validate.hpp"
#include "core/meta/estimator_ops.hpp"

namespace velmoran::meta {

template <IncrementalEstimator E>
struct SuccessiveHalvingSearchCV {
    std::vector<ParamMap> param_grid;
    E estimator;  // the prototype: only ever copied
    std::size_t min_resources = 10;
    std::size_t factor = 3;
    std::optional<E> best_estimator_;
    double best_score_ = -std::numeric_limits<double>::infinity();

    // X and y are read as given; callers pass owned copies.
    Status fit(MatrixView<double> X, VectorView<double> y) {
        VM_TRY(check_sample_count(X, y));
        // With no stage the first setting would win without any comparison.
        if (param_grid.size() >= 2 && min_resources > X.rows)
            return fail(
                format("min_resources ({}) is more than the number of rows ({}): no stage could compare the "
                       "settings",
                       min_resources, X.rows));
        std::vector<E> candidates;
        candidates.reserve(param_grid.size());
        for (const ParamMap& params : param_grid) {
            auto candidate = estimator.copy();
            VM_TRY(candidate);
            VM_TRY(candidate->set_params(params));
            candidates.push_back(std::move(*candidate));
        }
        if (candidates.empty()) return {};

        const std::vector<double> labels = distinct_numeric_labels(y);
        std::size_t r = min_resources;
        bool trained = false;
        while (candidates.size() >= 2 && r <= X.rows) {
            if (factor < 2) return fail(format("factor must be at least 2, got {}", factor));
            auto Xr = row_prefix(X, r);
            auto yr = prefix(y, r);
            for (E& c : candidates) VM_TRY(c.partial_fit(Xr, yr, trained ? nullptr : &labels));
            trained = true;
            std::vector<std::pair<std::size_t, double>> ranked;
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                auto s = candidates[i].score(Xr, yr);
                VM_TRY(s);
                ranked.emplace_back(i, *s);
            }
            // Highest first, ties in candidate order, NaN after every number.
            std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
                if (std::isnan(a.second) || std::isnan(b.second)) return !std::isnan(a.second) && std::isnan(b.second);
                return a.second > b.second;
            });
            const std::size_t keep = std::max<std::size_t>(1, candidates.size() / factor);
            std::vector<E> survivors;
            survivors.reserve(keep);
            for (std::size_t k = 0; k < keep; ++k) {
                auto c = candidates[ranked[k].first].copy();
                VM_TRY(c);
                survivors.push_back(std::move(*c));
            }
            candidates = std::move(survivors);
            r *= factor;
        }

        auto best = candidates.front().copy();
        VM_TRY(best);
        VM_TRY(best->partial_fit(X, y, trained ? nullptr : &labels));
        auto score = best->score(X, y);
        VM_TRY(score);
        best_estimator_ = std::move(*best);
        best_score_ = *score;
        return {};
    }
};

}  // namespace velmoran::meta
