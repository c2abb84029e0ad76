// Vector registers of doubles for the kernels of cpu_dispatch.hpp: W lanes and
// their compare masks, with splats, loads and stores that each variant compiles
// to its own instructions. The baseline variant uses SSE2's two lanes, since
// wider compares would be split into scalars there.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/base/cpu_dispatch.hpp"

namespace velmoran::lanes {

template <std::size_t W>
struct Vec;
template <>
struct Vec<2> {
    using Lanes = double __attribute__((vector_size(16)));
    using Mask = long long __attribute__((vector_size(16)));
};
template <>
struct Vec<4> {
    using Lanes = double __attribute__((vector_size(32)));
    using Mask = long long __attribute__((vector_size(32)));
};
template <>
struct Vec<8> {
    using Lanes = double __attribute__((vector_size(64)));
    using Mask = long long __attribute__((vector_size(64)));
};

// Lane 0 shuffled into every lane: GCC 12 builds {x, x, ...} from a value in
// memory as one masked broadcast per lane in AVX-512 code.
template <class V>
VELMORAN_KERNEL_BODY V splat(double x) {
    constexpr std::size_t W = sizeof(V) / sizeof x;
    static_assert(W == 2 || W == 4 || W == 8);
    const V first = {x};
    if constexpr (W == 2) return __builtin_shufflevector(first, first, 0, 0);
    else if constexpr (W == 4) return __builtin_shufflevector(first, first, 0, 0, 0, 0);
    else return __builtin_shufflevector(first, first, 0, 0, 0, 0, 0, 0, 0, 0);
}

template <class V>
VELMORAN_KERNEL_BODY V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
VELMORAN_KERNEL_BODY void store(double* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace velmoran::lanes
