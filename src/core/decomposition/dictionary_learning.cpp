#include "core/decomposition/dictionary_learning.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"

namespace velmoran {

namespace {

constexpr double kTiny = 1e-15;          // codes and norms at or below this count as zero
constexpr double kRidge = 1e-8;          // added to the diagonal of every Gram matrix
constexpr double kResidualStop = 1e-10;  // on the squared norm of the residual
constexpr std::uint64_t kDefaultSeed = 42;

// Row i of the lower factor L (rows `stride` apart) from row i of A, given L's rows before it.
void cholesky_row(const double* a, std::size_t i, double* L, std::size_t stride) {
    double* li = L + i * stride;
    for (std::size_t j = 0; j <= i; ++j) {
        const double* lj = L + j * stride;
        double s = 0.0;
        for (std::size_t t = 0; t < j; ++t) s += li[t] * lj[t];
        li[j] = j == i ? std::sqrt(a[i] - s) : (a[j] - s) / lj[j];
    }
}

// c of (L Lᵀ) c = b over the leading n x n block of L (rows `stride` apart); y is scratch.
void solve_factored(const double* L, std::size_t stride, std::size_t n, const double* b, double* y, double* c) {
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::size_t t = 0; t < i; ++t) s += L[i * stride + t] * y[t];
        y[i] = (b[i] - s) / L[i * stride + i];
    }
    for (std::size_t i = n; i-- > 0;) {
        double s = 0.0;
        for (std::size_t t = i + 1; t < n; ++t) s += L[t * stride + i] * c[t];
        c[i] = (y[i] - s) / L[i * stride + i];
    }
}

double dot(const double* a, const double* b, std::size_t n) {
    double s = 0.0;
    for (std::size_t t = 0; t < n; ++t) s += a[t] * b[t];
    return s;
}

// Orthogonal matching pursuit over one dictionary, with buffers reused from one
// sample to the next. The Gram matrix of the selected atoms grows by one row per
// step, and so does its Cholesky factor: a factor's rows depend only on the rows above.
class Pursuit {
public:
    Pursuit(const Array2<double>& dictionary, std::size_t budget)
        : D_(dictionary),
          h_(dictionary.shape[0]),
          v_(dictionary.shape[1]),
          steps_(std::min(h_, budget)),
          taken_(h_, 0),
          L_(steps_ * steps_),
          gram_row_(steps_),
          rhs_(steps_),
          scratch_(steps_),
          w_(steps_) {
        selected_.reserve(steps_);
    }

    // Writes the code of x into `code`, which holds h zeros.
    void encode(std::span<const double> x, double* code) {
        if (steps_ == 0) return;
        const std::size_t m = std::min(v_, x.size());
        residual_.assign(x.begin(), x.end());
        for (;;) {
            // The first atom of largest correlation; atom 0 when none exceeds 0.
            std::size_t best = 0;
            double best_c = 0.0;
            for (std::size_t i = 0; i < h_; ++i) {
                if (taken_[i]) continue;
                const double c = std::fabs(dot(atom(i), residual_.data(), m));
                if (c > best_c) best = i, best_c = c;
            }
            const std::size_t S = selected_.size();
            selected_.push_back(best);
            taken_[best] = 1;

            for (std::size_t b = 0; b <= S; ++b) gram_row_[b] = dot(atom(best), atom(selected_[b]), v_);
            gram_row_[S] += kRidge;
            cholesky_row(gram_row_.data(), S, L_.data(), steps_);
            rhs_[S] = dot(x.data(), atom(best), m);
            solve_factored(L_.data(), steps_, S + 1, rhs_.data(), scratch_.data(), w_.data());
            for (std::size_t a = 0; a <= S; ++a) code[selected_[a]] = w_[a];

            for (std::size_t t = 0; t < m; ++t) {
                double s = 0.0;
                for (std::size_t a = 0; a <= S; ++a) s += w_[a] * atom(selected_[a])[t];
                residual_[t] = x[t] - s;
            }
            const double squared = dot(residual_.data(), residual_.data(), residual_.size());
            if (x.empty() || squared < kResidualStop || selected_.size() == steps_) break;
        }
        for (std::size_t i : selected_) taken_[i] = 0;
        selected_.clear();
    }

private:
    const double* atom(std::size_t i) const { return D_.data.data() + i * v_; }

    const Array2<double>& D_;
    std::size_t h_, v_, steps_;
    std::vector<char> taken_;
    std::vector<std::size_t> selected_;
    std::vector<double> L_, gram_row_, rhs_, scratch_, w_, residual_;
};

// Codes every row of X (row-major) into a row of `codes` (n x h, zeros), on the pool.
void encode_rows(MatrixView<double> X, const Array2<double>& dictionary, std::size_t budget, Array2<double>& codes) {
    const std::size_t h = dictionary.shape[0];
    parallel_for(0, X.rows, [&](std::size_t lo, std::size_t hi) {
        Pursuit pursuit(dictionary, budget);
        for (std::size_t j = lo; j < hi; ++j)
            pursuit.encode(std::span(X.data + j * X.cols, X.cols), codes.data.data() + j * h);
    });
}

// Atoms drawn from the rows of X with replacement, scaled to unit length.
Array2<double> initial_atoms(MatrixView<double> X, std::size_t k, std::uint64_t seed) {
    const std::size_t p = X.cols;
    Array2<double> atoms({k, p});
    SeededRng rng = SeededRng::from_seed(seed);
    for (std::size_t i = 0; i < k; ++i) {
        const double* row = X.data + rng.bounded_u64(X.rows) * p;
        double squares = -0.0;
        for (std::size_t t = 0; t < p; ++t) squares += row[t] * row[t];
        const double norm = std::sqrt(squares);
        if (norm > kTiny)
            for (std::size_t t = 0; t < p; ++t) atoms.data[i * p + t] = row[t] / norm;
    }
    return atoms;
}

// Adds the atoms other than `skip` (none when skip >= k) weighted by the
// sample's code to `out`, in atom order, leaving out codes at or below 1e-15.
void add_reconstruction(const Array2<double>& atoms, const double* code, std::size_t skip, double* out) {
    const std::size_t k = atoms.shape[0], p = atoms.shape[1];
    for (std::size_t s = 0; s < k; ++s) {
        if (s == skip || !(std::fabs(code[s]) > kTiny)) continue;
        for (std::size_t t = 0; t < p; ++t) out[t] += atoms.data[s * p + t] * code[s];
    }
}

// Moves atom a to the normalised sum over its users of (sample - the other
// atoms' part of it) x its code; terms are computed on the pool, summed in user order.
void update_atom(MatrixView<double> X, const Array2<double>& codes, std::size_t a, Array2<double>& atoms,
                 std::vector<std::size_t>& users, std::vector<double>& terms) {
    const std::size_t k = atoms.shape[0], p = atoms.shape[1];
    users.clear();
    for (std::size_t j = 0; j < X.rows; ++j)
        if (std::fabs(codes.data[j * k + a]) > kTiny) users.push_back(j);
    if (users.empty()) return;
    terms.assign(users.size() * p, 0.0);
    parallel_for_each(0, users.size(), [&](std::size_t u) {
        const std::size_t j = users[u];
        const double* code = codes.data.data() + j * k;
        double* term = terms.data() + u * p;
        add_reconstruction(atoms, code, a, term);
        for (std::size_t t = 0; t < p; ++t) term[t] = (X.data[j * p + t] - term[t]) * code[a];
    });
    std::vector<double> r(p, 0.0);
    for (std::size_t u = 0; u < users.size(); ++u)
        for (std::size_t t = 0; t < p; ++t) r[t] += terms[u * p + t];
    const double norm = std::sqrt(dot(r.data(), r.data(), p));
    if (norm > kTiny)
        for (std::size_t t = 0; t < p; ++t) atoms.data[a * p + t] = r[t] / norm;
}

// The mean over samples of the squared distance to their reconstruction.
double reconstruction_error(MatrixView<double> X, const Array2<double>& codes, const Array2<double>& atoms) {
    const std::size_t k = atoms.shape[0], p = X.cols;
    std::vector<double> distances(X.rows);
    parallel_for(0, X.rows, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> recon(p);
        for (std::size_t j = lo; j < hi; ++j) {
            std::fill(recon.begin(), recon.end(), 0.0);
            add_reconstruction(atoms, codes.data.data() + j * k, k, recon.data());
            double d = 0.0;
            for (std::size_t t = 0; t < p; ++t) {
                const double diff = X.data[j * p + t] - recon[t];
                d += diff * diff;
            }
            distances[j] = d;
        }
    });
    double total = 0.0;
    for (double d : distances) total += d;
    return total / double(X.rows);
}

}  // namespace

Array2<double> cholesky(const Array2<double>& A) {
    const std::size_t n = A.shape[0];
    Array2<double> L({n, n});
    for (std::size_t i = 0; i < n; ++i) cholesky_row(A.data.data() + i * n, i, L.data.data(), n);
    return L;
}

std::vector<double> solve_upper(const Array2<double>& L, std::span<const double> b) {
    const std::size_t n = L.shape[0];
    std::vector<double> y(n), c(n);
    solve_factored(L.data.data(), n, n, b.data(), y.data(), c.data());
    return c;
}

std::vector<double> omp_encode(std::span<const double> x, const Array2<double>& dictionary, std::size_t budget) {
    std::vector<double> code(dictionary.shape[0], 0.0);
    Pursuit(dictionary, budget).encode(x, code.data());
    return code;
}

Status DictionaryLearning::fit(MatrixView<double> X_in) {
    // The row-major copy and every row's code.
    require_memory({row_major_copy_bytes(X_in),
                    bytes_for<double>(X_in.rows, n_components.value_or(std::min(X_in.rows, X_in.cols)))});
    if (!all_finite(X_in)) return fail("Input contains NaN or infinity values");
    if (X_in.rows == 0) return fail("Input is empty");
    std::vector<double> storage;
    const MatrixView<double> X = row_major_view(X_in, storage);
    const std::size_t n = X.rows, p = X.cols;
    const std::size_t k = n_components.value_or(std::min(n, p));
    const std::size_t budget = n_components ? std::min(*n_components, p) : p;

    Array2<double> codes({max_iter > 0 ? n : 0, k});
    Array2<double> atoms = initial_atoms(X, k, random_state.value_or(kDefaultSeed));
    std::vector<std::size_t> users;
    std::vector<double> terms;
    for (std::size_t t = 0; t < max_iter; ++t) {
        std::fill(codes.data.begin(), codes.data.end(), 0.0);
        encode_rows(X, atoms, budget, codes);
        for (std::size_t a = 0; a < k; ++a) update_atom(X, codes, a, atoms, users, terms);
        if (tol > reconstruction_error(X, codes, atoms)) break;
    }
    components = std::move(atoms);
    return {};
}

Result<Array2<double>> DictionaryLearning::transform(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(components.has_value(), "Model not fitted"));
    VM_TRY(check_feature_count(components->shape[1], X.cols));
    require_memory({row_major_copy_bytes(X), bytes_for<double>(X.rows, components->shape[0])});
    // A NaN would reach every correlation of its row's greedy selection.
    VM_TRY(check_finite_input(X));
    std::vector<double> storage;
    const MatrixView<double> rows = row_major_view(X, storage);
    const std::size_t k = components->shape[0];
    Array2<double> codes({X.rows, k});
    encode_rows(rows, *components, k, codes);
    return codes;
}

}  // namespace velmoran
