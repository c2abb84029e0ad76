/*
 * Factors A in blocks of 128 columns, left to right: factor each diagonal block in place, solve
 * the panel below it, then reduce the trailing lower triangle by the panel's products. Both inner
 * steps run one task per block row below.
 */
#include "core/base/blocked_cholesky.hpp"

#include <algorithm>

#include "core/base/parallel.hpp"

namespace velmoran {

bool cholesky_in_place(Eigen::Ref<Eigen::MatrixXd> A) {
    using Eigen::Index;
    constexpr Index width = 128;
    const Index n = A.rows();
    auto start = [&](Index block) { return block * width; };
    // The last block holds the rest: n = 300 gives blocks of 128, 128 and 44 columns.
    auto size = [&](Index block) { return std::min(width, n - block * width); };
    const Index blocks = (n + width - 1) / width;
    for (Index j = 0; j < blocks; ++j) {
        auto diagonal = A.block(start(j), start(j), size(j), size(j));
        // LLT over a Ref factors the diagonal block in its own storage.
        const Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>> factor(diagonal);
        if (factor.info() != Eigen::Success) return false;
        const auto below = std::size_t(blocks - j - 1);
        // The panel under the diagonal block: A_ij L_jj^-T.
        parallel_for_each(0, below, [&](std::size_t b) {
            const Index i = j + 1 + Index(b);
            auto panel = A.block(start(i), start(j), size(i), size(j));
            diagonal.triangularView<Eigen::Lower>().transpose().solveInPlace<Eigen::OnTheRight>(panel);
        });
        // The trailing lower triangle less the panel's products, one block row per task.
        parallel_for_each(0, below, [&](std::size_t b) {
            const Index i = j + 1 + Index(b);
            const auto rows = A.block(start(i), start(j), size(i), size(j));
            // Each task writes only block row i and reads column-j panels the previous loop
            // finished.
            for (Index l = j + 1; l < i; ++l)
                A.block(start(i), start(l), size(i), size(l)).noalias() -=
                    rows * A.block(start(l), start(j), size(l), size(j)).transpose();
            A.block(start(i), start(i), size(i), size(i)).selfadjointView<Eigen::Lower>().rankUpdate(rows, -1.0);
        });
    }
    return true;
}

}  // namespace velmoran
