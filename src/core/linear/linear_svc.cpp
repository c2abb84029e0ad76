#include "core/linear/linear_svc.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/base/block_reduce.hpp"
#include "core/base/cpu_dispatch.hpp"
#include "core/base/csr.hpp"
#include "core/base/float_order.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {
namespace {

constexpr double machine_epsilon = std::numeric_limits<double>::epsilon();

// The bias that minimises the mean hinge loss of rows whose scores without the
// bias are `dots`: row j's loss bends at labels[j] - dots[j], and the loss falls
// until the bias passes as many bends as there are positive rows. Between that
// bend and the next the loss is flat; their midpoint is taken.
double best_bias(const std::vector<double>& dots, const std::vector<double>& labels) {
    std::vector<double> bends(dots.size());
    std::size_t positives = 0;
    for (std::size_t j = 0; j < dots.size(); ++j) {
        bends[j] = labels[j] - dots[j];
        positives += labels[j] > 0.0 ? 1 : 0;
    }
    if (positives == 0 || positives == bends.size()) return 0.0;
    const auto at = bends.begin() + std::ptrdiff_t(positives);
    std::nth_element(bends.begin(), at, bends.end(), nan_last_less);
    const double below = *std::max_element(bends.begin(), at, nan_last_less);
    return 0.5 * (below + *at);
}

// One descent step after pass t (from 1), from the gradient (g_w, g_b) and the
// rows' scores without the bias; true when the step was smaller than tol, NaN
// step entries left out of the largest. Where the fixed step settles both take
// it; below, the weights step by C / t and the bias moves to the best one for
// the pass's scores.
bool take_step(BinaryLinearModel& m, const std::vector<double>& g_w, double g_b, const std::vector<double>& dots,
               const std::vector<double>& labels, const SubgradientSettings& s, std::size_t t) {
    const bool fixed = s.C >= fixed_step_least_C;
    const double w_step = fixed ? s.step : s.C / static_cast<double>(t);
    double largest = 0.0;
    for (std::size_t k = 0; k < m.w.size(); ++k) {
        const double dw = w_step * g_w[k];
        m.w[k] -= dw;
        largest = std::max(largest, std::abs(dw));
    }
    const double db = fixed ? s.step * g_b : m.b - best_bias(dots, labels);
    m.b -= db;
    largest = std::max(largest, std::abs(db));
    return s.tol > largest;
}

// Starts the gradient at the penalty term: (1 / C)·w.
void penalty_gradient(const BinaryLinearModel& m, const SubgradientSettings& s, std::vector<double>& g_w) {
    const double lambda = 1.0 / s.C;
    for (std::size_t k = 0; k < m.w.size(); ++k) g_w[k] = lambda * m.w[k];
}

// A block of rows' share of the gradient, and how many of its rows the pass read
// and found active.
struct BlockGradient {
    std::vector<double> w;
    double b;
    std::size_t read, active;
};

// Rows per block of a dense pass: about a megabyte of X, between 8 and 4096 rows.
// Wide rows make small blocks: their partial gradients, kept until the pass adds
// them, take at most an eighth of the memory of X.
constexpr std::size_t svc_most_block_rows = 4096;
std::size_t svc_block_rows(std::size_t d) {
    return std::clamp<std::size_t>((std::size_t{1} << 17) / d, 8, svc_most_block_rows);
}

std::vector<double> sorted_classes(VectorView<double> y) {
    std::vector<double> classes = contiguous_copy(y);
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    return classes;
}

// The values of X that fit and predict take: finite ones. NaN would pass into
// every weight, as no column means stand in for it, and a NaN or infinite score
// would label its row the first class.
Status check_values(MatrixView<double> X) {
    require_holdable(X.rows, X.cols);
    if (any_infinite(X)) return fail("Input contains infinity values");
    return check_finite_input(X);
}

Status check_labels_finite(VectorView<double> y) {
    if (!all_finite(y)) return fail("Input contains NaN or infinity values");
    return {};
}

// A binary model whose weights or bias left the finite range: with C above
// step / 2 only inputs near the float64 limit overflow.
Status check_finite_model(const BinaryLinearModel& fitted) {
    const std::span<const double> bias(&fitted.b, 1);
    VM_TRY(check_fitted_finite(fitted.w, "coefficients"));
    return check_fitted_finite(bias, "coefficients");
}

// Fits one binary model per row of the new coef_ (one for two classes, one per
// class otherwise) and replaces the fitted state only when all are done.
template <class Fit>
Status fit_one_vs_rest(LinearSVC& model, VectorView<double> y, std::size_t width, bool exact_two_class, Fit&& fit) {
    std::vector<double> classes = sorted_classes(y);
    if (classes.size() < 2) return fail("LinearSVC requires at least 2 classes");
    const bool two = classes.size() == 2;
    const std::size_t models = two ? 1 : classes.size();
    Array2<double> coef({models, width});
    Array1<double> intercept({models});
    std::vector<double> labels(y.size);
    for (std::size_t m = 0; m < models; ++m) {
        const double positive = two ? classes[1] : classes[m];
        for (std::size_t i = 0; i < y.size; ++i) {
            const bool is_positive =
                two && exact_two_class ? y[i] == positive : std::abs(y[i] - positive) < machine_epsilon;
            labels[i] = is_positive ? 1.0 : -1.0;
        }
        BinaryLinearModel fitted = fit(labels);
        VM_TRY(check_finite_model(fitted));
        std::copy(fitted.w.begin(), fitted.w.end(), coef.data.begin() + std::ptrdiff_t(m * width));
        intercept.data[m] = fitted.b;
    }
    model.coef_ = std::move(coef);
    model.intercept_ = std::move(intercept);
    model.classes_ = std::move(classes);
    return {};
}

Status check_predict(const LinearSVC& model, std::size_t width) {
    VM_TRY(check_fitted(model.coef_.has_value()));
    return check_feature_count(model.coef_->shape[1], width);
}

// The class of each row from its scores: for one model, classes_[1] when the
// score is not negative; otherwise the first largest score, NaN never winning.
template <class Score>
Array1<double> predict_rows(const LinearSVC& model, std::size_t rows, Score&& score) {
    const auto& classes = *model.classes_;
    const std::size_t models = model.coef_->shape[0];
    Array1<double> out({rows});
    for (std::size_t i = 0; i < rows; ++i) {
        if (models == 1) {
            out.data[i] = score(i, 0) >= 0.0 ? classes[1] : classes[0];
            continue;
        }
        double best = -std::numeric_limits<double>::infinity();
        std::size_t best_class = 0;
        for (std::size_t m = 0; m < models; ++m) {
            const double s = score(i, m);
            if (s > best) {
                best = s;
                best_class = m;
            }
        }
        out.data[i] = classes[best_class];
    }
    return out;
}

// The rows of one block that a pass reads: all of them, lo, lo + 1, ..., or those
// at lo + at[p] that a screen left.
struct AllRows {
    std::size_t lo;
    std::size_t operator[](std::size_t p) const { return lo + p; }
};

struct ListedRows {
    std::size_t lo;
    const std::uint16_t* at;
    std::size_t operator[](std::size_t p) const { return lo + at[p]; }
};

// The root of a sum of `terms` squares rounded up: the sum errs by at most
// terms·eps relative, and by the smallest subnormal per square that underflows.
double root_above(double squares, std::size_t terms, double relative_error) {
    const double underflow = static_cast<double>(terms) * std::numeric_limits<double>::denorm_min();
    return std::sqrt(squares * (1.0 + relative_error) + underflow) * (1.0 + relative_error);
}

double norm_above(const double* x, std::size_t d, double relative_error) {
    double squares = 0.0;
    for (std::size_t k = 0; k < d; ++k) squares += x[k] * x[k];
    return root_above(squares, d, relative_error);
}

// The rows of one dense pass: each row's score from w and b, then, where its margin
// is below 1, its share of the gradient added to (g_w, g_b), row after row; the
// number of active rows. The p-th row's score goes to scores[p]. A score sums two
// lanes over the column pairs, adds the lanes, then the odd last column: the order
// of the array library's matrix-vector product on baseline x86-64, which gave the
// scores before. Four rows go together so the sums overlap; each row's sums are its
// own, so its score does not depend on the rows beside it.
template <class Rows>
VELMORAN_KERNEL_BODY std::size_t add_block_gradient_body(const double* rows, std::size_t d, Rows block,
                                                         std::size_t size, const double* w, double b,
                                                         const double* labels, double count, double* scores,
                                                         double* g_w, double& g_b) {
    constexpr std::size_t group = 4;
    std::size_t active = 0;
    for (std::size_t first = 0; first < size; first += group) {
        const std::size_t in_group = std::min(group, size - first);
        const double* row[group];
        for (std::size_t q = 0; q < group; ++q) row[q] = rows + block[first + std::min(q, in_group - 1)] * d;
        using Pair = lanes::Vec<2>::Lanes;
        Pair sums[group] = {};
        std::size_t c = 0;
        for (; c + 2 <= d; c += 2) {
            const Pair weights = lanes::load<Pair>(w + c);
            for (std::size_t q = 0; q < group; ++q) sums[q] += lanes::load<Pair>(row[q] + c) * weights;
        }
        double score[group];
        for (std::size_t q = 0; q < group; ++q) {
            score[q] = sums[q][0] + sums[q][1];
            if (c < d) score[q] += row[q][c] * w[c];
        }
        for (std::size_t q = 0; q < in_group; ++q) {
            scores[first + q] = score[q];
            const double label = labels[block[first + q]];
            if (!(label * (score[q] + b) < 1.0)) continue;
            const double factor = -label / count;
            for (std::size_t k = 0; k < d; ++k) g_w[k] += factor * row[q][k];
            g_b += factor;
            ++active;
        }
    }
    return active;
}

template <class Rows>
VELMORAN_TARGET_AVX2 std::size_t add_block_gradient_avx2(const double* rows, std::size_t d, Rows block,
                                                         std::size_t size, const double* w, double b,
                                                         const double* labels, double count, double* scores,
                                                         double* g_w, double& g_b) {
    return add_block_gradient_body(rows, d, block, size, w, b, labels, count, scores, g_w, g_b);
}

template <class Rows>
std::size_t add_block_gradient_baseline(const double* rows, std::size_t d, Rows block, std::size_t size,
                                        const double* w, double b, const double* labels, double count, double* scores,
                                        double* g_w, double& g_b) {
    return add_block_gradient_body(rows, d, block, size, w, b, labels, count, scores, g_w, g_b);
}

template <class Rows>
std::size_t add_block_gradient(const double* rows, std::size_t d, Rows block, std::size_t size, const double* w,
                               double b, const double* labels, double count, double* scores, double* g_w, double& g_b) {
    if (cpu_has_avx2()) return add_block_gradient_avx2(rows, d, block, size, w, b, labels, count, scores, g_w, g_b);
    return add_block_gradient_baseline(rows, d, block, size, w, b, labels, count, scores, g_w, g_b);
}

// |a − b| rounded up.
double distance_above(const std::vector<double>& a, const std::vector<double>& b, double relative_error) {
    double squares = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) squares += (a[k] - b[k]) * (a[k] - b[k]);
    return root_above(squares, a.size(), relative_error);
}

// Leaves out of the fixed step's passes the rows that cannot be active. Between a
// reference pass, which reads every row, and a later one, row j's margin moves by
// at most |x_j|·|w − w_ref| beside the change of the bias, which it takes exactly,
// and the rounding of both scores, at most about d·eps·|x_j|·|w| each. A row whose
// margin at the reference, less that reach, stays above 1 is inactive, adds
// nothing, and need not be read: the gradient keeps every bit. The reference is
// read again once the passes since it have read more rows, beyond what the first
// of them read, than a full pass reads beyond it (the rule of renting skis until
// the rent paid would have bought them).
class RowScreen {
public:
    // Off: every pass reads every row. The screen pays on rows of 64 columns or
    // more (eight cache lines, seven of them the row's own); on narrower rows the
    // lines shared with the neighbours and the processor's prefetching read much
    // of a skipped row anyway, and the screen's own reads cost more than it spares
    // (measured: 20 and 50 columns lose, 64 and 100 gain).
    RowScreen(std::size_t n, std::size_t d, bool allowed)
        : n_(n), on_(allowed && d >= 64), relative_error_(1e-10 + 4.0 * static_cast<double>(d + 4) * machine_epsilon) {}

    // True: this pass reads every row.
    bool full_pass() const { return !on_ || norms_.empty() || start_ || refresh_; }
    // Where a full pass writes the rows' norms: once, when the screen starts.
    double* norms_to_find() { return on_ && start_ ? norms_.data() : nullptr; }
    double relative_error() const { return relative_error_; }
    std::size_t skipped() const { return skipped_; }

    // The reach of this pass: a row's margin moves by at most its norm times it.
    double reach(const std::vector<double>& w) const {
        const std::size_t d = w.size();
        const double norms = norm_above(w.data(), d, relative_error_) + norm_above(w_ref_.data(), d, relative_error_);
        return (distance_above(w, w_ref_, relative_error_) + relative_error_ * norms) * (1.0 + relative_error_);
    }

    // Writes the offsets from lo of the rows of [lo, hi) that may be active at bias b to at; their count.
    std::size_t keep(std::size_t lo, std::size_t hi, const std::vector<double>& labels, const std::vector<double>& dots,
                     double b, double reach, std::uint16_t* at) const {
        std::size_t kept = 0;
        for (std::size_t j = lo; j < hi; ++j) {
            const double margin = labels[j] * (dots[j] + b), moved = norms_[j] * reach;
            // What rounds in these few operations, with room to spare; NaN keeps the row.
            const double slack = relative_error_ * (1.0 + std::abs(dots[j]) + std::abs(b) + moved);
            at[kept] = static_cast<std::uint16_t>(j - lo);
            kept += !(margin - moved > 1.0 + slack) ? 1 : 0;
        }
        return kept;
    }

    // After a pass that read `read` rows, `active` of them active, at weights w.
    void passed(bool full, std::size_t read, std::size_t active, const std::vector<double>& w) {
        if (!on_) return;
        if (full && norms_.empty()) {
            // The screen starts once an eighth of the rows went inactive, and not
            // before 32 passes, so that finding the norms costs a short fit little;
            // the next full pass finds them.
            if (++passes_before_ >= 32 && 8 * (read - active) >= n_) norms_.resize(n_), start_ = true;
            return;
        }
        if (full) {
            w_ref_ = w;
            start_ = refresh_ = false;
            first_read_ = 0.0;
            excess_ = -1.0;
            return;
        }
        skipped_ += n_ - read;
        if (excess_ < 0.0) {
            // A screen that spares few rows right after its reference never pays:
            // the weights move too fast for the rows' margins.
            if (32 * (n_ - read) < n_) on_ = false;
            first_read_ = static_cast<double>(read), excess_ = 0.0;
        }
        excess_ += static_cast<double>(read) - first_read_;
        refresh_ = excess_ >= static_cast<double>(n_) - first_read_;
    }

private:
    std::size_t n_;
    bool on_;
    double relative_error_;
    std::vector<double> norms_;      // |x_j| rounded up; empty before the screen starts
    std::vector<double> w_ref_;      // the weights of the reference pass
    std::size_t passes_before_ = 0;  // passes before the screen started
    bool start_ = false, refresh_ = false;
    double first_read_ = 0.0, excess_ = -1.0;  // excess_ < 0: no pass since the reference
    std::size_t skipped_ = 0;
};

}  // namespace

BinaryLinearModel fit_binary(MatrixView<double> X, const std::vector<double>& labels, const SubgradientSettings& s) {
    const std::size_t n = X.rows, d = X.cols;
    std::vector<double> storage;
    const double* rows = row_major_view(X, storage).data;
    BinaryLinearModel m{std::vector<double>(d, 0.0), 0.0};
    const double count = static_cast<double>(n);
    const std::size_t block = svc_block_rows(d);
    std::vector<BlockGradient> partials(block_count(n, block), BlockGradient{std::vector<double>(d), 0.0, 0, 0});
    std::vector<double> dots(n);  // the rows' scores without the bias, at the last full pass
    // The small-C steps take the bias from every row's score.
    RowScreen screen(n, d, s.screen && s.C >= fixed_step_least_C);
    for (std::size_t iter = 0; iter < s.max_iter; ++iter) {
        const bool full = screen.full_pass();
        const double reach = full ? 0.0 : screen.reach(m.w);
        double* norms = screen.norms_to_find();
        // Each block of rows on the pool, in one sweep over its rows.
        parallel_for_each(0, partials.size(), [&](std::size_t k) {
            const std::size_t lo = k * block, hi = std::min(n, lo + block);
            BlockGradient& g = partials[k];
            // The first block starts from the penalty term, so that a fit of one
            // block adds in the order of one sweep over the rows.
            if (k == 0) penalty_gradient(m, s, g.w);
            else std::fill(g.w.begin(), g.w.end(), 0.0);
            g.b = 0.0;
            const double* w = m.w.data();
            if (full) {
                g.read = hi - lo;
                g.active = add_block_gradient(rows, d, AllRows{lo}, hi - lo, w, m.b, labels.data(), count,
                                              dots.data() + lo, g.w.data(), g.b);
                // The block's rows, read just now, are still in the caches.
                if (norms)
                    for (std::size_t i = lo; i < hi; ++i)
                        norms[i] = norm_above(rows + i * d, d, screen.relative_error());
            } else {
                // The scores of the rows read go aside: dots keeps the reference.
                std::array<std::uint16_t, svc_most_block_rows> kept;
                std::array<double, svc_most_block_rows> scores;
                g.read = screen.keep(lo, hi, labels, dots, m.b, reach, kept.data());
                g.active = add_block_gradient(rows, d, ListedRows{lo, kept.data()}, g.read, w, m.b, labels.data(),
                                              count, scores.data(), g.w.data(), g.b);
            }
        });
        // Added in block order: the same sum on any number of threads.
        std::vector<double>& g_w = partials[0].w;
        double g_b = partials[0].b;
        std::size_t read = partials[0].read, active = partials[0].active;
        for (std::size_t k = 1; k < partials.size(); ++k) {
            for (std::size_t c = 0; c < d; ++c) g_w[c] += partials[k].w[c];
            g_b += partials[k].b;
            read += partials[k].read;
            active += partials[k].active;
        }
        screen.passed(full, read, active, m.w);
        if (take_step(m, g_w, g_b, dots, labels, s, iter + 1)) break;
    }
    m.rows_skipped = screen.skipped();
    return m;
}

BinaryLinearModel fit_binary_sparse(const CsrMatrix& X, const std::vector<double>& labels,
                                    const SubgradientSettings& s) {
    const std::size_t n = X.rows, d = X.cols;
    BinaryLinearModel m{std::vector<double>(d, 0.0), 0.0};
    const double count = static_cast<double>(n);
    for (std::size_t iter = 0; iter < s.max_iter; ++iter) {
        std::vector<double> scores(n), dots(n);
        for (std::size_t j = 0; j < n; ++j) {
            const auto row = X.row(j);
            double score = m.b, dot = 0.0;
            for (std::size_t k = 0; k < row.size(); ++k) {
                const double term = row.values[k] * m.w[row.indices[k]];
                score += term;
                dot += term;
            }
            scores[j] = score;
            dots[j] = dot;
        }
        std::vector<double> g_w(d);
        penalty_gradient(m, s, g_w);
        double g_b = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (!(labels[j] * scores[j] < 1.0)) continue;
            const double factor = -labels[j] / count;
            const auto row = X.row(j);
            for (std::size_t k = 0; k < row.size(); ++k) g_w[row.indices[k]] += factor * row.values[k];
            g_b += factor;
        }
        if (take_step(m, g_w, g_b, dots, labels, s, iter + 1)) break;
    }
    return m;
}

Status LinearSVC::fit(MatrixView<double> X, VectorView<double> y) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    VM_TRY(check_sample_count(X.rows, y.size));
    // The row-major copy, a binary target, a score and a norm per row, and the
    // blocks' partial gradients.
    require_memory({row_major_copy_bytes(X), bytes_for<double>(X.rows, 3),
                    bytes_for<double>(block_count(X.rows, svc_block_rows(X.cols)), X.cols)});
    VM_TRY(check_values(X));
    VM_TRY(check_labels_finite(y));
    const auto s = settings();
    std::vector<double> storage;  // one row-major copy for every binary fit, when X is not row-major already
    const MatrixView<double> rows = row_major_view(X, storage);
    return fit_one_vs_rest(*this, y, X.cols, true,
                           [&](const std::vector<double>& labels) { return fit_binary(rows, labels, s); });
}

Status LinearSVC::fit_sparse(const CsrMatrix& X, VectorView<double> y) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    VM_TRY(check_sample_count(X.rows, y.size));
    VM_TRY(check_finite_input(X.data));
    VM_TRY(check_labels_finite(y));
    const auto s = settings();
    return fit_one_vs_rest(*this, y, X.cols, false,
                           [&](const std::vector<double>& labels) { return fit_binary_sparse(X, labels, s); });
}

Result<Array1<double>> LinearSVC::predict(MatrixView<double> X) const {
    VM_TRY(check_predict(*this, X.cols));
    VM_TRY(check_values(X));
    const auto& coef = *coef_;
    return predict_rows(*this, X.rows, [&](std::size_t i, std::size_t m) {
        double s = intercept_->data[m];
        const double* w = coef.data.data() + m * coef.shape[1];
        for (std::size_t k = 0; k < X.cols; ++k) s += X(i, k) * w[k];
        return s;
    });
}

Result<Array1<double>> LinearSVC::predict_sparse(const CsrMatrix& X) const {
    VM_TRY(check_predict(*this, X.cols));
    VM_TRY(check_finite_input(X.data));
    const auto& coef = *coef_;
    const std::size_t models = coef.shape[0], d = coef.shape[1];
    std::vector<double> scores(models * X.rows);
    for (std::size_t m = 0; m < models; ++m)
        row_dots(X, 0, std::span<const double>(coef.data.data() + m * d, d), intercept_->data[m],
                 std::span<double>(scores.data() + m * X.rows, X.rows));
    return predict_rows(*this, X.rows, [&](std::size_t i, std::size_t m) { return scores[m * X.rows + i]; });
}

}  // namespace velmoran
