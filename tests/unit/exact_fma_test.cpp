// The stages' fused multiply-add (stages/exact_fma.h) rounds once: pinned on
// triples whose exact results are worked out by hand, wherever a rounding
// could go wrong, and compared with the independent reference on random and
// awkward triples. The C library's fmaf plays no part: MinGW-w64's gives
// 25803416 for the first triple below.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cpu/edge_map_cpu.h"
#include "fma_reference.h"
#include "hwy/targets.h"
#include "stages/exact_fma.h"
#include "stages/pixel_ops.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kMax = std::numeric_limits<float>::max();

uint32_t bitsOf(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Same float, zeros told apart by sign; any NaN matches any NaN.
bool same(float expected, float actual) {
  return std::isnan(expected) ? std::isnan(actual) : bitsOf(expected) == bitsOf(actual);
}

struct FmaCase {
  const char* what;
  float a, b, c;
  float exact;  // a·b + c rounded once to nearest, ties to even
};

// Rounding a·b + c to float twice (to double first, or the product first)
// gets most of these wrong.
const FmaCase kCases[] = {
    // 4097² + 9018009 = 25803418, a float; rounding 4097² = 16785409 to float
    // first gives 16785408 and then the tie 25803417 goes to 25803416.
    {"product rounded first", 4097.0f, 4097.0f, 9018009.0f, 25803418.0f},
    // Exact ties between two floats go to the even one.
    {"tie to even, down", 1.0f, 1.0f, 0x1p-24f, 1.0f},
    {"tie to even, up", 1.0f, 0x1.000002p0f, 0x1p-24f, 0x1.000004p0f},
    // (1 + 2^-12)² = 1 + 2^-11 + 2^-24 lies on a midpoint; ±2^-60 moves it
    // off by less than a double's precision, so its double is the midpoint.
    {"just above a midpoint", 0x1.001p0f, 0x1.001p0f, 0x1p-60f, 0x1.002002p0f},
    {"just below a midpoint", 0x1.001p0f, 0x1.001p0f, -0x1p-60f, 0x1.002p0f},
    {"just above, negative", -0x1.001p0f, 0x1.001p0f, -0x1p-60f, -0x1.002002p0f},
    // Subnormal results: exact, a tie at half the smallest subnormal, just
    // above it, and 2^-140 + 2^-149 + 2^-150 − 2^-196: a hair below a
    // midpoint, with 56 bits between its ends, so its double is the midpoint.
    {"subnormal, exact", 0x1p-100f, 0x1p-40f, 0.0f, 0x1p-140f},
    {"subnormal, tie to zero", 0x1p-75f, 0x1p-75f, 0.0f, 0.0f},
    {"subnormal, above the tie", 0x1p-75f, 0x1.000002p-75f, 0.0f, 0x1p-149f},
    {"subnormal, three quarters", 0x1.8p-75f, 0x1p-75f, 0.0f, 0x1p-149f},
    {"subnormal, below a midpoint", 0x1.000002p-75f, 0x1.fffffcp-76f, 0x1.008p-140f, 0x1.008p-140f},
    // Signed zeros: +0 from an exact cancellation, −0 only from −0 + −0 or
    // from a negative result too small for a subnormal.
    {"cancellation gives +0", 1.0f, -1.0f, 1.0f, 0.0f},
    {"-0 + -0", -0.0f, 1.0f, -0.0f, -0.0f},
    {"-0 + +0", -0.0f, 1.0f, 0.0f, 0.0f},
    {"+0 + -0", 0.0f, 1.0f, -0.0f, 0.0f},
    {"negative underflow", 0x1p-100f, -0x1p-100f, 0.0f, -0.0f},
    {"negative underflow, -0", 0x1p-100f, -0x1p-100f, -0.0f, -0.0f},
    // Near overflow: a product beyond the float range whose sum is not, and
    // the tie between the largest float and 2^128, which goes to infinity.
    {"overflowing product, finite sum", kMax, 2.0f, -kMax, kMax},
    {"overflow tie", kMax, 1.0f, 0x1p103f, kInf},
    {"just below the overflow tie", kMax, 1.0f, 0x1.fffffcp102f, kMax},
    {"finite operands, infinite sum", 1e30f, 1e30f, -1e38f, kInf},
    // Infinities and NaN.
    {"inf times 0", kInf, 0.0f, 1.0f, kNaN},
    {"inf - inf", kInf, 1.0f, -kInf, kNaN},
    {"inf", kInf, 2.0f, 1.0f, kInf},
    {"-inf", -kInf, 2.0f, 1.0f, -kInf},
    {"finite product plus -inf", 1e30f, 1e30f, -kInf, -kInf},
    {"NaN operand", kNaN, 1.0f, 1.0f, kNaN},
    {"NaN addend", 1.0f, 1.0f, kNaN, kNaN},
    {"0 times NaN", 0.0f, kNaN, 0.0f, kNaN},
};

TEST(ExactFma, KnownTriplesOnEveryRoute) {
  const size_t n = sizeof kCases / sizeof kCases[0];
  std::vector<float> a(n), b(n), c(n);
  for (size_t i = 0; i < n; ++i) {
    const FmaCase& k = kCases[i];
    a[i] = k.a, b[i] = k.b, c[i] = k.c;
    EXPECT_PRED2(same, k.exact, exactFma(k.a, k.b, k.c)) << k.what;
    EXPECT_PRED2(same, k.exact, exactFmaSoftware(k.a, k.b, k.c)) << k.what;
    EXPECT_PRED2(same, k.exact, ScalarLanes::mulAdd(k.a, k.b, k.c)) << k.what << " (stand-in)";
    EXPECT_PRED2(same, k.exact, referenceFma(k.a, k.b, k.c)) << k.what << " (reference)";
  }
  // The fast path's fused multiply-add on every instruction set here.
  for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    std::vector<float> r(n);
    edgeMapCpuMulAdd(a.data(), b.data(), c.data(), r.data(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_PRED2(same, kCases[i].exact, r[i])
          << kCases[i].what << " on " << hwy::TargetName(target);
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The software form (which the host uses where it is not compiled for a
// fused instruction) and the route in use, against the reference: random bit
// patterns of every class, and near-ties with a residue far below a double's
// precision.
TEST(ExactFma, AgreesWithTheReference) {
  std::mt19937 rng(41);
  std::uniform_int_distribution<uint32_t> bits;
  auto fromBits = [](uint32_t v) {
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  };
  size_t wrong = 0;
  for (int i = 0; i < 400000; ++i) {
    float a, b, c;
    if (i % 2 == 0) {
      a = fromBits(bits(rng)), b = fromBits(bits(rng)), c = fromBits(bits(rng));
    } else {
      // a·b = (1 + j·u)(1 − j·u)·2^(k+l) = 2^(k+l) − j²u²·2^(k+l), u = 2^-23,
      // put just below half an ulp of c = ±(1 + odd·u)·2^m.
      const int j = 1 + static_cast<int>(bits(rng) % 4095);
      const int m = static_cast<int>(bits(rng) % 200) - 120;
      const int k = static_cast<int>(bits(rng) % 21) - 10;
      const float sign = bits(rng) % 2 ? 1.0f : -1.0f;
      a = std::ldexp(1.0f + static_cast<float>(j) * 0x1p-23f, k);
      b = sign * std::ldexp(1.0f - static_cast<float>(j) * 0x1p-23f, m - 24 - k);
      c = sign *
          std::ldexp(1.0f + static_cast<float>(2 * (bits(rng) % (1u << 21)) + 1) * 0x1p-23f, m);
    }
    const float expected = referenceFma(a, b, c);
    const bool ok = same(expected, exactFmaSoftware(a, b, c)) && same(expected, exactFma(a, b, c));
    if (!ok && wrong++ < 5) {
      ADD_FAILURE() << std::hexfloat << "a=" << a << " b=" << b << " c=" << c << ": expected "
                    << expected << ", software " << exactFmaSoftware(a, b, c) << ", in use "
                    << exactFma(a, b, c);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
