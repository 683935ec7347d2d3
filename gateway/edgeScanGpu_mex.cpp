// MEX entry point of edgeScanGpu: E = edgeScanGpu(I, t).
//
// Checks the arguments, creates the M×N single result, hands raw pointers to
// the pipeline driver and turns a failed status into an error with an
// identifier. Uses only the standard MEX API, so the same source builds
// against Octave's headers and MATLAB's.
//
// mexErrMsgIdAndTxt leaves this function without returning (by longjmp or by
// an exception, depending on the host), and local destructors may not run.
// So every message is built in a fixed buffer, nothing here owns memory when
// an error is raised, and the result matrix, once stored in plhs[0], belongs
// to the host, which frees it if the call fails.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "mex.h"
#include "pipeline/edge_pipeline.h"

// The GPU build runs the pipeline on the device. The CPU build computes the
// same map, bit for bit, on its vectorised path; defining
// EDGESCAN_GATEWAY_USES_DRIVER makes it run the driver on the stand-in
// runtime instead, which is how the fault-injection test module reaches the
// runtime calls.
#if defined(EDGESCAN_BACKEND_CPU) && !defined(EDGESCAN_GATEWAY_USES_DRIVER)
#include "cpu/edge_map_cpu.h"
#define EDGESCAN_GATEWAY_ENTRY edgeMapCpu
#else
#define EDGESCAN_GATEWAY_ENTRY edgePipelineMexCuda
#endif

// The project builds with hidden visibility; the entry point is the one
// symbol the host must find.
#if defined(_WIN32)
#define EDGESCAN_MEX_EXPORT __declspec(dllexport)
#else
#define EDGESCAN_MEX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The driver counts elements as a signed 32-bit integer.
constexpr uint64_t kMaxElements = 0x7FFFFFFFu;

// Runtime error codes that mean there is no GPU this module can use. They are
// the runtime's documented numeric values, so the gateway needs none of its
// headers.
bool meansNoUsableDevice(int runtimeError) {
  switch (runtimeError) {
    case 3:    // cudaErrorInitializationError
    case 34:   // cudaErrorStubLibrary
    case 35:   // cudaErrorInsufficientDriver
    case 46:   // cudaErrorDevicesUnavailable
    case 100:  // cudaErrorNoDevice
    case 101:  // cudaErrorInvalidDevice
    case 209:  // cudaErrorNoKernelImageForDevice
    case 803:  // cudaErrorSystemDriverMismatch
    case 804:  // cudaErrorCompatNotSupportedOnDevice
      return true;
    default:
      return false;
  }
}

// Error identifier and advice for a failed step of the driver.
struct StepError {
  const char* id;
  const char* advice;
};

StepError stepError(EdgeStep step) {
  switch (step) {
    case EdgeStep::allocate:
      return {"edgeScanGpu:allocateFailed",
              "The GPU needs 24 bytes of free memory per pixel; close other programs that use "
              "the GPU or process the image in smaller tiles."};
    case EdgeStep::upload:
      return {"edgeScanGpu:uploadFailed", "Check that the GPU and its driver work, then retry."};
    case EdgeStep::fill:
      return {"edgeScanGpu:fillFailed", "Check that the GPU and its driver work, then retry."};
    case EdgeStep::launch:
      return {"edgeScanGpu:launchFailed",
              "The GPU refused to run a stage; check that the module was built for this GPU."};
    case EdgeStep::wait:
      return {"edgeScanGpu:stageFailed",
              "A stage failed on the GPU; the device may need a reset (restart the session)."};
    case EdgeStep::download:
      return {"edgeScanGpu:downloadFailed", "Check that the GPU and its driver work, then retry."};
    case EdgeStep::release:
      return {"edgeScanGpu:releaseFailed",
              "The GPU may be in a bad state; restart the session before the next call."};
    case EdgeStep::sizeCheck:
      return {"edgeScanGpu:imageTooLarge", "Process the image in smaller tiles."};
    case EdgeStep::hostWorkers:
      return {"edgeScanGpu:hostWorkersFailed",
              "The computer could not start threads; free some memory, then retry."};
    case EdgeStep::none:
      break;
  }
  return {"edgeScanGpu:internal", "This is a fault in edgeScanGpu; please report it."};
}

void raiseTooLarge(size_t M, size_t N) {
  char message[256];
  std::snprintf(message, sizeof message,
                "The image has %zu x %zu elements; edgeScanGpu supports fewer than 2^31 "
                "(2147483648). Process the image in smaller tiles.",
                M, N);
  mexErrMsgIdAndTxt("edgeScanGpu:imageTooLarge", "%s", message);
}

void checkArgumentCounts(int nlhs, int nrhs) {
  if (nrhs != 2) {
    mexErrMsgIdAndTxt("edgeScanGpu:inputCount",
                      "edgeScanGpu takes 2 inputs, an image and a threshold, as in "
                      "E = edgeScanGpu(I, t); it was given %d.",
                      nrhs);
  }
  if (nlhs > 1) {
    mexErrMsgIdAndTxt("edgeScanGpu:outputCount",
                      "edgeScanGpu returns 1 output, the edge map E; %d were requested.", nlhs);
  }
}

void checkImage(const mxArray* image) {
  if (mxIsSparse(image)) {
    mexErrMsgIdAndTxt("edgeScanGpu:imageNotSingle",
                      "The image must be a full single-precision array; it is a sparse %s "
                      "array. Convert it with single(full(I)).",
                      mxGetClassName(image));
  }
  if (mxGetClassID(image) != mxSINGLE_CLASS) {
    mexErrMsgIdAndTxt("edgeScanGpu:imageNotSingle",
                      "The image must be a single-precision array; it is of class %s. "
                      "Convert it with single(I) (values are used as they are, e.g. 0..255).",
                      mxGetClassName(image));
  }
  if (mxIsComplex(image)) {
    mexErrMsgIdAndTxt("edgeScanGpu:imageComplex",
                      "The image must be real; it is complex. Pass real(I) or abs(I).");
  }
}

// Element (0, 0) of a numeric or logical array, converted once from the
// array's own class to single precision. A sparse array stores only its
// nonzeros: its first element is stored exactly when column 0 has an entry in
// row 0.
float firstElementAsSingle(const mxArray* a) {
  const void* data = mxGetData(a);
  if (mxIsSparse(a)) {
    const mwIndex* jc = mxGetJc(a);
    const mwIndex* ir = mxGetIr(a);
    if (!(jc[1] > 0 && ir[0] == 0)) return 0.0f;
  }
  switch (mxGetClassID(a)) {
    case mxSINGLE_CLASS:
      return *static_cast<const float*>(data);
    case mxDOUBLE_CLASS:
      return static_cast<float>(*static_cast<const double*>(data));
    case mxINT8_CLASS:
      return static_cast<float>(*static_cast<const int8_t*>(data));
    case mxUINT8_CLASS:
      return static_cast<float>(*static_cast<const uint8_t*>(data));
    case mxINT16_CLASS:
      return static_cast<float>(*static_cast<const int16_t*>(data));
    case mxUINT16_CLASS:
      return static_cast<float>(*static_cast<const uint16_t*>(data));
    case mxINT32_CLASS:
      return static_cast<float>(*static_cast<const int32_t*>(data));
    case mxUINT32_CLASS:
      return static_cast<float>(*static_cast<const uint32_t*>(data));
    case mxINT64_CLASS:
      return static_cast<float>(*static_cast<const int64_t*>(data));
    case mxUINT64_CLASS:
      return static_cast<float>(*static_cast<const uint64_t*>(data));
    case mxLOGICAL_CLASS:
      return *static_cast<const mxLogical*>(data) ? 1.0f : 0.0f;
    default:
      break;
  }
  mexErrMsgIdAndTxt("edgeScanGpu:thresholdNotNumeric",
                    "The threshold must be a real numeric or logical value; it is of class %s.",
                    mxGetClassName(a));
  return 0.0f;  // not reached
}

float readThreshold(const mxArray* threshold) {
  if (!mxIsNumeric(threshold) && !mxIsLogical(threshold)) {
    mexErrMsgIdAndTxt("edgeScanGpu:thresholdNotNumeric",
                      "The threshold must be a real numeric or logical value, e.g. "
                      "single(0.3); it is of class %s.",
                      mxGetClassName(threshold));
  }
  if (mxIsEmpty(threshold)) {
    mexErrMsgIdAndTxt("edgeScanGpu:thresholdEmpty",
                      "The threshold is empty; pass one value, e.g. single(0.3) (edges are "
                      "pixels whose gradient exceeds 255*t).");
  }
  if (mxIsComplex(threshold)) {
    mexErrMsgIdAndTxt("edgeScanGpu:thresholdComplex",
                      "The threshold must be real; it is complex. Pass real(t).");
  }
  return firstElementAsSingle(threshold);
}

// Turns a failed driver status into one error; does not return.
void raisePipelineError(const EdgePipelineStatus& status, uint32_t M, uint32_t N) {
  char description[512];
  describeEdgePipelineStatus(status, M, N, description, sizeof description);
  char message[1024];
  if (meansNoUsableDevice(status.runtimeError)) {
    std::snprintf(message, sizeof message,
                  "No usable GPU was found: %s. edgeScanGpu needs a CUDA-capable GPU with a "
                  "current driver; without one, build it with the CPU backend.",
                  description);
    mexErrMsgIdAndTxt("edgeScanGpu:noDevice", "%s", message);
  }
  const StepError error = stepError(status.step);
  std::snprintf(message, sizeof message, "%s. %s", description, error.advice);
  mexErrMsgIdAndTxt(error.id, "%s", message);
}

void runPipeline(const float* image, float t, float* result, uint32_t M, uint32_t N) {
  EdgePipelineStatus status = {EdgeStep::none, -1, 0, "", ""};
  bool threw = false;
  try {
    status = EDGESCAN_GATEWAY_ENTRY(image, t, result, M, N);
  } catch (...) {
    threw = true;  // raised below, outside the handler
  }
  if (threw) {
    mexErrMsgIdAndTxt("edgeScanGpu:internal",
                      "The edge pipeline failed unexpectedly; this is a fault in edgeScanGpu, "
                      "please report it.");
  }
  if (!edgePipelineOk(status)) raisePipelineError(status, M, N);
}

}  // namespace

extern "C" EDGESCAN_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                                const mxArray* prhs[]) {
  checkArgumentCounts(nlhs, nrhs);
  const mxArray* image = prhs[0];
  checkImage(image);
  const float t = readThreshold(prhs[1]);

  // For an M×N×P... array mxGetN is N·P: the image is taken as M×(N·P).
  const size_t M = mxGetM(image);
  const size_t N = mxGetN(image);
  if (M > kMaxElements || N > kMaxElements) raiseTooLarge(M, N);
  if (M != 0 && N > kMaxElements / M) raiseTooLarge(M, N);

  plhs[0] =
      mxCreateNumericMatrix(static_cast<mwSize>(M), static_cast<mwSize>(N), mxSINGLE_CLASS, mxREAL);
  if (M == 0 || N == 0) return;  // an empty map, the device untouched

  runPipeline(static_cast<const float*>(mxGetData(image)), t,
              static_cast<float*>(mxGetData(plhs[0])), static_cast<uint32_t>(M),
              static_cast<uint32_t>(N));
}
