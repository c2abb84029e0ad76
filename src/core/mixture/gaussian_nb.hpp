// GaussianNB: Gaussian naive Bayes over float64 class values. Per class it keeps
// the sample count and the mean and variance of every feature, merges each batch
// into them, and scores rows by independent per-feature normal log densities plus
// the log prior.
//
// Per-row scoring runs on the worker pool; the batch statistics are summed in
// sample order per class and per feature, so results do not depend on the pool size.
#pragma once

#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct GaussianNB {
    // The smoothing is 1e-9 times the largest column variance of every row seen
    // so far, as a fit of those rows at once would take; only while every column
    // has been constant does this absolute floor stand in.
    static constexpr double kRelativeSmoothing = 1e-9;
    static constexpr double kConstantDataFloor = 1e-9;

    std::optional<std::vector<double>> classes;  // fixes every per-class row and probability column
    std::optional<Array1<double>> class_count;
    std::optional<Array1<double>> class_prior;
    std::optional<Array2<double>> means;      // classes x features
    std::optional<Array2<double>> variances;  // classes x features, without the smoothing
    // Every row seen so far, whatever its class: count, column means and sums of
    // squared deviations from them, from which the smoothing follows.
    double rows_seen = 0.0;
    std::vector<double> column_mean, column_squares;

    // Merges a batch. `given_classes` fixes the classes on the first batch, in the
    // order given; a later batch may repeat them in any order but not change them.
    // An infinite label, or one within no class's reach, is refused, and so is a
    // first batch without rows. A class with no rows yet has probability 0. A
    // failure changes nothing.
    Status partial_fit(MatrixView<double> X, VectorView<double> y, std::optional<std::vector<double>> given_classes);
    // Starts over with X and y as a first batch with classes from y; a failure
    // changes nothing.
    Status fit(MatrixView<double> X, VectorView<double> y);

    Result<Array2<double>> predict_proba(MatrixView<double> X) const;
    // The class of the first largest probability per row.
    Result<std::vector<double>> predict(MatrixView<double> X) const;

    // The term added to every variance: 1e-9 x the largest column variance of
    // the rows seen so far, or the absolute floor while that is 0.
    double smoothing() const;

private:
    Status check_predict_input(MatrixView<double> X) const;
    // Writes the class probabilities of every row through write(s, probabilities).
    template <class F>
    void for_each_row_proba(MatrixView<double> X, F&& write) const;
};

}  // namespace velmoran
