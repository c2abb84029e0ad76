// The metric functions: scores of predictions against true values, and the
// pairwise distance matrix. Every call holds the interpreter lock.
#include "binding/metrics_doc.hpp"
#include "binding/py/module.hpp"
#include "core/base/row_major.hpp"
#include "core/metrics/classification.hpp"
#include "core/metrics/pairwise.hpp"
#include "core/metrics/scores.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// Tested once every argument is converted, y_true first.
std::span<const double> contiguous(VectorView<double> a) {
    // A failure raises a Python exception here rather than returning an error, so callers get a
    // plain span back.
    if (!a.contiguous()) raise(PyExc_TypeError, "The given array is not contiguous");
    return {a.data, a.size};
}

// Score is fixed at compile time, so each registered metric gets its own wrapper. unwrap turns the
// core's error into a Python exception.
template <auto Score>
double score(VectorView<double> y_true, VectorView<double> y_pred) {
    return unwrap(Score(contiguous(y_true), contiguous(y_pred)));
}

// Like score, but passes the user's average text through unchanged for the core to accept or
// refuse.
template <auto Score>
double averaged_score(VectorView<double> y_true, VectorView<double> y_pred, std::string_view average) {
    return unwrap(Score(contiguous(y_true), contiguous(y_pred), average));
}

// A separate wrapper only so the second argument keeps the name y_score.
double roc_auc(VectorView<double> y_true, VectorView<double> y_score) {
    return unwrap(roc_auc_score(contiguous(y_true), contiguous(y_score)));
}

// C or Fortran order passes; the distances read either in logical order.
void check_contiguous(const MatrixView<double>& m, const char* message) {
    // An empty matrix passes whatever its strides. Any other matrix that is neither C nor Fortran
    // order is refused with ValueError.
    if (m.size() != 0 && !m.c_contiguous() && !m.f_contiguous()) raise(PyExc_ValueError, message);
}

// Column counts are compared before contiguity, so a mismatch always reports "Number of features
// must match".
Ref pairwise(MatrixView<double> x, MatrixView<double> y, std::string_view metric) {
    if (x.cols != y.cols) raise(PyExc_ValueError, "Number of features must match");
    check_contiguous(x, "X is not contiguous");
    check_contiguous(y, "Y is not contiguous");
    // Declared here so that any row-major copy row_major_view makes lives until pairwise_distances
    // has returned, since xs and ys may point into these vectors.
    std::vector<double> x_storage, y_storage;
    const MatrixView<double> xs = row_major_view(x, x_storage);
    const MatrixView<double> ys = row_major_view(y, y_storage);
    std::vector<double> distances =
        unwrap(pairwise_distances({xs.data, xs.size()}, xs.rows, {ys.data, ys.size()}, ys.rows, xs.cols, metric));
    // The distances come back as one flat buffer, reshaped to rows of x by rows of y.
    return to_python(Array2<double>({xs.rows, ys.rows}, std::move(distances)));
}

}  // namespace

// Registers each metric function with its help text. Only precision, recall and f1 take average,
// with "binary" as its default.
void bind_metrics(PyObject* module) {
    add_function(module,
                 with_doc(function<"accuracy_score", &score<&accuracy_score>>("y_true", "y_pred"), accuracy_score_doc));
    add_function(module, with_doc(function<"precision_score", &averaged_score<&precision_score>>(
                                      "y_true", "y_pred", param("average", "binary")),
                                  precision_score_doc));
    add_function(module, with_doc(function<"recall_score", &averaged_score<&recall_score>>("y_true", "y_pred",
                                                                                           param("average", "binary")),
                                  recall_score_doc));
    add_function(module, with_doc(function<"f1_score", &averaged_score<&f1_score>>("y_true", "y_pred",
                                                                                   param("average", "binary")),
                                  f1_score_doc));
    add_function(module, with_doc(function<"roc_auc_score", &roc_auc>("y_true", "y_score"), roc_auc_score_doc));
    add_function(module, with_doc(function<"mean_squared_error", &score<&mean_squared_error>>("y_true", "y_pred"),
                                  mean_squared_error_doc));
    add_function(module, with_doc(function<"r2_score", &score<&r2_score>>("y_true", "y_pred"), r2_score_doc));
    add_function(module, with_doc(function<"log_loss", &score<&log_loss>>("y_true", "y_pred"), log_loss_doc));
    add_function(module, with_doc(function<"mean_absolute_percentage_error", &score<&mean_absolute_percentage_error>>(
                                      "y_true", "y_pred"),
                                  mean_absolute_percentage_error_doc));
    add_function(module,
                 with_doc(function<"pairwise_distances", &pairwise>("x", "y", "metric"), pairwise_distances_doc));
}

}  // namespace velmoran::bind
