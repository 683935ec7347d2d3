// Each stage kernel on small planes, launched through the stand-in with the
// driver's geometry, against values worked out from the algorithm by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "device_planes.h"
#include "fma_reference.h"
#include "stages/pixel_ops.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

Plane runFilter(const Plane& src, const Plane& dstBefore, int M, int N) {
  DevicePlane s(src), d(dstBefore);
  EXPECT_EQ(launchStage<filterMexCuda>(stageGrid(M, N), stageBlock(), s.device, d.device, M, N),
            cudaSuccess);
  return d.read();
}

struct Gradient {
  Plane magnitude, direction;
};

Gradient runGradient(const Plane& src, int M, int N) {
  DevicePlane s(src), m(Plane(src.size(), kUntouched)), d(Plane(src.size(), kUntouched));
  EXPECT_EQ(launchStage<sobeledgeMexCuda>(stageGrid(M, N), stageBlock(), s.device, m.device,
                                          d.device, M, N),
            cudaSuccess);
  return {m.read(), d.read()};
}

Plane runLocal(const Plane& magnitude, const Plane& direction, int M, int N) {
  DevicePlane m(magnitude), d(direction), k(Plane(magnitude.size(), kUntouched));
  EXPECT_EQ(
      launchStage<localMexCuda>(stageGrid(M, N), stageBlock(), m.device, d.device, k.device, M, N),
      cudaSuccess);
  return k.read();
}

Plane runThreshold(const Plane& src, float t, int M, int N) {
  DevicePlane s(src), d(Plane(src.size(), kUntouched));
  EXPECT_EQ(
      launchStage<thresholdMexCuda>(stageGrid(M, N), stageBlock(), s.device, t, d.device, M, N),
      cudaSuccess);
  return d.read();
}

bool onRing(int M, int N, int r, int c) { return r == 0 || c == 0 || r == M - 1 || c == N - 1; }

// ---- Smoothing ------------------------------------------------------------

TEST(Smoothing, ImpulseSpreadsTheWeightsAndAddsOntoTheDestination) {
  const int M = 5, N = 6;
  Plane src(M * N, 0.0f), dst(M * N, 2.0f);
  src[at(M, 2, 3)] = 1.0f;
  const Plane out = runFilter(src, dst, M, N);
  for (int c = 0; c < N; ++c)
    for (int r = 0; r < M; ++r) {
      float expected = 2.0f;  // the ring is never written; the interior adds onto dst
      if (!onRing(M, N, r, c)) {
        const int dr = std::abs(r - 2), dc = std::abs(c - 3);
        const float w = dr > 1 || dc > 1     ? 0.0f
                        : dr == 0 && dc == 0 ? 0.2041f
                        : dr == 1 && dc == 1 ? 0.0751f
                                             : 0.1238f;
        expected = 2.0f + w;  // fma(1, w, 2) rounds 2 + w once
      }
      EXPECT_TRUE(sameBits(out[at(M, r, c)], expected)) << "r=" << r << " c=" << c;
    }
}

// The nine terms are fused multiply-adds in memory order (column by column);
// random values make another order, or separate multiplies and adds, round
// differently at many pixels, so this fixture tells them apart.
TEST(Smoothing, IsTheFusedChainInMemoryOrder) {
  const int M = 19, N = 23;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  Plane src(M * N);
  for (float& v : src) v = value(rng);
  const Plane out = runFilter(src, Plane(M * N, 0.0f), M, N);
  const float w[3] = {0.0751f, 0.1238f, 0.0751f}, ws[3] = {0.1238f, 0.2041f, 0.1238f};
  int differsFromUnfused = 0, differsFromRowOrder = 0;
  for (int c = 1; c < N - 1; ++c)
    for (int r = 1; r < M - 1; ++r) {
      float fused = 0.0f, unfused = 0.0f, rowOrder = 0.0f;
      for (int dc = -1; dc <= 1; ++dc)
        for (int dr = -1; dr <= 1; ++dr) {
          const float weight = dc == 0 ? ws[dr + 1] : w[dr + 1];
          fused = referenceFma(src[at(M, r + dr, c + dc)], weight, fused);
          const volatile float product = src[at(M, r + dr, c + dc)] * weight;
          unfused = unfused + product;
          const float rowWeight = dr == 0 ? ws[dc + 1] : w[dc + 1];
          rowOrder = referenceFma(src[at(M, r + dc, c + dr)], rowWeight, rowOrder);
        }
      EXPECT_TRUE(sameBits(out[at(M, r, c)], fused)) << "r=" << r << " c=" << c;
      differsFromUnfused += !sameBits(fused, unfused);
      differsFromRowOrder += !sameBits(fused, rowOrder);
    }
  EXPECT_GT(differsFromUnfused, 0);
  EXPECT_GT(differsFromRowOrder, 0);
}

// ---- Gradient -------------------------------------------------------------

struct GradientCase {
  const char* name;
  float values[9];  // 3×3 neighbourhood, column-major
  float magnitude;
  float direction;  // NaN: expect NaN
};

// Directions worked out with PI = 3.14159265: atan(±∞) = ±1.5707964f,
// then θ = float(a + PI/2), and θ − 7·PI/8 where θ passes 7·PI/8.
const GradientCase kGradientCases[] = {
    // H = 0, V > 0: θ = float(1.5707964 + PI/2) = 3.1415927 > 7·PI/8, wraps to just above PI/8.
    {"H0Vpos", {2, 0, 0, 2, 0, 0, 2, 0, 0}, 6.0f, 0.3926991820335388f},
    // H = 0, V < 0: θ = float(PI/2 − 1.5707964), a tiny negative number.
    {"H0Vneg", {0, 0, 2, 0, 0, 2, 0, 0, 2}, 6.0f, -4.550628673882784e-08f},
    // V = 0, H ≠ 0: θ = float(PI/2).
    {"V0", {1, 1, 1, 0, 0, 0, 0, 0, 0}, 3.0f, 1.5707963705062866f},
    // H = V: atan(1) = 0.78539819f, θ near 3·PI/4.
    {"HeqV", {1, 0, 0, 0, 0, 0, 0, 0, 0}, std::sqrt(2.0f), 2.3561944961547852f},
    // H = −V: atan(−1), θ near PI/4.
    {"HeqMinusV", {0, 0, 1, 0, 0, 0, 0, 0, 0}, std::sqrt(2.0f), 0.78539812564849854f},
    // Flat: 0/0.
    {"flat", {4, 4, 4, 4, 4, 4, 4, 4, 4}, 0.0f, kNaN},
    // ∞ in the middle column: its H weight is 0 and 0·∞ is NaN.
    {"infMiddleColumn", {0, 0, 0, kInf, 0, 0, 0, 0, 0}, kNaN, kNaN},
    // ∞ in the middle row of the left column: V gets 0·∞.
    {"infMiddleRow", {0, kInf, 0, 0, 0, 0, 0, 0, 0}, kNaN, kNaN},
    {"nan", {0, 0, 0, 0, kNaN, 0, 0, 0, 0}, kNaN, kNaN},
};

class GradientTable : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientTable, CentrePixel) {
  const GradientCase& k = GetParam();
  const int M = 3, N = 3;
  const Plane src(k.values, k.values + 9);
  const Gradient g = runGradient(src, M, N);
  const float m = g.magnitude[at(M, 1, 1)], d = g.direction[at(M, 1, 1)];
  if (std::isnan(k.magnitude)) {
    EXPECT_TRUE(std::isnan(m)) << m;
  } else {
    EXPECT_TRUE(sameBits(m, k.magnitude)) << m;
  }
  if (std::isnan(k.direction)) {
    EXPECT_TRUE(std::isnan(d)) << d;
  } else {
    EXPECT_TRUE(sameBits(d, k.direction)) << d;
  }
  for (int i = 0; i < 9; ++i) {
    if (i == 4) continue;
    EXPECT_TRUE(sameBits(g.magnitude[i], kUntouched)) << "ring written at " << i;
    EXPECT_TRUE(sameBits(g.direction[i], kUntouched)) << "ring written at " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GradientTable, ::testing::ValuesIn(kGradientCases),
                         [](const auto& info) { return std::string(info.param.name); });

// V·V is rounded first and H·H is added to it with one rounding. For
// H = 4097, V = 3003 that gives sqrt(25804012) = 5079.70654296875f, while
// rounding H·H separately, or V·V inside the fma, gives 5079.7060546875f.
TEST(Gradient, MagnitudeRoundsVSquaredThenFusesHSquared) {
  // Left column (3003, 1094, 0), the rest 0: H = 3003 + 1094 = 4097, V = 3003.
  const float values[9] = {3003, 1094, 0, 0, 0, 0, 0, 0, 0};
  const Gradient g = runGradient(Plane(values, values + 9), 3, 3);
  EXPECT_TRUE(sameBits(g.magnitude[4], 5079.70654296875f)) << g.magnitude[4];
}

// On a constant image the smoothed interior is one value s and its ring is 0.
// Two steps in from the border H and V are exact differences of s: they
// cancel for 0 and 100 (direction NaN, magnitude 0), while for 7 and 255 the
// running sum s + s + s rounds, leaving a tiny H and a real direction.
TEST(Gradient, ConstantImageTwoStepsIn) {
  const int M = 7, N = 7;
  struct {
    float k;
    bool flat;
  } cases[] = {{0.0f, true}, {100.0f, true}, {7.0f, false}, {255.0f, false}};
  for (const auto& kase : cases) {
    const Plane smooth = runFilter(Plane(M * N, kase.k), Plane(M * N, 0.0f), M, N);
    const float s = smooth[at(M, 3, 3)];
    const Gradient g = runGradient(smooth, M, N);
    const float m = g.magnitude[at(M, 3, 3)], d = g.direction[at(M, 3, 3)];
    const float h = ((((s + s) + s) - s) - s) - s;
    EXPECT_EQ(h == 0.0f, kase.flat) << "k=" << kase.k << " s=" << s;
    EXPECT_EQ(std::isnan(d), kase.flat) << "k=" << kase.k;
    EXPECT_TRUE(sameBits(m, kase.flat ? 0.0f : std::fabs(h))) << "k=" << kase.k << " m=" << m;
    // Next to the border the step down to the zero ring is large.
    if (kase.k > 0) {
      EXPECT_GT(g.magnitude[at(M, 1, 3)], kase.k);
    }
  }
}

// ---- Suppression ----------------------------------------------------------

struct SectorCase {
  const char* name;
  float direction;
  int lowR, lowC;  // the forward neighbour whose pair (and its mirror) is below the centre
};

// Directions, with the neighbour pair each selects: sector 0 compares along
// the column, sector 2 along the row, sectors 1 and 3 along the main diagonal.
const SectorCase kSectorCases[] = {
    {"zero", 0.0f, 1, 0},
    {"tinyNegative", -4.550628673882784e-08f, 1, 0},
    {"nan", kNaN, 1, 0},
    {"justAbovePiOver8", 0.3926991820335388f, 1, 1},  // H = 0, V > 0 lands in sector 1
    {"piOver4", 0.78539812564849854f, 1, 1},
    {"piOver2", 1.5707963705062866f, 0, 1},
    {"threePiOver4", 2.3561944961547852f, 1, 1},
    {"sevenPiOver8", 2.7488935f, 1, 1},
};

class SuppressionTable : public ::testing::TestWithParam<SectorCase> {};

// Centre 5, the selected pair 4, everything else 9: kept only if the kernel
// compares along the expected pair. Then the same with the pair raised to 5:
// equal magnitudes are not a maximum.
TEST_P(SuppressionTable, ComparesAlongTheSectorPair) {
  const SectorCase& k = GetParam();
  const int M = 3, N = 3;
  for (float pairValue : {4.0f, 5.0f}) {
    Plane magnitude(9, 9.0f), direction(9, 0.0f);
    magnitude[at(M, 1, 1)] = 5.0f;
    magnitude[at(M, 1 + k.lowR, 1 + k.lowC)] = pairValue;
    magnitude[at(M, 1 - k.lowR, 1 - k.lowC)] = pairValue;
    direction[at(M, 1, 1)] = k.direction;
    const Plane out = runLocal(magnitude, direction, M, N);
    const float expected = pairValue < 5.0f ? 5.0f : kUntouched;
    EXPECT_TRUE(sameBits(out[at(M, 1, 1)], expected)) << "pair " << pairValue;
    for (int i = 0; i < 9; ++i) {
      if (i != 4) {
        EXPECT_TRUE(sameBits(out[i], kUntouched));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SuppressionTable, ::testing::ValuesIn(kSectorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Suppression, AntiDiagonalIsNeverUsed) {
  const int M = 3, N = 3;
  for (float direction : {0.78539812564849854f, 2.3561944961547852f}) {
    Plane magnitude(9, 1.0f), dir(9, direction);
    magnitude[at(M, 1, 1)] = 5.0f;
    magnitude[at(M, 2, 2)] = 9.0f;  // main diagonal beats the centre
    magnitude[at(M, 0, 0)] = 9.0f;
    const Plane out = runLocal(magnitude, dir, M, N);
    EXPECT_TRUE(sameBits(out[4], kUntouched)) << direction;
  }
}

TEST(Suppression, NaNMagnitudeIsNeverKept) {
  Plane magnitude(9, 0.0f), direction(9, 0.0f);
  magnitude[4] = kNaN;
  EXPECT_TRUE(sameBits(runLocal(magnitude, direction, 3, 3)[4], kUntouched));
  magnitude[4] = 1.0f;
  magnitude[3] = kNaN;  // (0, 1): a compared neighbour for sector 0
  EXPECT_TRUE(sameBits(runLocal(magnitude, direction, 3, 3)[4], kUntouched));
}

// ---- Double threshold -----------------------------------------------------

// With t = 0.2: high = 0.2f·255 = 51 and low = float(51·0.4) = 20.4f.
struct ThresholdCase {
  const char* name;
  float t;
  float centre;
  float neighbour;  // placed at one direct or diagonal neighbour
  int nr, nc;
  float expected;
};

const float kLow = 20.399999618530273f;
const float kHigh = 51.0f;
const ThresholdCase kThresholdCases[] = {
    {"belowLow", 0.2f, 20.0f, 100.0f, 0, 1, 0.0f},
    {"exactlyLow", 0.2f, kLow, 100.0f, 0, 1, 0.0f},
    {"weakAlone", 0.2f, 30.0f, 0.0f, 0, 1, 0.0f},
    {"weakStrongAbove", 0.2f, 30.0f, 52.0f, 0, 1, 255.0f},
    {"weakStrongBelow", 0.2f, 30.0f, 52.0f, 2, 1, 255.0f},
    {"weakStrongLeft", 0.2f, 30.0f, 52.0f, 1, 0, 255.0f},
    {"weakStrongRight", 0.2f, 30.0f, 52.0f, 1, 2, 255.0f},
    {"weakNeighbourExactlyHigh", 0.2f, 30.0f, kHigh, 0, 1, 0.0f},
    {"weakStrongDiagonal", 0.2f, 30.0f, 100.0f, 0, 0, 0.0f},
    {"justAboveLow", 0.2f, std::nextafter(kLow, 100.0f), 52.0f, 1, 2, 255.0f},
    {"justBelowHigh", 0.2f, std::nextafter(kHigh, 0.0f), 0.0f, 1, 2, 0.0f},
    {"exactlyHigh", 0.2f, kHigh, 0.0f, 0, 1, 255.0f},
    {"zeroThreshold", 0.0f, 0.0f, 0.0f, 0, 1, 255.0f},
    {"negativeThreshold", -1.0f, 0.0f, 0.0f, 0, 1, 255.0f},
    {"nanPixel", 0.2f, kNaN, 100.0f, 0, 1, 0.0f},
};

class ThresholdTable : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTable, CentrePixel) {
  const ThresholdCase& k = GetParam();
  Plane src(9, 0.0f);
  src[at(3, 1, 1)] = k.centre;
  src[at(3, k.nr, k.nc)] = k.neighbour;
  const Plane out = runThreshold(src, k.t, 3, 3);
  EXPECT_TRUE(sameBits(out[4], k.expected)) << out[4];
  for (int i = 0; i < 9; ++i) {
    if (i != 4) {
      EXPECT_TRUE(sameBits(out[i], kUntouched)) << "ring written at " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThresholdTable, ::testing::ValuesIn(kThresholdCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Promotion reads only the suppressed plane, so it does not chain: the weak
// pixel next to a promoted weak pixel stays 0.
TEST(Threshold, PromotionDoesNotChain) {
  const int M = 3, N = 5;
  Plane src(M * N, 0.0f);
  src[at(M, 1, 0)] = 100.0f;  // strong, on the ring
  src[at(M, 1, 1)] = 30.0f;   // weak next to it: promoted
  src[at(M, 1, 2)] = 30.0f;   // weak next to a promoted weak pixel: not
  const Plane out = runThreshold(src, 0.2f, M, N);
  EXPECT_EQ(out[at(M, 1, 1)], 255.0f);
  EXPECT_EQ(out[at(M, 1, 2)], 0.0f);
  EXPECT_EQ(out[at(M, 1, 3)], 0.0f);
}

// ---- Guard ----------------------------------------------------------------

// Sizes that miss the block edges, and images too thin to have an interior:
// every kernel writes exactly the interior pixels.
TEST(Guard, EveryKernelWritesExactlyTheInterior) {
  const int sizes[][2] = {{1, 1}, {2, 5}, {5, 2}, {3, 3}, {31, 15}, {32, 16}, {33, 17}, {65, 3}};
  for (const auto& size : sizes) {
    const int M = size[0], N = size[1];
    const Plane ones(M * N, 1.0f);
    const Plane smooth = runFilter(ones, Plane(M * N, kUntouched), M, N);
    const Gradient g = runGradient(ones, M, N);
    const Plane thresholded = runThreshold(ones, 0.0f, M, N);
    for (int c = 0; c < N; ++c)
      for (int r = 0; r < M; ++r) {
        const bool ring = onRing(M, N, r, c);
        const size_t i = at(M, r, c);
        EXPECT_EQ(sameBits(smooth[i], kUntouched), ring) << M << "x" << N << " " << r << "," << c;
        EXPECT_EQ(sameBits(g.magnitude[i], kUntouched), ring);
        EXPECT_EQ(sameBits(thresholded[i], kUntouched), ring);
      }
  }
}

}  // namespace

namespace {

// The angle constants come from PI = 3.14159265 in double precision; 7·PI/8
// is one ulp above the double nearest to the decimal 2.74889356875, a
// difference no image here is likely to expose, so it is pinned directly.
TEST(Constants, AngleConstantsAreTheDoubleProductsOfTheShortPi) {
  EXPECT_EQ(kHalfPi, 1.570796325);
  EXPECT_EQ(kSevenPiOverEight, 2.7488935687500002);
  EXPECT_NE(kSevenPiOverEight, 2.74889356875);
}

}  // namespace
