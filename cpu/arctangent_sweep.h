// Checks of the CPU build's arctangent over a range of floats, shared by the
// exhaustive benchmark program and the sampled unit test. Not part of the
// module.
//
// For each float x it checks edgeArctangent(x) against the correctly rounded
// arctangent (atan in double, rounded to single) and against the previous x
// (the function must not decrease), and checks that the fast path's choice of
// neighbour pair for the quotient x equals that of the per-pixel functions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "stages/host_arctangent.h"
#include "cpu/edge_map_cpu.h"
#include "cpu/float_order.h"
#include "cpu/quotient_sectors.h"

struct ArctangentSweep {
  uint64_t checked = 0;
  uint64_t notCorrectlyRounded = 0;  // 1 ulp off
  uint64_t moreThanOneUlp = 0;
  uint64_t decreasing = 0;      // x > previous x, atan(x) < atan(previous x)
  uint64_t pairMismatches = 0;  // the fast path's neighbour pair differs
  int64_t worstKey = 0;         // an x with the largest error, as orderedKey
  int64_t worstUlps = 0;

  void add(const ArctangentSweep& o) {
    checked += o.checked;
    notCorrectlyRounded += o.notCorrectlyRounded;
    moreThanOneUlp += o.moreThanOneUlp;
    decreasing += o.decreasing;
    pairMismatches += o.pairMismatches;
    if (o.worstUlps > worstUlps) {
      worstUlps = o.worstUlps;
      worstKey = o.worstKey;
    }
  }
};

// The pair the per-pixel functions select: 0 column, 2 row, 1 diagonal.
inline uint8_t pairOfSector(int sector) { return sector == 0 ? 0 : sector == 2 ? 2 : 1; }

// Floats with ordered keys first, first + stride, … up to last (inclusive).
// Monotonicity is checked between consecutive floats checked.
inline ArctangentSweep sweepArctangent(int64_t first, int64_t last, int64_t stride) {
  ArctangentSweep s;
  constexpr int kBatch = 4096;
  float q[kBatch];
  uint8_t pairs[kBatch];
  float previous = edgeArctangent(fromOrderedKey(first));
  for (int64_t key = first; key <= last;) {
    int n = 0;
    for (; n < kBatch && key <= last; ++n, key += stride) q[n] = fromOrderedKey(key);
    edgeMapCpuQuotientPairs(q, pairs, static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      const float x = q[k];
      const float a = edgeArctangent(x);
      const float rounded = static_cast<float>(std::atan(static_cast<double>(x)));
      const int64_t ulps = std::llabs(orderedKey(a) - orderedKey(rounded));
      s.notCorrectlyRounded += ulps == 1;
      s.moreThanOneUlp += ulps > 1;
      if (ulps > s.worstUlps) {
        s.worstUlps = ulps;
        s.worstKey = orderedKey(x);
      }
      s.decreasing += a < previous;
      previous = a;
      s.pairMismatches += pairs[k] != pairOfSector(directionSectorOfQuotient(x));
    }
    s.checked += static_cast<uint64_t>(n);
  }
  return s;
}
