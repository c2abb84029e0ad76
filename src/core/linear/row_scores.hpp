// The raw score of dense rows against one weight vector, as every linear model
// predicts it: intercept + Σⱼ x[i][j]·w[j], the terms added one by one with j
// ascending, a NaN x read as fill[j]. Several rows run side by side, each in its
// own vector lane with the same additions in the same order, so the scores are
// the same on every layout of X and every processor.
#pragma once

#include <cstddef>

#include "core/base/array.hpp"

namespace velmoran {

struct LinearWeights {
    const double* weights;  // one per column of X
    const double* fill;     // the value read for a NaN, one per column
    double intercept;
};

// Scores rows [lo, hi) of X into out[0, hi − lo), on the calling thread; true when
// one of those rows holds an infinity (its score is then meaningless).
bool linear_scores(MatrixView<double> X, std::size_t lo, std::size_t hi, const LinearWeights& model, double* out);

// The passes of a solver over a row-major X, whose rows are runs of memory
// (col_stride 1), on the calling thread, in orders that fix every bit:
//
// out[i − lo] = w[0] + ((s₀ + s₁) + (s₂ + s₃)) for rows [lo, hi), where s_q adds
// x[i][j]·w[1 + j] over the columns j ≡ q (mod 4) of the whole groups of four, in
// order, and s₀ then the rest of the columns.
void dot_rows(MatrixView<double> X, std::size_t lo, std::size_t hi, const double* w, double* out);

// sums[j] += r[i − lo]·x[i][j] for every column j, the rows i of [lo, hi) in order.
void add_weighted_rows(MatrixView<double> X, std::size_t lo, std::size_t hi, const double* r, double* sums);

}  // namespace velmoran
