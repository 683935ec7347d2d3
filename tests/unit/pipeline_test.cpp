#include <gtest/gtest.h>
#include <vector>
#include "pipeline/edge_pipeline.h"
TEST(Pipeline, Smoke) {
  std::vector<float> in(64*64), out(64*64, 7.0f);
  for (int c = 0; c < 64; ++c) for (int r = 0; r < 64; ++r) in[c*64+r] = r < 32 ? 0.f : 200.f;
  auto s = edgePipelineMexCuda(in.data(), 0.2f, out.data(), 64, 64);
  EXPECT_TRUE(edgePipelineOk(s));
  int edges = 0; for (float v : out) edges += v == 255.f;
  EXPECT_GT(edges, 0);
}
