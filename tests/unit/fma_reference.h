// a·b + c correctly rounded to float, for tests: an oracle that shares no
// code or method with stages/exact_fma.h and does not trust the C library's
// fmaf (MinGW-w64's rounds twice).
//
// s = a·b + c rounded to double and its error e (two-sum; the product is
// exact in double) give the exact sum s + e. Rounded to float, that is
// float(s) unless s lies exactly on the midpoint between two floats: then the
// sign of e decides, and e = 0 is a true tie, which goes to the even float.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

inline float referenceFma(float a, float b, float c) {
  const double p = static_cast<double>(a) * static_cast<double>(b);
  const double z = c;
  const double s = p + z;
  if (!std::isfinite(s)) return static_cast<float>(s);  // NaN and infinite operands
  const double zz = s - p;
  const double pp = s - zz;
  const double e = (p - pp) + (z - zz);
  // The two floats around |s|: lo ≤ |s| < hi, with 2^128 above the largest.
  const double m = std::fabs(s);
  const double em = s < 0 ? -e : e;
  uint32_t loBits = 0;
  for (uint32_t step = uint32_t{1} << 30; step > 0; step >>= 1) {  // the largest lo ≤ m
    const uint32_t candidate = loBits + step;
    float f;
    std::memcpy(&f, &candidate, sizeof f);
    if (candidate < 0x7F800000u && static_cast<double>(f) <= m) loBits = candidate;
  }
  float lo;
  std::memcpy(&lo, &loBits, sizeof lo);
  const uint32_t hiBits = loBits + 1;  // 0x7F800000 is +infinity
  float hi;
  std::memcpy(&hi, &hiBits, sizeof hi);
  const double hiValue = hiBits == 0x7F800000u ? 0x1p128 : static_cast<double>(hi);
  const double mid = (static_cast<double>(lo) + hiValue) / 2;  // exact
  float r;
  if (m < mid || (m == mid && em < 0)) {
    r = lo;
  } else if (m > mid || em > 0) {
    r = hi;
  } else {
    r = (loBits & 1) == 0 ? lo : hi;  // a true tie
  }
  return std::signbit(s) ? -r : r;
}
