// Host driver of the edge pipeline: one complete edge detection per call.
#pragma once

#include <cstddef>
#include <cstdint>

// The step of a call that failed. EdgeStep::none means the map is complete.
enum class EdgeStep {
  none,
  sizeCheck,  // M·N does not fit the signed 32-bit element count
  allocate,   // index: which plane, in allocation order
  upload,
  fill,    // index: which plane, in fill order
  launch,  // index: stage 0..3
  wait,    // index: stage 0..3
  download,
  release,      // index: which plane, in allocation order
  hostWorkers,  // the CPU path could not start its worker threads (runtimeError 0)
};

struct EdgePipelineStatus {
  EdgeStep step;
  int index;                   // plane or stage the step acted on, -1 if none
  int runtimeError;            // the runtime's error code, 0 if none
  const char* runtimeName;     // the runtime's name for that code, or ""
  const char* runtimeMessage;  // the runtime's message for that code, or ""
};

inline bool edgePipelineOk(const EdgePipelineStatus& status) {
  return status.step == EdgeStep::none;
}

// Computes the 0/255 edge map of the M×N column-major single-precision image
// `in` with threshold t into `out` (both host memory of M·N values).
// On any failure nothing further runs on the device, every device plane is
// released, `out` is left all zeros (except for a size rejection, which
// touches neither the device nor `out`) and the status says what failed.
EdgePipelineStatus edgePipelineMexCuda(const float* in, float t, float* out, uint32_t M,
                                       uint32_t N);

// Writes a one-line English description of a failed status, e.g.
// "allocating directionPlane (3 of 6, 4194304 bytes) failed: out of memory
// (cudaErrorMemoryAllocation)", into buffer (always NUL-terminated).
void describeEdgePipelineStatus(const EdgePipelineStatus& status, uint32_t M, uint32_t N,
                                char* buffer, size_t bufferSize);

// Planes in allocation order, and the fill order as indices into it.
constexpr int kEdgePlaneCount = 6;
extern const char* const kEdgePlaneNames[kEdgePlaneCount];
constexpr int kEdgeFillOrder[5] = {3, 1, 2, 4, 5};
extern const char* const kEdgeStageNames[4];

// Launch geometry shared by all four stages.
constexpr unsigned int kEdgeBlockX = 32;
constexpr unsigned int kEdgeBlockY = 16;
// Widest column slab one launch covers: gridDim.y may not exceed 65535.
constexpr uint32_t kEdgeMaxSlabColumns = 65535u * kEdgeBlockY;
