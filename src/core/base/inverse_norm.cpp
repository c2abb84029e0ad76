/*
 * Estimates ‖A⁻¹‖₁ using only the caller's two solve callbacks. Starting from the uniform vector,
 * each step takes the signs of A⁻¹x, solves with Aᵀ, and jumps to the unit vector of the largest
 * entry. The result is the larger of that estimate and the one from an alternating test vector.
 */
#include "core/base/inverse_norm.hpp"

#include <algorithm>

namespace velmoran {

double inverse_one_norm(std::size_t p, function_ref<void(Eigen::VectorXd&)> solve,
                        function_ref<void(Eigen::VectorXd&)> solve_transposed) {
    const auto n = Eigen::Index(p);
    if (n == 0) return 0.0;
    auto signs = [](const Eigen::VectorXd& v) { return v.unaryExpr([](double e) { return e < 0.0 ? -1.0 : 1.0; }); };
    Eigen::VectorXd x = Eigen::VectorXd::Constant(n, 1.0 / double(n)), y = x;
    solve(y);
    double estimate = y.lpNorm<1>();
    for (int step = 0; step < 5; ++step) {
        Eigen::VectorXd z = signs(y);
        solve_transposed(z);
        Eigen::Index j = 0;
        const double largest = z.cwiseAbs().maxCoeff(&j);
        if (step > 0 && largest <= z.dot(x)) break;  // x is a local maximum of ‖A⁻¹x‖₁
        x = Eigen::VectorXd::Unit(n, j);
        y = x;
        solve(y);
        const double next = y.lpNorm<1>();
        // A next value that does not increase, or is NaN, stops the search and keeps the previous
        // estimate.
        if (!(next > estimate)) break;
        estimate = next;
    }
    // Higham's alternating vector, for the matrices on which the steps above stall.
    Eigen::VectorXd b(n);
    for (Eigen::Index i = 0; i < n; ++i)
        b[i] = (i % 2 == 0 ? 1.0 : -1.0) * (1.0 + double(i) / double(std::max<Eigen::Index>(n - 1, 1)));
    solve(b);
    return std::max(estimate, 2.0 * b.lpNorm<1>() / (3.0 * double(n)));
}

}  // namespace velmoran
