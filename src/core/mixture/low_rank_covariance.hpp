// A component covariance fitted on fewer rows than columns. Its weighted scatter
// WᵀW has rank at most m (the rows of W), so the covariance WᵀW / mass + floor·I
// is floor·I plus a rank-m term: floor·I + V·diag(extra)·Vᵀ with V the d x m right
// singular vectors of W and extra = σ² / mass. Held that way
// it takes d·m values instead of d², and a log density costs O(d·m) instead of a
// d x d elimination of O(d³).
//
// The singular values come from an SVD of the m x m triangle of a QR of Wᵀ, so a
// small σ keeps an absolute error near 1e-16·σ_max: σ² stays accurate against the
// floor even in the directions where the data barely vary. A row's distance is
// split the same way, along V and across it, and the part across is formed
// explicitly rather than as |x|² - |Vᵀx|², which would cancel for rows lying in
// the span of the fitted ones (their own component's rows).
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/array.hpp"

namespace velmoran {

class LowRankCovariance {
public:
    // Rows solved together by log_probs.
    static constexpr std::size_t kBlock = 16;

    // floor·I in d dimensions.
    static LowRankCovariance scaled_identity(std::size_t d, double floor);
    // WᵀW / mass + floor·I for W given by its rows (m x d, m < d, row-major).
    static LowRankCovariance of_rows(const Array2<double>& W, double mass, double floor);

    std::size_t dim() const { return d_; }
    std::size_t rank() const { return inverse_.size(); }
    std::size_t scratch_size() const { return kBlock * (d_ + rank()); }
    // Whether every value the densities are computed from is finite.
    bool finite() const;

    // The log densities of `count` rows (1 to kBlock; row b starts at rows + b x
    // row_stride and holds d values) around mean (d long), into out[0 .. count).
    // `scratch` holds scratch_size() values and may be reused across calls.
    void log_probs(const double* rows, std::size_t row_stride, std::size_t count, const double* mean, double* out,
                   double* scratch) const;

private:
    std::size_t d_ = 0;
    double floor_ = 1.0;
    Array2<double> basis_;         // d x rank, orthonormal columns, row-major
    std::vector<double> inverse_;  // 1 / (floor + extra) along each basis column
    double logdet_ = 0.0;
};

}  // namespace velmoran
