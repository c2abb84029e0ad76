// Four float64 lanes. Arithmetic on a Quad is lane by lane, each lane rounding
// exactly as the scalar operation would, so loops over independent rows or
// columns can run four at a time without changing a bit of their results.
#pragma once

#include <cstring>

namespace velmoran {

typedef double Quad __attribute__((vector_size(4 * sizeof(double))));

inline Quad load_quad(const double* p) {
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_quad(double* p, Quad v) { std::memcpy(p, &v, sizeof v); }

}  // namespace velmoran
