// The CPU stand-in for the part of the GPU runtime that the edge pipeline uses.
//
// It offers the same operation names and types as the runtime, so that the
// driver compiles unchanged against either, and it behaves like a device
// wherever the driver could tell the difference: allocations are not zeroed,
// copies and fills are checked against live allocations, and launch
// configurations that a device would refuse are refused.
//
// On top of that it lets tests make a chosen runtime call fail and observe
// what the driver did (live allocations, the order of calls).
#pragma once

#include <cstddef>
#include <cstdint>

enum cudaError_t {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorNoDevice = 100,
  cudaErrorLaunchFailure = 719,
  cudaErrorUnknown = 999,
};

enum cudaMemcpyKind {
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
};

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
};

cudaError_t cudaMalloc(void** devPtr, size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, size_t count);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);

// Launch limits of the devices the module targets.
constexpr unsigned int kMaxThreadsPerBlock = 1024;
constexpr unsigned int kMaxGridX = 2147483647u;
constexpr unsigned int kMaxGridYZ = 65535u;

// Runs blockBody(blockIdx) once for every block of the grid, spread over the
// worker pool (cpu/worker_pool.h), after checking the configuration as a device
// would. A refused configuration runs nothing, becomes the sticky last error
// and is returned. blockBody must be safe to call from several threads.
using StandinBlockBody = void (*)(const void* context, dim3 blockIdx);
cudaError_t standinLaunch(dim3 grid, dim3 block, StandinBlockBody blockBody, const void* context);

// ---- Controls for tests and benchmarks ----------------------------------

// The runtime operations that can be made to fail.
enum class StandinOp { malloc, free, upload, download, memset, launch, synchronize };
constexpr int kStandinOpCount = 7;

// Makes the k-th call (counted from 1 after this call) of op fail with error.
// A failed call changes nothing. k = 0 clears the fault for op.
void standinFailCall(StandinOp op, int k, cudaError_t error);
// Clears every planned fault and the call counters.
void standinClearFaults();

// Number of device allocations currently live.
int standinLiveAllocations();

// Most bytes of device memory live at once since the last reset, which sets
// it to the bytes live at that moment.
size_t standinPeakLiveBytes();
void standinResetPeakLiveBytes();

// A record of each runtime call made since the last standinClearCallLog().
struct StandinCall {
  StandinOp op;
  const void* pointer;  // device pointer the call acted on (nullptr for launch/sync)
  size_t bytes;         // bytes allocated, copied or filled
  cudaError_t result;
};
constexpr int kStandinCallLogCapacity = 256;
void standinClearCallLog();
int standinCallLogSize();
StandinCall standinCallLogEntry(int index);
