// Test-only MEX module: the edgeScanGpu gateway, linked with its own copy of
// the CPU stand-in, behind an entry point that first arms a runtime fault.
//
//   E = edgeScanGpuFaults(op, k, code, I, t)
//       makes the k-th call of runtime operation op ('malloc', 'free',
//       'upload', 'download', 'memset', 'launch' or 'synchronize') fail with
//       error code `code`, then runs edgeScanGpu(I, t).
//   [n, peak] = edgeScanGpuFaults()
//       clears every fault and returns the number of live device allocations
//       and the most bytes of device memory live at once since the previous
//       such query (the query starts the next measurement).
#include <cstring>

// The gateway, its entry point renamed so that this file can wrap it, on
// the GPU build's route with the driver on the stand-in runtime, whose calls
// can fail.
#define EDGESCAN_GATEWAY_USES_DRIVER 1
#include "gateway/edge_arguments.cpp"
#include "gateway/edge_entry.cpp"
#define mexFunction edgeScanGpuGateway
#include "gateway/edgeScanGpu_mex.cpp"
#undef mexFunction

#include "standin/standin_runtime.h"

namespace {

bool operationNamed(const char* name, StandinOp* op) {
  static const char* const kNames[kStandinOpCount] = {"malloc", "free",   "upload",     "download",
                                                      "memset", "launch", "synchronize"};
  for (int i = 0; i < kStandinOpCount; ++i) {
    if (std::strcmp(name, kNames[i]) == 0) {
      *op = static_cast<StandinOp>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" EDGESCAN_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                                const mxArray* prhs[]) {
  standinClearFaults();
  if (nrhs == 0) {
    plhs[0] = mxCreateDoubleScalar(standinLiveAllocations());
    if (nlhs > 1) plhs[1] = mxCreateDoubleScalar(static_cast<double>(standinPeakLiveBytes()));
    standinResetPeakLiveBytes();
    return;
  }
  char name[32];
  StandinOp op = StandinOp::malloc;
  if (nrhs != 5 || mxGetString(prhs[0], name, sizeof name) != 0 || !operationNamed(name, &op)) {
    mexErrMsgIdAndTxt("edgeScanGpuFaults:usage", "usage: E = edgeScanGpuFaults(op, k, code, I, t)");
  }
  standinFailCall(op, static_cast<int>(mxGetScalar(prhs[1])),
                  static_cast<cudaError_t>(static_cast<int>(mxGetScalar(prhs[2]))));
  edgeScanGpuGateway(nlhs, plhs, 2, prhs + 3);
}
