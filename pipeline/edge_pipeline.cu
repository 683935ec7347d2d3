// Host driver: allocate the six device planes, upload, zero-fill, run the four
// stages with one launch geometry and a wait after each, download, release.
#include "pipeline/edge_pipeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pipeline/launch_stage.h"
#include "stages/edge_stages.h"

const char* const kEdgePlaneNames[kEdgePlaneCount] = {
    "inputPlane", "magnitudePlane", "directionPlane", "smoothPlane", "localMaxPlane", "edgePlane"};
const char* const kEdgeStageNames[4] = {"filterMexCuda", "sobeledgeMexCuda", "localMexCuda",
                                        "thresholdMexCuda"};

namespace {

enum Plane { inputPlane, magnitudePlane, directionPlane, smoothPlane, localMaxPlane, edgePlane };

constexpr EdgePipelineStatus kComplete = {EdgeStep::none, -1, 0, "", ""};

EdgePipelineStatus failed(EdgeStep step, int index, cudaError_t error) {
  return {step, index, static_cast<int>(error), cudaGetErrorName(error), cudaGetErrorString(error)};
}

// Launches one stage over the whole image. A device grid holds at most
// 65535 blocks along y, so wider images run as column slabs of at most
// kEdgeMaxSlabColumns columns, each overlapping the next by two: slab
// interiors are then disjoint and together cover every interior column.
// Column slabs are plane pointers moved on by whole columns of M values.
template <typename Launch>
cudaError_t launchOverSlabs(uint32_t M, uint32_t N, Launch launch) {
  const dim3 block(kEdgeBlockX, kEdgeBlockY, 1);
  for (uint32_t first = 0;; first += kEdgeMaxSlabColumns - 2) {
    const uint32_t columns = std::min(N - first, kEdgeMaxSlabColumns);
    const dim3 grid((M + kEdgeBlockX - 1) / kEdgeBlockX, (columns + kEdgeBlockY - 1) / kEdgeBlockY,
                    1);
    const size_t offset = size_t{first} * M;
    const cudaError_t error =
        launch(grid, block, offset, static_cast<int>(M), static_cast<int>(columns));
    if (error != cudaSuccess || first + columns >= N) return error;
  }
}

// Every stage is followed by a wait, so that the next stage sees its result
// and an error from its execution is caught at this stage.
EdgePipelineStatus finishStage(int stage, cudaError_t launchError) {
  if (launchError != cudaSuccess) return failed(EdgeStep::launch, stage, launchError);
  const cudaError_t error = cudaDeviceSynchronize();
  if (error != cudaSuccess) return failed(EdgeStep::wait, stage, error);
  return kComplete;
}

EdgePipelineStatus runStages(const float* in, float t, float* out, uint32_t M, uint32_t N,
                             float* const planes[kEdgePlaneCount], size_t bytes) {
  cudaError_t error = cudaMemcpy(planes[inputPlane], in, bytes, cudaMemcpyHostToDevice);
  if (error != cudaSuccess) return failed(EdgeStep::upload, -1, error);
  for (int f = 0; f < 5; ++f) {
    error = cudaMemset(planes[kEdgeFillOrder[f]], 0, bytes);
    if (error != cudaSuccess) return failed(EdgeStep::fill, f, error);
  }

  float* const src = planes[inputPlane];
  float* const smooth = planes[smoothPlane];
  float* const magnitude = planes[magnitudePlane];
  float* const direction = planes[directionPlane];
  float* const localMax = planes[localMaxPlane];
  float* const edges = planes[edgePlane];
  EdgePipelineStatus status = kComplete;

  error = launchOverSlabs(M, N, [&](dim3 g, dim3 b, size_t o, int m, int n) {
    return launchStage<filterMexCuda>(g, b, src + o, smooth + o, m, n);
  });
  if (status = finishStage(0, error); !edgePipelineOk(status)) return status;

  error = launchOverSlabs(M, N, [&](dim3 g, dim3 b, size_t o, int m, int n) {
    return launchStage<sobeledgeMexCuda>(g, b, smooth + o, magnitude + o, direction + o, m, n);
  });
  if (status = finishStage(1, error); !edgePipelineOk(status)) return status;

  error = launchOverSlabs(M, N, [&](dim3 g, dim3 b, size_t o, int m, int n) {
    return launchStage<localMexCuda>(g, b, magnitude + o, direction + o, localMax + o, m, n);
  });
  if (status = finishStage(2, error); !edgePipelineOk(status)) return status;

  error = launchOverSlabs(M, N, [&](dim3 g, dim3 b, size_t o, int m, int n) {
    return launchStage<thresholdMexCuda>(g, b, localMax + o, t, edges + o, m, n);
  });
  if (status = finishStage(3, error); !edgePipelineOk(status)) return status;

  error = cudaMemcpy(out, edges, bytes, cudaMemcpyDeviceToHost);
  if (error != cudaSuccess) return failed(EdgeStep::download, -1, error);
  return kComplete;
}

}  // namespace

EdgePipelineStatus edgePipelineMexCuda(const float* in, float t, float* out, uint32_t M,
                                       uint32_t N) {
  const uint64_t count = uint64_t{M} * N;
  if (count > 0x7FFFFFFFu) return {EdgeStep::sizeCheck, -1, 0, "", ""};
  if (count == 0) return kComplete;  // nothing to compute, nothing to write
  const size_t bytes = static_cast<size_t>(count) * sizeof(float);

  cudaGetLastError();  // start clean of an error an earlier call left behind
  float* planes[kEdgePlaneCount] = {};
  int allocated = 0;
  EdgePipelineStatus status = kComplete;
  for (; allocated < kEdgePlaneCount; ++allocated) {
    const cudaError_t error = cudaMalloc(reinterpret_cast<void**>(&planes[allocated]), bytes);
    if (error != cudaSuccess) {
      status = failed(EdgeStep::allocate, allocated, error);
      break;
    }
  }
  if (edgePipelineOk(status)) status = runStages(in, t, out, M, N, planes, bytes);

  for (int p = 0; p < allocated; ++p) {
    const cudaError_t error = cudaFree(planes[p]);
    if (error != cudaSuccess && edgePipelineOk(status)) {
      status = failed(EdgeStep::release, p, error);
    }
  }
  if (!edgePipelineOk(status)) {
    std::memset(out, 0, bytes);  // never hand back a partial map
    cudaGetLastError();          // and leave no sticky error for the next caller
  }
  return status;
}

void describeEdgePipelineStatus(const EdgePipelineStatus& status, uint32_t M, uint32_t N,
                                char* buffer, size_t bufferSize) {
  if (buffer == nullptr || bufferSize == 0) return;
  const size_t bytes = static_cast<size_t>(uint64_t{M} * N * sizeof(float));
  const int i = status.index;
  const bool planeIndex = i >= 0 && i < kEdgePlaneCount;
  const bool stageIndex = i >= 0 && i < 4;
  char what[160];
  switch (status.step) {
    case EdgeStep::none:
      std::snprintf(buffer, bufferSize, "the edge map is complete");
      return;
    case EdgeStep::sizeCheck:
      std::snprintf(buffer, bufferSize,
                    "the image has %u x %u = %llu elements; at most 2147483647 are supported", M, N,
                    static_cast<unsigned long long>(uint64_t{M} * N));
      return;
    case EdgeStep::allocate:
      std::snprintf(what, sizeof what, "allocating %zu bytes of device memory for %s (%d of 6)",
                    bytes, planeIndex ? kEdgePlaneNames[i] : "a plane", i + 1);
      break;
    case EdgeStep::upload:
      std::snprintf(what, sizeof what, "copying the image to the device (%zu bytes)", bytes);
      break;
    case EdgeStep::fill: {
      const int plane = i >= 0 && i < 5 ? kEdgeFillOrder[i] : -1;
      std::snprintf(what, sizeof what, "zero-filling %s on the device",
                    plane >= 0 ? kEdgePlaneNames[plane] : "a plane");
      break;
    }
    case EdgeStep::launch:
      std::snprintf(what, sizeof what, "launching %s", stageIndex ? kEdgeStageNames[i] : "a stage");
      break;
    case EdgeStep::wait:
      std::snprintf(what, sizeof what, "waiting for %s to finish",
                    stageIndex ? kEdgeStageNames[i] : "a stage");
      break;
    case EdgeStep::download:
      std::snprintf(what, sizeof what, "copying the edge map from the device (%zu bytes)", bytes);
      break;
    case EdgeStep::release:
      std::snprintf(what, sizeof what, "releasing %s on the device",
                    planeIndex ? kEdgePlaneNames[i] : "a plane");
      break;
    case EdgeStep::hostWorkers:
      std::snprintf(buffer, bufferSize, "starting the CPU worker threads failed: %s",
                    status.runtimeMessage);
      return;
  }
  std::snprintf(buffer, bufferSize, "%s failed: %s (%s)", what, status.runtimeMessage,
                status.runtimeName);
}
