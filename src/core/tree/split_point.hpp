// Where a numeric split between two neighbouring values falls.
#pragma once

#include <cmath>
#include <limits>

namespace velmoran {

// The threshold between sorted values a < b: rows with x <= threshold go left,
// so it must lie in [a, b). Their midpoint, unless that is not a finite number
// below b: an infinity on either side (the midpoint of 3 and +inf is +inf,
// which would send both left), a sum past the largest double, or a midpoint
// that rounds up to b. Then a itself when finite, else the double below b.
inline double split_point(double a, double b) {
    const double mid = (a + b) * 0.5;
    if (mid < b && std::isfinite(mid)) return mid;
    return std::isfinite(a) ? a : std::nextafter(b, -std::numeric_limits<double>::infinity());
}

// Two neighbouring sorted values that no split may separate: within 1e-12 of
// each other, or the same infinity (whose difference is NaN).
inline bool inseparable(double a, double b) { return std::fabs(a - b) < 1e-12 || a == b; }

}  // namespace velmoran
