#pragma once
// Narrowing of a double to single precision as IEEE round-to-nearest does it, without an
// undefined conversion: only magnitudes at or past the midpoint between the largest finite
// float and 2^128 overflow to an infinity; those below it round to the largest finite float.

#include <cfloat>
#include <cmath>

inline float NarrowToFloat(double value) {
  const double magnitude = std::fabs(value);
  if (magnitude > double(FLT_MAX)) {  // false for NaN, which converts as it is
    const float limit = magnitude >= 0x1.ffffffp127 ? HUGE_VALF : FLT_MAX;
    return std::signbit(value) ? -limit : limit;
  }
  return static_cast<float>(value);
}
