#include "core/linear/logistic_solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <optional>

#include "core/base/block_reduce.hpp"
#include "core/base/row_major.hpp"
#include "core/linear/row_scores.hpp"

namespace velmoran {
namespace {

// Rows per block of the dense sums: fixed, so a fit is the same on any pool size.
constexpr std::size_t kBlockRows = 2048;
constexpr std::size_t kHistory = 10;
constexpr double kArmijo = 1e-4;
constexpr double kCurvatureFloor = 1e-10;
// s·y is about |g|² over the curvature, so on columns of unit scale a pair falls
// below the floor only once the gradient is below the floor's square root; above
// it, such a pair comes from columns on a far larger scale, not from rounding.
constexpr double kLargeGradient = 1e-5;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// log(1 + e^z) − t·z without overflow.
double logistic_loss(double z, double t) {
    return z >= 0.0 ? z + std::log(std::exp(-z) + 1.0) - t * z : std::log1p(std::exp(z)) - t * z;
}

double sigmoid(double z) { return 1.0 / (1.0 + std::exp(-z)); }

// logistic_loss(z, t), with sigmoid(z) − t into `residual`: the same numbers,
// from one exponential where z ≥ 0.
double loss_and_residual(double z, double t, double& residual) {
    if (z < 0.0) {
        residual = sigmoid(z) - t;
        return logistic_loss(z, t);
    }
    const double e = std::exp(-z);
    residual = 1.0 / (1.0 + e) - t;
    return z + std::log(e + 1.0) - t * z;
}

double half_penalty(double lambda, const std::vector<double>& w) {
    double s = 0.0;
    for (std::size_t j = 1; j < w.size(); ++j) s += lambda / 2.0 * w[j] * w[j];
    return s;
}

// The largest absolute component, NaN components skipped.
double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v)
        if (std::fabs(x) > m) m = std::fabs(x);
    return m;
}

// The curvature pairs of L-BFGS, oldest first.
class History {
public:
    void clear() { pairs_.clear(); }

    // Keeps (s, y) when s·y > 1e-10 (NaN fails). Below that floor it keeps them
    // too while the gradient is still large (`far_from_optimum`) and s·y is
    // positive beyond rounding: such short steps come from weights on a far
    // smaller scale than the gradient (columns in the thousands), and a history
    // that dropped them would stay frozen. The oldest pair beyond ten is dropped.
    void push(std::vector<double> s, std::vector<double> y, bool far_from_optimum) {
        const double sy = dot(s, y);
        const bool short_step_curvature =
            far_from_optimum && sy > std::numeric_limits<double>::epsilon() * std::sqrt(dot(s, s) * dot(y, y));
        if (!(sy > kCurvatureFloor) && !short_step_curvature) return;
        if (pairs_.size() == kHistory) pairs_.pop_front();
        pairs_.push_back({std::move(s), std::move(y), 1.0 / sy});
    }

    // −H·g by the two-loop recursion; −g with no pairs.
    std::vector<double> direction(const std::vector<double>& g) const {
        std::vector<double> q = g;
        std::vector<double> alpha(pairs_.size());
        for (std::size_t i = pairs_.size(); i-- > 0;) {
            const Pair& p = pairs_[i];
            alpha[i] = p.rho * dot(p.s, q);
            for (std::size_t j = 0; j < q.size(); ++j) q[j] -= alpha[i] * p.y[j];
        }
        if (!pairs_.empty()) {
            const Pair& newest = pairs_.back();
            const double gamma = dot(newest.s, newest.y) / dot(newest.y, newest.y);
            for (double& x : q) x *= gamma;
        }
        for (std::size_t i = 0; i < pairs_.size(); ++i) {
            const Pair& p = pairs_[i];
            const double beta = p.rho * dot(p.y, q);
            for (std::size_t j = 0; j < q.size(); ++j) q[j] += (alpha[i] - beta) * p.s[j];
        }
        for (double& x : q) x = -x;
        return q;
    }

private:
    struct Pair {
        std::vector<double> s, y;
        double rho;
    };
    std::deque<Pair> pairs_;
};

// Where the dense and the sparse iteration differ.
struct IterationRules {
    bool carry_objective;  // F kept from pass to pass (dense) or evaluated at each line search (sparse)
    bool stop_on_step;     // the stop also asks max|s| below tol (sparse), not only max|g|
};

// Two rejected trials of a line search, a_near < a_far. The objective is convex
// along the line, so beyond them it lies above their secant: a smaller step where
// the secant is above the Armijo bound by far more than rounding is rejected too,
// without a pass. On columns in the thousands the first unit step overshoots by a
// factor of 1e10 and this skips some thirty of those passes.
struct RejectedTrials {
    double a_far, F_far, a_near, F_near;

    bool rule_out(double a, double F, double slope) const {
        const double secant = F_near - (F_far - F_near) / (a_far - a_near) * (a_near - a);
        const double rounding = 1e-6 * (std::fabs(F_far) + 2.0 * std::fabs(F_near) + std::fabs(F));
        return secant > F + kArmijo * a * slope + rounding;  // NaN: false
    }
};

// w + a·v for the first a = 1, 1/2, 1/4, ... whose objective passes the Armijo
// test, into w_next with its objective in F_next. No trial can pass when the
// test's bound is no number above −∞; and once a·v no longer changes w, none
// will. Both end the search without a step: false. Trials that two rejected ones
// rule out are skipped: the step taken is the same.
template <class Problem>
bool line_search(Problem& problem, const std::vector<double>& w, double F, const std::vector<double>& v, double slope,
                 std::vector<double>& w_next, double& F_next) {
    const double bound = F + kArmijo * slope;
    if (std::isnan(bound) || bound == -std::numeric_limits<double>::infinity()) return false;
    std::optional<RejectedTrials> rejected;
    double a_last = 0.0, F_last = 0.0;  // the last rejected trial, once there is one
    for (double a = 1.0; a > 0.0;) {    // a reaches 0 after some 1,075 halvings at most
        bool moves = false;
        for (std::size_t j = 0; j < w.size(); ++j) {
            w_next[j] = w[j] + a * v[j];
            moves |= w_next[j] != w[j];
        }
        if (!moves) return false;
        F_next = problem.objective(w_next);
        if (F_next <= F + kArmijo * a * slope) return true;
        if (a_last > 0.0) rejected = RejectedTrials{a_last, F_last, a, F_next};
        a_last = a;
        F_last = F_next;
        do a /= 2.0;
        while (a > 0.0 && rejected && rejected->rule_out(a, F, slope));
    }
    return false;
}

// Problem: double objective(w); void gradient(w, g). Both problems keep what
// they computed at the last point evaluated, which is where the gradient is asked.
// A step never raises the objective: a line search that finds no lower point ends
// the fit where it is. True when it ended so because the numbers overflowed.
template <class Problem>
bool iterate(Problem& problem, const LogisticSolverSettings& settings, const IterationRules& rules,
             std::vector<double>& w) {
    const std::size_t m = w.size();
    std::vector<double> g(m), g_next(m), w_next(m);
    double F = rules.carry_objective ? problem.objective(w) : 0.0;
    problem.gradient(w, g);
    History history;
    for (std::uint64_t pass = 0; pass < settings.max_iter; ++pass) {
        const std::vector<double> v = history.direction(g);
        const double slope = dot(g, v);
        if (slope >= 0.0) {
            history.clear();
            for (std::size_t j = 0; j < m; ++j) w[j] -= settings.learning_rate * g[j];
            if (rules.carry_objective) F = problem.objective(w);
            problem.gradient(w, g);
            continue;
        }
        if (!rules.carry_objective) F = problem.objective(w);
        double F_next = F;
        if (!line_search(problem, w, F, v, slope, w_next, F_next)) return !std::isfinite(F + slope);
        problem.gradient(w_next, g_next);
        std::vector<double> s(m), y(m);
        for (std::size_t j = 0; j < m; ++j) {
            s[j] = w_next[j] - w[j];
            y[j] = g_next[j] - g[j];
        }
        const double step = max_abs(s);
        history.push(std::move(s), std::move(y), max_abs(g_next) > kLargeGradient);
        w.swap(w_next);
        g.swap(g_next);
        F = F_next;
        if (settings.tol > max_abs(g) && (!rules.stop_on_step || settings.tol > step)) break;
    }
    return false;
}

// Whether `at` is w, bit for bit.
bool same_point(const std::vector<double>& at, const std::vector<double>& w) {
    return at.size() == w.size() && std::memcmp(at.data(), w.data(), sizeof(double) * w.size()) == 0;
}

// Dense evaluations: one pass over X on the pool, in fixed blocks of rows, gives
// both the objective and the gradient at a point, as the iteration asks for the
// gradient where it evaluated the objective last; they are kept until the next
// point. Each block's loss and gradient sums run over its rows in order.
class DenseProblem {
public:
    DenseProblem(MatrixView<double> X, const std::vector<double>& t, double lambda)
        : X_(X), t_(t), lambda_(lambda), n_(double(X.rows)) {}

    double objective(const std::vector<double>& w) {
        evaluate(w);
        return objective_;
    }

    void gradient(const std::vector<double>& w, std::vector<double>& g) {
        evaluate(w);
        g = gradient_;
    }

private:
    struct Sums {
        double loss;
        std::vector<double> gradient;  // Σr, then Σ r·x[j]
    };

    void evaluate(const std::vector<double>& w) {
        if (same_point(at_, w)) return;
        const std::size_t d = X_.cols;
        Sums total = reduce_blocks(
            X_.rows, kBlockRows, Sums{0.0, std::vector<double>(d + 1, 0.0)},
            [&](std::size_t lo, std::size_t hi) {
                std::vector<double> scores(hi - lo), residuals(hi - lo);
                dot_rows(X_, lo, hi, w.data(), scores.data());
                Sums block{0.0, std::vector<double>(d + 1, 0.0)};
                for (std::size_t i = lo; i < hi; ++i) {
                    const double z = scores[i - lo];
                    block.loss += loss_and_residual(z, t_[i], residuals[i - lo]);
                    block.gradient[0] += residuals[i - lo];
                }
                add_weighted_rows(X_, lo, hi, residuals.data(), block.gradient.data() + 1);
                return block;
            },
            [](Sums& sums, const Sums& block) {
                sums.loss += block.loss;
                for (std::size_t j = 0; j < sums.gradient.size(); ++j) sums.gradient[j] += block.gradient[j];
            });
        objective_ = total.loss / n_ + half_penalty(lambda_, w);
        gradient_ = std::move(total.gradient);
        for (double& x : gradient_) x /= n_;
        for (std::size_t j = 1; j <= d; ++j) gradient_[j] += lambda_ * w[j];
        at_ = w;
    }

    MatrixView<double> X_;  // row-major
    const std::vector<double>& t_;
    double lambda_;
    double n_;
    std::vector<double> at_;  // the point of objective_ and gradient_, empty before the first
    double objective_ = 0.0;
    std::vector<double> gradient_;
};

// Sparse evaluations: serial passes over the stored entries. The scores and the
// objective of the last point evaluated are kept: the iteration asks for the
// objective and the gradient at the point its line search just accepted, and
// those come from the kept values, the same numbers a fresh pass would give.
template <class Index>
class SparseProblem {
public:
    SparseProblem(const CsrMatrix& X, const Index* columns, const std::vector<double>& t, double lambda)
        : X_(X), columns_(columns), t_(t), lambda_(lambda), n_(double(X.rows)), scores_(X.rows) {}

    double objective(const std::vector<double>& w) {
        if (!scored(w)) score_all(w);
        if (!objective_known_) {
            double loss = 0.0;
            for (std::size_t i = 0; i < X_.rows; ++i) loss += logistic_loss(scores_[i], t_[i]);
            objective_ = loss / n_ + half_penalty(lambda_, w);
            objective_known_ = true;
        }
        return objective_;
    }

    void gradient(const std::vector<double>& w, std::vector<double>& g) {
        if (!scored(w)) score_all(w);
        std::fill(g.begin(), g.end(), 0.0);
        double* weights = g.data() + 1;
        const std::uint64_t first = X_.indptr[0];
        for (std::size_t i = 0; i < X_.rows; ++i) {
            const double r = sigmoid(scores_[i]) - t_[i];
            g[0] += r;
            const std::size_t begin = X_.indptr[i] - first, end = X_.indptr[i + 1] - first;
            for (std::size_t k = begin; k < end; ++k) weights[columns_[k]] += X_.data[k] * r;
        }
        for (double& x : g) x /= n_;
        for (std::size_t j = 1; j < g.size(); ++j) g[j] += lambda_ * w[j];
    }

private:
    bool scored(const std::vector<double>& w) const { return same_point(scored_at_, w); }

    void score_all(const std::vector<double>& w) {
        const double* weights = w.data() + 1;
        const std::uint64_t first = X_.indptr[0];
        for (std::size_t i = 0; i < X_.rows; ++i) {
            const std::size_t begin = X_.indptr[i] - first, end = X_.indptr[i + 1] - first;
            double z = w[0];
            for (std::size_t k = begin; k < end; ++k) z += X_.data[k] * weights[columns_[k]];
            scores_[i] = z;
        }
        scored_at_ = w;
        objective_known_ = false;
    }

    const CsrMatrix& X_;
    const Index* columns_;  // X's column indices
    const std::vector<double>& t_;
    double lambda_;
    double n_;
    std::vector<double> scores_;
    std::vector<double> scored_at_;  // the point of scores_, empty before the first pass
    double objective_ = 0.0;
    bool objective_known_ = false;
};

// Column indices in fewer bits, when every column fits them: each pass of the
// sparse solver then reads fewer bytes.
template <class Index>
std::vector<Index> narrowed(std::span<const std::uint64_t> indices) {
    return std::vector<Index>(indices.begin(), indices.end());
}

BinaryLogisticFit split(std::vector<double> w, bool overflowed) {
    BinaryLogisticFit fit{std::vector<double>(w.begin() + 1, w.end()), w[0], overflowed};
    return fit;
}

}  // namespace

std::size_t solver_vector_length(std::uint64_t cols) {
    if (cols >= std::vector<double>().max_size()) throw std::bad_alloc();
    return std::size_t(cols) + 1;
}

BinaryLogisticFit fit_binary(const LogisticSolverSettings& settings, MatrixView<double> X,
                             const std::vector<double>& targets) {
    std::vector<double> storage;
    const MatrixView<double> rows = row_major_view(X, storage);
    const double n = double(X.rows);
    std::vector<double> w(solver_vector_length(X.cols), 0.0);
    std::size_t positives = 0;
    for (double t : targets) positives += t > 0.5 ? 1 : 0;
    if (positives > 0 && positives < X.rows) w[0] = std::log(double(positives) / (n - double(positives)));
    DenseProblem problem(rows, targets, 1.0 / (settings.C * n));
    const bool overflowed = iterate(problem, settings, {.carry_objective = true, .stop_on_step = false}, w);
    return split(std::move(w), overflowed);
}

BinaryLogisticFit fit_binary_sparse(const LogisticSolverSettings& settings, const CsrMatrix& X,
                                    const std::vector<double>& targets) {
    std::vector<double> w(solver_vector_length(X.cols), 0.0);
    const double lambda = 1.0 / (settings.C * double(X.rows));
    const IterationRules rules{.carry_objective = false, .stop_on_step = true};
    bool overflowed = false;
    auto solve = [&](const auto* columns) {
        SparseProblem problem(X, columns, targets, lambda);
        overflowed = iterate(problem, settings, rules, w);
    };
    if (X.cols <= std::uint64_t(std::numeric_limits<std::uint16_t>::max()) + 1)
        solve(narrowed<std::uint16_t>(X.indices).data());
    else if (X.cols <= std::uint64_t(std::numeric_limits<std::uint32_t>::max()) + 1)
        solve(narrowed<std::uint32_t>(X.indices).data());
    else solve(X.indices.data());
    return split(std::move(w), overflowed);
}

}  // namespace velmoran
