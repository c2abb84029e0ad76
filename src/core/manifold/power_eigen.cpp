// Power iteration with deflation for the leading eigenpairs of a square matrix.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/manifold/shared.hpp"

namespace velmoran::manifold {
namespace {

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// The matrix minus the pairs found so far: W[i][j] = M[i][j] - lambda_0 v_0[i] v_0[j]
// - lambda_1 v_1[i] v_1[j] ..., each subtraction rounded in turn, as if every
// deflation had been applied to a stored copy.
class Deflated {
public:
    Deflated(std::size_t n, MatrixRows rows) : n_(n), rows_(rows) {}

    void deflate(double lambda, const std::vector<double>& v) {
        std::vector<double> scaled(n_);
        for (std::size_t i = 0; i < n_; ++i) scaled[i] = lambda * v[i];
        scaled_.push_back(std::move(scaled));
        vectors_.push_back(v);
    }

    // w = W v; each w[i] sums its row in column order. Rows go to the pool in
    // groups whose sums advance together.
    void multiply(const std::vector<double>& v, std::vector<double>& w) const {
        parallel_for(0, n_, [&](std::size_t lo, std::size_t hi) {
            std::vector<double> scratch(group * n_);
            std::size_t i = lo;
            for (; i + group <= hi; i += group) rows<group>(i, v, w, scratch.data());
            for (; i < hi; ++i) rows<1>(i, v, w, scratch.data());
        });
    }

private:
    static constexpr std::size_t group = 4;

    // Rows first .. first + G - 1 of W times v: the G sums advance together
    // through the columns. Without deflation they read the rows in place; with
    // it, a block of columns is deflated into `element` first (the first pair
    // subtracted from the rows themselves), the G rows read side by side.
    template <std::size_t G>
    void rows(std::size_t first, const std::vector<double>& v, std::vector<double>& w, double* scratch) const {
        constexpr std::size_t block = 256;
        const std::size_t found = vectors_.size();
        const double* row[G];
        double sum[G] = {};
        for (std::size_t g = 0; g < G; ++g) row[g] = rows_(first + g, scratch + g * n_);
        if (found == 0) {
            for (std::size_t j = 0; j < n_; ++j)
                for (std::size_t g = 0; g < G; ++g) sum[g] += row[g][j] * v[j];
        } else {
            double element[G][block];
            for (std::size_t start = 0; start < n_; start += block) {
                const std::size_t width = std::min(block, n_ - start);
                for (std::size_t p = 0; p < found; ++p) {
                    double a[G];
                    for (std::size_t g = 0; g < G; ++g) a[g] = scaled_[p][first + g];
                    const double* u = vectors_[p].data() + start;
                    for (std::size_t j = 0; j < width; ++j)
                        for (std::size_t g = 0; g < G; ++g)
                            element[g][j] = (p == 0 ? row[g][start + j] : element[g][j]) - a[g] * u[j];
                }
                for (std::size_t j = 0; j < width; ++j)
                    for (std::size_t g = 0; g < G; ++g) sum[g] += element[g][j] * v[start + j];
            }
        }
        for (std::size_t g = 0; g < G; ++g) w[first + g] = sum[g];
    }

    std::size_t n_;
    MatrixRows rows_;
    std::vector<std::vector<double>> scaled_;   // lambda_p v_p
    std::vector<std::vector<double>> vectors_;  // v_p
};

}  // namespace

template <class Gen>
EigenPairs power_eigen(std::size_t n, MatrixRows rows, std::size_t k, Gen& rng) {
    const std::size_t r = std::min(n, k);
    EigenPairs result{Array2<double>({n, r}, 0.0), std::vector<double>(r, 0.0)};
    Deflated W(n, rows);
    std::vector<double> v(n), w(n);
    for (std::size_t c = 0; c < r; ++c) {
        for (double& x : v) x = rng.unit_f64() - 0.5;
        const double s = dot(v, v);
        if (s > 0)
            for (double& x : v) x /= std::sqrt(s);
        for (int iteration = 0; iteration < 100; ++iteration) {
            W.multiply(v, w);
            const double length = std::sqrt(dot(w, w));
            if (length < 1e-12) break;
            double change = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                w[i] /= length;
                change += std::abs(w[i] - v[i]);
            }
            std::swap(v, w);
            if (change < 1e-8) break;
        }
        W.multiply(v, w);
        const double lambda = dot(v, w);
        if (std::abs(lambda) < 1e-12) break;
        for (std::size_t i = 0; i < n; ++i) result.vectors.data[i * r + c] = v[i];
        result.values[c] = lambda;
        W.deflate(lambda, v);
    }
    return result;
}

template EigenPairs power_eigen(std::size_t, MatrixRows, std::size_t, SeededRng&);
template EigenPairs power_eigen(std::size_t, MatrixRows, std::size_t, ThreadRng&);

}  // namespace velmoran::manifold
