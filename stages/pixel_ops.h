// Per-pixel arithmetic of the four stages, written once for every build.
//
// Planes are M×N single-precision, column-major: element (r, c) lies at
// c·M + r, so M is both the row count and the column stride. Each function
// computes one interior pixel (1 ≤ r ≤ M−2, 1 ≤ c ≤ N−2) given the offset
// `i` = c·M + r of that pixel. The rounding of every step is part of the
// result: fma only where written, the stated double-precision steps, and no
// contraction by the compiler.
#pragma once

#include "standin/device_compat.h"

#if !defined(__CUDACC__)
#include <cmath>
#endif

#define EDGE_PIXEL __host__ __device__ __forceinline__

// Smoothing weights, used unnormalised (they add up to slightly below 1).
constexpr float kCornerWeight = 0.0751f;
constexpr float kSideWeight = 0.1238f;
constexpr float kCentreWeight = 0.2041f;

// The angle constants derive from this PI, not from full-precision π, and are
// evaluated in double precision.
constexpr double kPi = 3.14159265;
constexpr double kHalfPi = kPi / 2.0;                  // 1.570796325
constexpr double kSevenPiOverEight = 7.0 * kPi / 8.0;  // 2.7488935687500002

constexpr float kEdgeValue = 255.0f;
constexpr float kNoEdgeValue = 0.0f;
constexpr float kThresholdScale = 255.0f;
constexpr double kLowToHighRatio = 0.4;

// Smoothed value: acc (the destination's current value) plus the nine
// weighted neighbours, one fused multiply-add each, in memory order.
EDGE_PIXEL float smoothPixel(const float* src, int M, int i, float acc) {
  const float* p = src + i - M - 1;  // (r−1, c−1)
  acc = fmaf(p[0], kCornerWeight, acc);
  acc = fmaf(p[1], kSideWeight, acc);
  acc = fmaf(p[2], kCornerWeight, acc);
  p += M;
  acc = fmaf(p[0], kSideWeight, acc);
  acc = fmaf(p[1], kCentreWeight, acc);
  acc = fmaf(p[2], kSideWeight, acc);
  p += M;
  acc = fmaf(p[0], kCornerWeight, acc);
  acc = fmaf(p[1], kSideWeight, acc);
  acc = fmaf(p[2], kCornerWeight, acc);
  return acc;
}

// Gradient of the smoothed plane at one pixel.
struct PixelGradient {
  float magnitude;
  float direction;
};

// Direction from the two differences: atan(V/H) moved into (−5e−8, 7·PI/8].
EDGE_PIXEL float directionFromDifferences(float h, float v) {
  const float q = v / h;  // correctly rounded; H = 0 gives ±∞, or NaN with V = 0
  const float a = atanf(q);
  float theta = static_cast<float>(static_cast<double>(a) + kHalfPi);
  if (static_cast<double>(theta) > kSevenPiOverEight) {
    theta = static_cast<float>(static_cast<double>(theta) - kSevenPiOverEight);
  }
  return theta;
}

// H is the left column minus the right column, V the upper row minus the
// lower row. Both take all nine neighbours in memory order, the zero-weight
// ones included, so an infinity in the middle column or row turns the sum
// into NaN. Products with weight ±1 are exact, so a separate multiply and add
// rounds exactly as a fused one would.
EDGE_PIXEL PixelGradient gradientPixel(const float* src, int M, int i) {
  const float* p = src + i - M - 1;
  float h = 0.0f;
  float v = 0.0f;
  // Column c−1: H weight +1; rows r−1, r, r+1: V weights +1, 0, −1.
  h = h + 1.0f * p[0];
  v = v + 1.0f * p[0];
  h = h + 1.0f * p[1];
  v = v + 0.0f * p[1];
  h = h + 1.0f * p[2];
  v = v + -1.0f * p[2];
  p += M;
  // Column c: H weight 0.
  h = h + 0.0f * p[0];
  v = v + 1.0f * p[0];
  h = h + 0.0f * p[1];
  v = v + 0.0f * p[1];
  h = h + 0.0f * p[2];
  v = v + -1.0f * p[2];
  p += M;
  // Column c+1: H weight −1.
  h = h + -1.0f * p[0];
  v = v + 1.0f * p[0];
  h = h + -1.0f * p[1];
  v = v + 0.0f * p[1];
  h = h + -1.0f * p[2];
  v = v + -1.0f * p[2];

  PixelGradient g;
  const float vv = v * v;               // rounded on its own first
  g.magnitude = sqrtf(fmaf(h, h, vv));  // then H·H + V·V with one rounding
  g.direction = directionFromDifferences(h, v);
  return g;
}

// Direction sector 0..3 of a direction θ. NaN selects sector 0, as the
// device's float-to-int conversion gives 0 for NaN.
EDGE_PIXEL int directionSector(float theta) {
  const float p = 4.0f * theta;
  const float u = static_cast<float>(static_cast<double>(p) / kPi + -0.5);
  const float s = ceilf(u);
  return s != s ? 0 : static_cast<int>(s);
}

// Non-maximum suppression: the magnitude if it is strictly greater than both
// neighbours along the direction sector's pair, otherwise "not kept".
// Sector 0 compares along the column (r±1, c), sector 2 along the row
// (r, c±1), and every other sector along the main diagonal (r±1, c±1).
EDGE_PIXEL bool suppressPixel(const float* magnitude, float theta, int M, int i, float* kept) {
  const int s = directionSector(theta);
  const int dc = s == 0 ? 0 : 1;
  const int dr = s == 2 ? 0 : 1;
  const int step = dc * M + dr;
  const float m = magnitude[i];
  if (m > magnitude[i + step] && m > magnitude[i - step]) {
    *kept = m;
    return true;
  }
  return false;
}

// The two thresholds derived from t.
struct EdgeThresholds {
  float high;
  float low;
};

EDGE_PIXEL EdgeThresholds edgeThresholds(float t) {
  EdgeThresholds th;
  th.high = t * kThresholdScale;
  th.low = static_cast<float>(static_cast<double>(th.high) * kLowToHighRatio);
  return th;
}

// Double threshold at one pixel. A later test overrides an earlier one, so
// for t ≤ 0 every pixel is an edge. A weak pixel is promoted only by a direct
// neighbour strictly above high, examined above, below, right, left.
EDGE_PIXEL float thresholdPixel(const float* src, EdgeThresholds th, int M, int i) {
  const float v = src[i];
  float result = kNoEdgeValue;
  if (v <= th.low) {
    result = kNoEdgeValue;
  }
  if (th.low < v && v < th.high) {
    const bool promoted = src[i - 1] > th.high || src[i + 1] > th.high || src[i + M] > th.high ||
                          src[i - M] > th.high;
    result = promoted ? kEdgeValue : kNoEdgeValue;
  }
  if (v >= th.high) {
    result = kEdgeValue;
  }
  return result;
}
