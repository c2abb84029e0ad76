// Alternating least squares on a dense rating matrix: each user's factors solve
// a regularised normal equation over the items that user rated (ratings above
// 0), then each item's over its users.
#pragma once

#include <cstddef>
#include <optional>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/base/rng.hpp"

namespace velmoran {

struct ALS {
    std::size_t factors = 10;
    std::size_t iterations = 10;
    double regularization = 0.1;
    std::optional<Array2<double>> user_factors;  // n_users x factors
    std::optional<Array2<double>> item_factors;  // n_items x factors

    template <class Self, class Fields>
    static void fields(Self& self, Fields&& f) {
        f(self.factors, self.iterations, self.regularization, self.user_factors, self.item_factors);
    }

    // Starts from factors drawn from the calling thread's generator. A rating of
    // +infinity ("Input contains infinity values") and finite ratings whose
    // products overflow ("Input values overflow: ...") are refused and change nothing.
    Status fit(MatrixView<double> R) { return fit_with(R, thread_rng()); }
    // The same from the given generator.
    template <class Gen>
    Status fit_with(MatrixView<double> R, Draws<Gen>& rng);

    // The dot product of the user's and the item's factors.
    Result<double> predict(std::size_t user_id, std::size_t item_id) const;
};

extern template Status ALS::fit_with(MatrixView<double>, Draws<ThreadRng>&);
extern template Status ALS::fit_with(MatrixView<double>, Draws<SeededRng>&);

}  // namespace velmoran
