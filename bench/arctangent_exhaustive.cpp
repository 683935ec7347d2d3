// Every one of the 2^32 single-precision inputs through the CPU build's
// arctangent: its distance from the correctly rounded arctangent (atan in
// double, rounded to single), monotonicity, ±∞ and NaN; and for every float
// quotient V/H, the neighbour pair the fast path picks against the per-pixel
// functions. Runs on all cores and prints its figures; exits nonzero if a
// check fails.
//
//   edgescan_arctangent_exhaustive [--baseline]
//     --baseline: run the fast path's pair choice on the portable baseline
//                 instruction set instead of the best one.
#include <hwy/highway.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "stages/host_arctangent.h"
#include "cpu/arctangent_sweep.h"
#include "cpu/edge_map_cpu.h"
#include "cpu/float_order.h"

namespace {

// All NaN bit patterns: NaN out, and the fast path compares along the column.
uint64_t nanFailures() {
  uint64_t failures = 0;
  std::vector<float> q;
  for (uint32_t sign = 0; sign < 2; ++sign)
    for (uint32_t mantissa = 1; mantissa < (1u << 23); ++mantissa) {
      const uint32_t bits = (sign << 31) | 0x7F800000u | mantissa;
      float x;
      std::memcpy(&x, &bits, sizeof x);
      failures += !std::isnan(edgeArctangent(x));
      q.push_back(x);
    }
  std::vector<uint8_t> pairs(q.size());
  edgeMapCpuQuotientPairs(q.data(), pairs.data(), q.size());
  for (const uint8_t p : pairs) failures += p != 0;
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--baseline") == 0) {
    hwy::SetSupportedTargetsForTest(HWY_STATIC_TARGET);
  }
  const auto start = std::chrono::steady_clock::now();
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // Ordered keys of −∞ … +∞ (−0 and +0 share key 0; +0 is checked as well,
  // −0 on its own below), cut into contiguous slices whose ends overlap by
  // one float so that monotonicity is checked across every seam.
  const int64_t first = -kOrderedKeyOfInfinity, last = kOrderedKeyOfInfinity;
  const int64_t slices = int64_t{threads} * 16;
  std::vector<ArctangentSweep> results(static_cast<size_t>(slices));
  std::vector<std::thread> pool;
  std::atomic<int64_t> next{0};
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int64_t s = next++; s < slices; s = next++) {
        const int64_t a = first + (last - first) * s / slices;
        const int64_t b = first + (last - first) * (s + 1) / slices;
        results[static_cast<size_t>(s)] = sweepArctangent(a, b, 1);
      }
    });
  }
  for (std::thread& t : pool) t.join();
  ArctangentSweep total;
  for (const ArctangentSweep& r : results) total.add(r);
  // The seams were counted twice.
  const uint64_t distinct = total.checked - static_cast<uint64_t>(slices - 1);
  const uint64_t nan = nanFailures();
  const bool infinities =
      edgeArctangent(INFINITY) == 1.5707964f && edgeArctangent(-INFINITY) == -1.5707964f;
  const float negativeZero = edgeArctangent(-0.0f);
  const bool zeros = negativeZero == 0.0f && std::signbit(negativeZero);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("arctangent over every float (%u threads, %.1f s, pairs on %s)\n", threads, seconds,
              edgeMapCpuTargetName());
  std::printf("  non-NaN inputs checked        %llu (+ %u NaN patterns)\n",
              static_cast<unsigned long long>(distinct + 1), 2u * ((1u << 23) - 1));
  std::printf(
      "  correctly rounded             %llu\n",
      static_cast<unsigned long long>(distinct - total.notCorrectlyRounded - total.moreThanOneUlp));
  std::printf("  1 ulp off                     %llu\n",
              static_cast<unsigned long long>(total.notCorrectlyRounded));
  std::printf("  more than 1 ulp off           %llu\n",
              static_cast<unsigned long long>(total.moreThanOneUlp));
  if (total.worstUlps > 0) {
    std::printf("  worst input                   %.9g (%lld ulp)\n", fromOrderedKey(total.worstKey),
                static_cast<long long>(total.worstUlps));
  }
  std::printf("  decreasing steps              %llu\n",
              static_cast<unsigned long long>(total.decreasing));
  std::printf("  neighbour pair mismatches     %llu\n",
              static_cast<unsigned long long>(total.pairMismatches));
  std::printf("  NaN failures                  %llu\n", static_cast<unsigned long long>(nan));
  std::printf("  atan(+-inf) = +-1.5707964     %s\n", infinities ? "yes" : "NO");
  std::printf("  atan(-0) = -0                 %s\n", zeros ? "yes" : "NO");
  const bool ok = total.moreThanOneUlp == 0 && total.decreasing == 0 && total.pairMismatches == 0 &&
                  nan == 0 && infinities && zeros;
  std::printf("%s\n", ok ? "all checks passed" : "CHECKS FAILED");
  return ok ? 0 : 1;
}
