// The compressed-sparse-row arguments shared by every sparse method: `data`
// (float64), `indices` and `indptr` (uint64), `rows` and `cols`, read in that
// order, then any parameters of the method's own. A method body reads
//
//     auto [X, y] = read_csr(call, arg<VectorArg<double>>("y"));
//
// Steps: every argument converted in parameter order (TypeError, OverflowError),
// then `data`, `indices`, `indptr` checked for contiguity in that order
// (ValueError "Array must be contiguous"), then the matrix built (its refusals
// raised as ValueError). The object is not touched before the matrix exists.
// The table entry, `sparse_method<"fit_sparse", &fit_sparse>("y")`, names the
// parameters for the text signature.
// The matrix views the caller's arrays: the methods that read it keep the
// interpreter lock, so nothing changes them during the call.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>

#include "binding/py/bound.hpp"
#include "binding/py/numpy.hpp"
#include "core/base/csr.hpp"

namespace velmoran::py {

// The matrix with the three arrays it views, which it keeps alive; it stands for
// the matrix where a core method takes one.
struct CsrArg {
    VectorArg<double> data;
    VectorArg<std::uint64_t> indices;
    VectorArg<std::uint64_t> indptr;
    CsrMatrix matrix;

    operator const CsrMatrix&() const { return matrix; }
};

CsrArg build_csr_from(VectorArg<double> data, VectorArg<std::uint64_t> indices, VectorArg<std::uint64_t> indptr,
                      std::uint64_t rows, std::uint64_t cols);

// The matrix, then the values of `more` in order.
template <class... P>
std::tuple<CsrArg, typename P::value_type...> read_csr(Call& call, const P&... more) {
    auto values = call.args(arg<VectorArg<double>>("data"), arg<VectorArg<std::uint64_t>>("indices"),
                            arg<VectorArg<std::uint64_t>>("indptr"), arg<std::uint64_t>("rows"),
                            arg<std::uint64_t>("cols"), more...);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple<CsrArg, typename P::value_type...>{
            build_csr_from(std::move(std::get<0>(values)), std::move(std::get<1>(values)),
                           std::move(std::get<2>(values)), std::get<3>(values), std::get<4>(values)),
            std::move(std::get<5 + I>(values))...};
    }(std::index_sequence_for<P...>{});
}

// A method whose body reads its arguments by read_csr(call, more...); `more` names them.
template <Name N, auto Fn, class... More>
Member sparse_method(More... more) {
    return method<N, Fn>("data", "indices", "indptr", "rows", "cols", more...);
}

}  // namespace velmoran::py
