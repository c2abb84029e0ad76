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

template <class V>
VELMORAN_KERNEL_BODY V splat(double x) {
    V v;
    for (std::size_t k = 0; k < sizeof v / sizeof x; ++k) v[k] = x;
    return v;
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
