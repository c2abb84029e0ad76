// One row's step of alternating least squares: its regularised normal equations
// over the rows of the fixed factor matrix that it observed, built and solved in
// buffers that one task reuses from row to row.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/array.hpp"

namespace velmoran::als {

// The kernels read factor rows in whole vectors of this many values: the working
// factor matrices keep each row at a multiple of it, zeros past the factors.
inline constexpr std::size_t kRowLanes = 8;

inline std::size_t padded_width(std::size_t f) { return (f + kRowLanes - 1) / kRowLanes * kRowLanes; }

// Rows solved side by side: eliminations and substitutions are chains of
// dependent operations, whose waits the rows' steps fill in turn.
inline constexpr std::size_t kRowsAtOnce = 2;

class NormalEquations {
public:
    // For f factors; a width no buffer holds fails like an allocation.
    explicit NormalEquations(std::size_t f);

    // One row's observations: the fixed rows index[i] with their ratings, and its factors x.
    struct Row {
        const std::size_t* index;
        const double* rating;
        std::size_t count;
        double* x;
    };

    // Solves for each of the n rows (at most kRowsAtOnce) (Σ vᵢ vᵢᵀ + λ I) x = Σ ratingᵢ vᵢ
    // over its fixed rows vᵢ = fixed + index[i] · padded_width(f), each sum from 0 in the
    // order of i, by elimination without pivoting. x holds the current values and keeps
    // them where a pivot is tiny.
    void solve(const double* fixed, const Row* rows, std::size_t n, double lambda);

private:
    std::size_t f_;
    Array2<double> systems_;  // column-major, kRowLanes rows of slack past padded_width(f) in each column
    std::vector<double> rhs_, multipliers_;
};

}  // namespace velmoran::als
