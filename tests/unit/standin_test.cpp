// The stand-in behaves like a device where the driver could tell: refused
// launch configurations, checked copies and fills, unknown frees, poisoned
// allocations and planned faults.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "standin/standin_runtime.h"

namespace {

std::atomic<uint64_t> blocksRun{0};
void countBlock(const void*, dim3) { blocksRun.fetch_add(1); }

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standinClearFaults();
    cudaGetLastError();
    blocksRun = 0;
  }
  void TearDown() override {
    standinClearFaults();  // also clears the sticky last error
    EXPECT_EQ(standinLiveAllocations(), 0);
  }
};

struct Configuration {
  dim3 grid, block;
  bool accepted;
};

TEST_F(StandinTest, LaunchConfigurationsAreCheckedAsOnADevice) {
  const Configuration cases[] = {
      {dim3(0, 1, 1), dim3(32, 16, 1), false},   {dim3(1, 0, 1), dim3(32, 16, 1), false},
      {dim3(1, 1, 1), dim3(0, 16, 1), false},    {dim3(1, 65536, 1), dim3(1, 1, 1), false},
      {dim3(1, 1, 65536), dim3(1, 1, 1), false}, {dim3(2147483648u, 1, 1), dim3(1, 1, 1), false},
      {dim3(1, 1, 1), dim3(1025, 1, 1), false},  {dim3(1, 1, 1), dim3(32, 33, 1), false},
      {dim3(1, 1, 1), dim3(1, 1, 65), false},    {dim3(1, 65535, 1), dim3(32, 32, 1), true},
      {dim3(3, 5, 7), dim3(1024, 1, 1), true},
  };
  for (const Configuration& k : cases) {
    blocksRun = 0;
    const cudaError_t e = standinLaunch(k.grid, k.block, countBlock, nullptr);
    if (k.accepted) {
      EXPECT_EQ(e, cudaSuccess);
      EXPECT_EQ(blocksRun.load(), uint64_t{k.grid.x} * k.grid.y * k.grid.z);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    } else {
      EXPECT_EQ(e, cudaErrorInvalidConfiguration) << k.grid.x << " " << k.grid.y;
      EXPECT_EQ(blocksRun.load(), 0u);
      // The refusal is the sticky last error until it is read once.
      EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
  }
}

TEST_F(StandinTest, CopiesAndFillsStayInsideLiveAllocations) {
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
  char* d = static_cast<char*>(p);
  std::vector<char> host(128, 1);
  EXPECT_EQ(cudaMemcpy(d, host.data(), 64, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d + 32, host.data(), 32, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(d + 32, host.data(), 33, cudaMemcpyHostToDevice),
            cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaMemcpy(host.data(), d, 65, cudaMemcpyDeviceToHost), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaMemcpy(host.data(), d - 1, 8, cudaMemcpyDeviceToHost),
            cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaMemcpy(host.data(), host.data() + 64, 8, cudaMemcpyDeviceToHost),
            cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaMemset(d + 60, 0, 5), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaMemset(d + 60, 0, 4), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(host.data(), d, 64, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(host[59], 1);
  EXPECT_EQ(host[60], 0);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaMemset(d, 0, 4), cudaErrorInvalidDevicePointer);  // freed
}

TEST_F(StandinTest, FreeingAnUnknownPointerIsAnError) {
  int local = 0;
  EXPECT_EQ(cudaFree(&local), cudaErrorInvalidDevicePointer);
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 8), cudaSuccess);
  EXPECT_EQ(cudaFree(static_cast<char*>(p) + 4), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevicePointer);
}

TEST_F(StandinTest, AllocationsAreAlignedPoisonedAndCounted) {
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(cudaMalloc(&a, 1 << 20), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 3), cudaSuccess);
  EXPECT_EQ(standinLiveAllocations(), 2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 256, 0u);
  std::vector<unsigned char> host(1 << 20);
  ASSERT_EQ(cudaMemcpy(host.data(), a, host.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  for (unsigned char byte : host) ASSERT_EQ(byte, 0xFF);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  // More than the stand-in device holds is refused, not attempted.
  void* huge = nullptr;
  EXPECT_EQ(cudaMalloc(&huge, size_t{1} << 62), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&huge, ~size_t{0}), cudaErrorMemoryAllocation);
}

// The k-th call of an operation fails, and only that one; the failure
// changes nothing.
TEST_F(StandinTest, PlannedFaultHitsExactlyTheKthCall) {
  standinFailCall(StandinOp::malloc, 2, cudaErrorMemoryAllocation);
  void* p[3] = {};
  EXPECT_EQ(cudaMalloc(&p[0], 8), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&p[1], 8), cudaErrorMemoryAllocation);
  EXPECT_EQ(p[1], nullptr);
  EXPECT_EQ(cudaMalloc(&p[2], 8), cudaSuccess);
  EXPECT_EQ(standinLiveAllocations(), 2);
  standinFailCall(StandinOp::launch, 1, cudaErrorLaunchFailure);
  EXPECT_EQ(standinLaunch(dim3(1), dim3(1), countBlock, nullptr), cudaErrorLaunchFailure);
  EXPECT_EQ(blocksRun.load(), 0u);
  EXPECT_EQ(standinLaunch(dim3(1), dim3(1), countBlock, nullptr), cudaSuccess);
  standinFailCall(StandinOp::free, 1, cudaErrorUnknown);
  EXPECT_EQ(cudaFree(p[0]), cudaErrorUnknown);
  EXPECT_EQ(standinLiveAllocations(), 2);
  EXPECT_EQ(cudaFree(p[0]), cudaSuccess);
  EXPECT_EQ(cudaFree(p[2]), cudaSuccess);
}

}  // namespace
