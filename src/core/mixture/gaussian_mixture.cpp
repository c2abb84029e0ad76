#include "core/mixture/gaussian_mixture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/mixture/quad.hpp"

namespace velmoran {
namespace {

// Responsibilities, means and covariances below this are treated as empty.
constexpr double kTiny = 1e-12;
// Added to each covariance's diagonal after the division by the component's mass,
// so a column without spread has the same variance in every component, whatever
// its mass: added before, it would give the larger components the denser fit.
constexpr double kCovarianceFloor = 1e-6;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

const double* row_of(const Array2<double>& a, std::size_t i) { return a.data.data() + i * a.shape[1]; }
double* row_of(Array2<double>& a, std::size_t i) { return a.data.data() + i * a.shape[1]; }

// The running maximum from negative infinity, replaced only by a greater value (never by NaN).
double max_of(const double* a, std::size_t k) {
    double m = kNegInf;
    for (std::size_t c = 0; c < k; ++c)
        if (a[c] > m) m = a[c];
    return m;
}

// out[c] = exp(a[c] - max), divided by their sum when that sum is positive; out may be a.
void normalised_exp(const double* a, double* out, std::size_t k) {
    const double m = max_of(a, k);
    double sum = 0.0;
    for (std::size_t c = 0; c < k; ++c) sum += out[c] = std::exp(a[c] - m);
    if (sum > 0.0)
        for (std::size_t c = 0; c < k; ++c) out[c] /= sum;
}

// What one component's log densities are computed from: its covariance
// eliminated when held whole, the low-rank form as it is.
class ComponentDensity {
public:
    static constexpr std::size_t kBlock = EliminatedCovariance::kBlock;
    static_assert(LowRankCovariance::kBlock == kBlock);

    explicit ComponentDensity(const ComponentCovariance& covariance) {
        if (const auto* whole = std::get_if<Array2<double>>(&covariance)) eliminated_.emplace(view_of(*whole));
        else low_rank_ = &std::get<LowRankCovariance>(covariance);
    }
    std::size_t scratch_size() const { return eliminated_ ? eliminated_->scratch_size() : low_rank_->scratch_size(); }
    void log_probs(const double* rows, std::size_t row_stride, std::size_t count, const double* mean, double* out,
                   double* scratch) const {
        if (eliminated_) return eliminated_->log_probs(rows, row_stride, count, mean, out, scratch);
        low_rank_->log_probs(rows, row_stride, count, mean, out, scratch);
    }

private:
    std::optional<EliminatedCovariance> eliminated_;
    const LowRankCovariance* low_rank_ = nullptr;
};

std::vector<ComponentDensity> densities_of(const std::vector<ComponentCovariance>& covariances) {
    std::vector<ComponentDensity> out;
    out.reserve(covariances.size());
    for (const ComponentCovariance& c : covariances) out.emplace_back(c);
    return out;
}

// Calls row_body(s, lp) for every row s on the pool, lp holding the row's k log
// densities in a buffer of the task that the body may overwrite.
template <class F>
void for_each_row_log_probs(MatrixView<double> X, const Array2<double>& means,
                            const std::vector<ComponentDensity>& densities, F&& row_body) {
    constexpr std::size_t B = ComponentDensity::kBlock;
    const std::size_t k = densities.size();
    const std::size_t d = X.cols;
    const std::size_t blocks = (X.rows + B - 1) / B;
    std::size_t scratch_size = 0;
    for (const ComponentDensity& density : densities) scratch_size = std::max(scratch_size, density.scratch_size());
    parallel_for(0, blocks, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> scratch(scratch_size);
        std::vector<double> by_component(k * B);
        std::vector<double> lp(k);
        for (std::size_t block = lo; block < hi; ++block) {
            const std::size_t s0 = block * B, count = std::min(B, X.rows - s0);
            for (std::size_t c = 0; c < k; ++c)
                densities[c].log_probs(X.data + s0 * d, d, count, row_of(means, c), &by_component[c * B],
                                       scratch.data());
            for (std::size_t lane = 0; lane < count; ++lane) {
                for (std::size_t c = 0; c < k; ++c) lp[c] = by_component[c * B + lane];
                row_body(s0 + lane, lp.data());
            }
        }
    });
}

// The n x k log densities of every row under every component.
void log_probs(MatrixView<double> X, const Array2<double>& means, const std::vector<ComponentCovariance>& covariances,
               Array2<double>& out) {
    const auto densities = densities_of(covariances);
    const std::size_t k = densities.size();
    for_each_row_log_probs(X, means, densities, [&](std::size_t s, double* lp) { std::copy_n(lp, k, row_of(out, s)); });
}

double squared_distance(const double* a, const double* b, std::size_t d) {
    double sum = 0.0;
    for (std::size_t j = 0; j < d; ++j) {
        const double t = a[j] - b[j];
        sum += t * t;
    }
    return sum;
}

// Squared-distance seeding: the first mean is a uniform row; each further one a
// row drawn with probability proportional to its squared distance to the nearest
// mean so far. Stops early, leaving zero rows, once every row sits on a mean.
template <class Rng>
Array2<double> seeded_means(MatrixView<double> X, std::size_t k, Rng& rng) {
    const std::size_t n = X.rows, d = X.cols;
    Array2<double> means({k, d}, 0.0);
    const std::size_t first = static_cast<std::size_t>(rng.bounded_u64(n));
    std::copy_n(X.data + first * d, d, row_of(means, 0));
    if (k == 1) return means;
    std::vector<double> nearest(n, std::numeric_limits<double>::max());
    for (std::size_t i = 1; i < k; ++i) {
        const double* newest = row_of(means, i - 1);
        parallel_for(0, n, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t s = lo; s < hi; ++s) {
                const double dist = squared_distance(X.data + s * d, newest, d);
                if (dist < nearest[s]) nearest[s] = dist;
            }
        });
        double total = 0.0;
        for (double v : nearest) total += v;
        if (total < kTiny) break;
        double r = total * rng.unit_f64();
        std::size_t chosen = 0;
        for (std::size_t s = 0; s < n; ++s) {
            r -= nearest[s];
            if (r <= 0.0) {
                chosen = s;
                break;
            }
        }
        std::copy_n(X.data + chosen * d, d, row_of(means, i));
    }
    return means;
}

struct Components {
    Array1<double> weights;
    Array2<double> means;
    std::vector<ComponentCovariance> covariances;
};

// Sets rows i0 .. i1-1 of component c's weighted scatter around `mean` in C
// (d x d, all zero before): C[i][j] = sum over the samples s, in order, of
// diff_s[j] x (diff_s[i] x r_s), skipping responsibilities below the floor.
// Samples are taken a tile at a time and each accumulator stays in a register
// across the tile: two rows by sixteen columns, eight independent chains.
VELMORAN_KERNEL_BODY void scatter_rows_body(MatrixView<double> X, const Array2<double>& resp, std::size_t c,
                                            const double* mean, std::size_t i0, std::size_t i1, double* C) {
    constexpr std::size_t kTile = 64, kColumns = 16, kQuads = kColumns / 4;
    const std::size_t n = X.rows, d = X.cols, k = resp.shape[1];
    // Columns padded with zeros to whole groups, rows to whole pairs: padded
    // cells add zeros or land in rows that are not copied out.
    const std::size_t width = (d + kColumns - 1) / kColumns * kColumns;
    const std::size_t pairs = (i1 - i0 + 1) / 2;
    std::vector<double> tile(kTile * width, 0.0), weight(kTile), sums(2 * pairs * width, 0.0);
    for (std::size_t s0 = 0; s0 < n; s0 += kTile) {
        std::size_t count = 0;
        for (std::size_t s = s0; s < std::min(n, s0 + kTile); ++s) {
            const double r = resp.data[s * k + c];
            if (!(r >= kTiny)) continue;
            const double* x = X.data + s * d;
            double* diff = &tile[count * width];
            for (std::size_t j = 0; j < d; ++j) diff[j] = x[j] - mean[j];
            weight[count++] = r;
        }
        for (std::size_t pair = 0; pair < pairs; ++pair) {
            const std::size_t a = i0 + 2 * pair, b = std::min(a + 1, width - 1);
            double* row_a = &sums[2 * pair * width];
            double* row_b = row_a + width;
            for (std::size_t j0 = 0; j0 < width; j0 += kColumns) {
                Quad acc_a[kQuads], acc_b[kQuads];
                for (std::size_t q = 0; q < kQuads; ++q) {
                    acc_a[q] = load_quad(row_a + j0 + 4 * q);
                    acc_b[q] = load_quad(row_b + j0 + 4 * q);
                }
                for (std::size_t t = 0; t < count; ++t) {
                    const double* diff = &tile[t * width];
                    const double w_a = diff[a] * weight[t], w_b = diff[b] * weight[t];
                    for (std::size_t q = 0; q < kQuads; ++q) {
                        const Quad dj = load_quad(diff + j0 + 4 * q);
                        acc_a[q] += dj * w_a;
                        acc_b[q] += dj * w_b;
                    }
                }
                for (std::size_t q = 0; q < kQuads; ++q) {
                    store_quad(row_a + j0 + 4 * q, acc_a[q]);
                    store_quad(row_b + j0 + 4 * q, acc_b[q]);
                }
            }
        }
    }
    for (std::size_t i = i0; i < i1; ++i) std::copy_n(&sums[(i - i0) * width], d, C + i * d);
}

VELMORAN_TARGET_AVX2 void scatter_rows_avx2(MatrixView<double> X, const Array2<double>& resp, std::size_t c,
                                            const double* mean, std::size_t i0, std::size_t i1, double* C) {
    scatter_rows_body(X, resp, c, mean, i0, i1, C);
}

void scatter_rows_baseline(MatrixView<double> X, const Array2<double>& resp, std::size_t c, const double* mean,
                           std::size_t i0, std::size_t i1, double* C) {
    scatter_rows_body(X, resp, c, mean, i0, i1, C);
}

void scatter_rows(MatrixView<double> X, const Array2<double>& resp, std::size_t c, const double* mean, std::size_t i0,
                  std::size_t i1, double* C) {
    if (cpu_has_avx2()) return scatter_rows_avx2(X, resp, c, mean, i0, i1, C);
    scatter_rows_baseline(X, resp, c, mean, i0, i1, C);
}

// The mass of component c (its responsibilities summed in sample order) and
// its responsibility-weighted column sums, each in sample order, into `sums`
// (zero before). Sixteen columns at a time stay in registers across the samples.
VELMORAN_KERNEL_BODY double weighted_column_sums_body(MatrixView<double> X, const Array2<double>& resp, std::size_t c,
                                                      double* sums) {
    constexpr std::size_t kQuads = 4;
    const std::size_t n = X.rows, d = X.cols, k = resp.shape[1];
    double mass = 0.0;
    for (std::size_t s = 0; s < n; ++s) mass += resp.data[s * k + c];
    const std::size_t grouped = d / (4 * kQuads) * (4 * kQuads);
    for (std::size_t j0 = 0; j0 < grouped; j0 += 4 * kQuads) {
        Quad acc[kQuads] = {};
        for (std::size_t s = 0; s < n; ++s) {
            const double r = resp.data[s * k + c];
            const double* x = X.data + s * d + j0;
            for (std::size_t q = 0; q < kQuads; ++q) acc[q] += r * load_quad(x + 4 * q);
        }
        for (std::size_t q = 0; q < kQuads; ++q) store_quad(sums + j0 + 4 * q, acc[q]);
    }
    if (grouped < d) {
        for (std::size_t s = 0; s < n; ++s) {
            const double r = resp.data[s * k + c];
            const double* x = X.data + s * d;
            for (std::size_t j = grouped; j < d; ++j) sums[j] += r * x[j];
        }
    }
    return mass;
}

VELMORAN_TARGET_AVX2 double weighted_column_sums_avx2(MatrixView<double> X, const Array2<double>& resp, std::size_t c,
                                                      double* sums) {
    return weighted_column_sums_body(X, resp, c, sums);
}

double weighted_column_sums_baseline(MatrixView<double> X, const Array2<double>& resp, std::size_t c, double* sums) {
    return weighted_column_sums_body(X, resp, c, sums);
}

double weighted_column_sums(MatrixView<double> X, const Array2<double>& resp, std::size_t c, double* sums) {
    if (cpu_has_avx2()) return weighted_column_sums_avx2(X, resp, c, sums);
    return weighted_column_sums_baseline(X, resp, c, sums);
}

// The d x d covariances of the components in `active` around their new means:
// each weighted scatter divided by the mass, plus the floor on the diagonal.
void whole_covariances(MatrixView<double> X, const Array2<double>& resp, const std::vector<std::size_t>& active,
                       const std::vector<double>& mass, Components& p) {
    const std::size_t d = X.cols;
    if (active.empty() || d == 0) {
        for (std::size_t c : active) p.covariances[c] = Array2<double>({d, d});
        return;
    }
    // Each task accumulates a block of covariance rows of one component.
    const std::size_t wanted = (2 * pool_size() + active.size() - 1) / active.size();
    const std::size_t blocks = std::clamp<std::size_t>(wanted, 1, d);
    const std::size_t block_rows = (d + blocks - 1) / blocks;
    std::vector<Array2<double>> sums(resp.shape[1]);
    for (std::size_t c : active) sums[c] = Array2<double>({d, d}, 0.0);
    parallel_for_each(0, active.size() * blocks, [&](std::size_t task) {
        const std::size_t c = active[task / blocks];
        const std::size_t i0 = (task % blocks) * block_rows, i1 = std::min(d, i0 + block_rows);
        if (i0 < i1) scatter_rows(X, resp, c, row_of(p.means, c), i0, i1, sums[c].data.data());
    });
    for (std::size_t c : active) {
        Array2<double>& C = sums[c];
        for (double& v : C.data) v /= mass[c];
        for (std::size_t i = 0; i < d; ++i) C.data[i * d + i] += kCovarianceFloor;
        p.covariances[c] = std::move(C);
    }
}

// The same covariances in low-rank form, for fewer rows than columns: the rows
// whose responsibility reaches the floor, each minus the mean and scaled by the
// square root of its responsibility, give the scatter as WᵀW.
void low_rank_covariances(MatrixView<double> X, const Array2<double>& resp, const std::vector<std::size_t>& active,
                          const std::vector<double>& mass, Components& p) {
    const std::size_t d = X.cols, k = resp.shape[1];
    parallel_for_each(0, active.size(), [&](std::size_t a) {
        const std::size_t c = active[a];
        std::vector<std::size_t> rows;
        for (std::size_t s = 0; s < X.rows; ++s)
            if (resp.data[s * k + c] >= kTiny) rows.push_back(s);
        Array2<double> W({rows.size(), d});
        const double* mean = row_of(p.means, c);
        for (std::size_t t = 0; t < rows.size(); ++t) {
            const double scale = std::sqrt(resp.data[rows[t] * k + c]);
            const double* x = X.data + rows[t] * d;
            for (std::size_t j = 0; j < d; ++j) W.data[t * d + j] = (x[j] - mean[j]) * scale;
        }
        p.covariances[c] = LowRankCovariance::of_rows(W, mass[c], kCovarianceFloor);
    });
}

// The M-step: masses, weights, means, then covariances around the new means.
// Components whose mass is below the floor keep their mean and covariance.
void maximise(MatrixView<double> X, const Array2<double>& resp, Components& p, bool low_rank) {
    const std::size_t d = X.cols, k = resp.shape[1];
    std::vector<double> mass(k);
    parallel_for_each(0, k, [&](std::size_t c) {
        std::vector<double> weighted(d, 0.0);
        const double m = weighted_column_sums(X, resp, c, weighted.data());
        mass[c] = m;
        if (m >= kTiny) {
            double* mean = row_of(p.means, c);
            for (std::size_t j = 0; j < d; ++j) mean[j] = weighted[j] / m;
        }
    });
    double total = 0.0;
    for (double m : mass) total += m;
    if (k > 0 && total > 0.0)
        for (std::size_t c = 0; c < k; ++c) p.weights.data[c] = mass[c] / total;

    std::vector<std::size_t> active;
    for (std::size_t c = 0; c < k; ++c)
        if (mass[c] >= kTiny) active.push_back(c);
    if (low_rank) low_rank_covariances(X, resp, active, mass, p);
    else whole_covariances(X, resp, active, mass, p);
}

std::vector<double> log_weights_of(const Array1<double>& weights) {
    std::vector<double> out(weights.data.size());
    for (std::size_t c = 0; c < out.size(); ++c) out[c] = std::log(weights.data[c]);
    return out;
}

// A row's log densities, in place, become its posterior over the components.
void posterior_in_place(double* log_densities, const std::vector<double>& log_weights) {
    for (std::size_t c = 0; c < log_weights.size(); ++c) log_densities[c] += log_weights[c];
    normalised_exp(log_densities, log_densities, log_weights.size());
}

// The total log-likelihood of the rows under the weighted components.
double total_log_likelihood(const Array2<double>& lp, const Array1<double>& weights) {
    const std::size_t n = lp.shape[0], k = lp.shape[1];
    const std::vector<double> log_weights = log_weights_of(weights);
    std::vector<double> per_row(n);
    parallel_for(0, n, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> a(k);
        for (std::size_t s = lo; s < hi; ++s) {
            const double* l = row_of(lp, s);
            for (std::size_t c = 0; c < k; ++c) a[c] = l[c] + log_weights[c];
            const double m = max_of(a.data(), k);
            double sum = 0.0;
            for (std::size_t c = 0; c < k; ++c) sum += std::exp(a[c] - m);
            per_row[s] = m + std::log(sum);
        }
    });
    double total = 0.0;
    for (double v : per_row) total += v;
    return total;
}

// The responsibilities: each row's posterior over the components, weights included.
void expectation(const Array2<double>& lp, const Array1<double>& weights, Array2<double>& resp) {
    const std::size_t k = lp.shape[1];
    const std::vector<double> log_weights = log_weights_of(weights);
    parallel_for(0, lp.shape[0], [&](std::size_t lo, std::size_t hi) {
        for (std::size_t s = lo; s < hi; ++s) {
            std::copy_n(row_of(lp, s), k, row_of(resp, s));
            posterior_in_place(row_of(resp, s), log_weights);
        }
    });
}

// Calls body(s, p) for every row s on the pool, p holding the row's k posterior
// probabilities, weights included.
template <class F>
void for_each_row_posterior(MatrixView<double> X, const Array1<double>& weights, const Array2<double>& means,
                            const std::vector<ComponentCovariance>& covariances, F&& body) {
    const std::vector<double> log_weights = log_weights_of(weights);
    for_each_row_log_probs(X, means, densities_of(covariances), [&](std::size_t s, double* lp) {
        posterior_in_place(lp, log_weights);
        body(s, lp);
    });
}

}  // namespace

template <class Rng>
Status GaussianMixture::fit(MatrixView<double> X_in, Rng& rng) {
    const std::size_t n = X_in.rows, d = X_in.cols, k = n_components;
    if (n < k) return fail("n_samples < n_components");
    if (k == 0) return fail("n_components must be at least 1");
    // One NaN or infinity makes its row's densities, and through the
    // responsibilities every component, NaN.
    VM_TRY(check_finite_input(X_in));
    std::vector<double> storage;
    const MatrixView<double> X = row_major_view(X_in, storage);

    Components p{Array1<double>({k}, 1.0 / static_cast<double>(k)), seeded_means(X, k, rng), {}};
    // With fewer rows than columns each covariance has rank below the row count
    // but for the floor on its diagonal.
    const bool low_rank = n < d;
    p.covariances.reserve(k);
    for (std::size_t c = 0; c < k; ++c) {
        if (low_rank) {
            p.covariances.emplace_back(LowRankCovariance::scaled_identity(d, 1.0));
            continue;
        }
        Array2<double> identity({d, d}, 0.0);
        for (std::size_t j = 0; j < d; ++j) identity.data[j * d + j] = 1.0;
        p.covariances.emplace_back(std::move(identity));
    }

    // The log densities under the current parameters serve both the
    // log-likelihood of one iteration and the E-step of the next.
    Array2<double> lp({n, k});
    log_probs(X, p.means, p.covariances, lp);
    // On finite rows a log density that is not finite means the squares or sums
    // overflowed: every responsibility is then NaN and EM cannot move any more.
    const auto overflowed = [&] { return !all_finite(std::span<const double>(lp.data)); };
    if (max_iter > 0 && !overflowed()) {
        Array2<double> resp({n, k});
        double previous = 0.0;
        for (std::size_t t = 0; t < max_iter; ++t) {
            expectation(lp, p.weights, resp);
            maximise(X, resp, p, low_rank);
            log_probs(X, p.means, p.covariances, lp);
            if (overflowed()) break;
            const double ll = total_log_likelihood(lp, p.weights);
            if (t >= 1 && std::fabs(ll - previous) < tol) break;
            previous = ll;
        }
    }
    VM_TRY(check_fitted_finite(p.means.data, "means"));
    for (const ComponentCovariance& c : p.covariances) {
        if (const auto* whole = std::get_if<Array2<double>>(&c)) {
            VM_TRY(check_fitted_finite(whole->data, "covariances"));
        } else if (!std::get<LowRankCovariance>(c).finite()) {
            return fitted_overflow("covariances");
        }
    }
    VM_TRY(check_fitted_finite(lp.data, "log densities"));
    weights = std::move(p.weights);
    means = std::move(p.means);
    covariances = std::move(p.covariances);
    return {};
}

template Status GaussianMixture::fit(MatrixView<double>, ThreadRng&);
template Status GaussianMixture::fit(MatrixView<double>, SeededRng&);

Status GaussianMixture::check_predict_input(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(means.has_value(), "Model not fitted"));
    VM_TRY(check_feature_count(means->shape[1], X.cols));
    // A NaN or an infinity makes its row's densities NaN: no component to name.
    return check_finite_input(X);
}

Result<std::vector<std::uint64_t>> GaussianMixture::predict(MatrixView<double> X_in) const {
    VM_TRY(check_predict_input(X_in));
    std::vector<double> storage;
    const MatrixView<double> X = row_major_view(X_in, storage);
    const std::size_t k = weights->shape[0];
    std::vector<std::uint64_t> labels(X.rows, 0);
    for_each_row_posterior(X, *weights, *means, *covariances, [&](std::size_t s, const double* p) {
        double best = kNegInf;
        std::uint64_t label = 0;
        for (std::size_t c = 0; c < k; ++c) {
            if (p[c] > best) {
                best = p[c];
                label = c;
            }
        }
        labels[s] = label;
    });
    return labels;
}

Result<Array2<double>> GaussianMixture::predict_proba(MatrixView<double> X_in) const {
    VM_TRY(check_predict_input(X_in));
    std::vector<double> storage;
    const MatrixView<double> X = row_major_view(X_in, storage);
    const std::size_t k = weights->shape[0];
    Array2<double> proba({X.rows, k});
    for_each_row_posterior(X, *weights, *means, *covariances,
                           [&](std::size_t s, const double* p) { std::copy_n(p, k, row_of(proba, s)); });
    return proba;
}

}  // namespace velmoran
