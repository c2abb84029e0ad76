// Scores of continuous predictions: ROC AUC from scores, log loss of
// probabilities, and the regression errors. Sums run in index order; NaN and
// infinity flow through the arithmetic.
#pragma once

#include <span>

#include "core/base/result.hpp"

namespace velmoran {

Result<double> roc_auc_score(std::span<const double> y_true, std::span<const double> y_score);
Result<double> log_loss(std::span<const double> y_true, std::span<const double> y_pred);
Result<double> mean_squared_error(std::span<const double> y_true, std::span<const double> y_pred);
Result<double> r2_score(std::span<const double> y_true, std::span<const double> y_pred);
Result<double> mean_absolute_percentage_error(std::span<const double> y_true, std::span<const double> y_pred);

}  // namespace velmoran
