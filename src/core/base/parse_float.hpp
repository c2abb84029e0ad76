// Decimal text to float64, for parameters given as text.
#pragma once

#include <string_view>

#include "core/base/result.hpp"

namespace velmoran {

// Reads the whole text as an optional sign followed by "inf", "infinity" or "nan"
// (any letter case), or by digits with an optional fraction and an optional
// exponent ("1", "-2.5", ".5", "5.", "1e-3"); no spaces, no hexadecimal. A value
// beyond the float64 range reads as an infinity, one too small as zero. Errors:
// "cannot parse float from empty string" for empty text, else "invalid float literal".
Result<double> parse_float(std::string_view text);

}  // namespace velmoran
