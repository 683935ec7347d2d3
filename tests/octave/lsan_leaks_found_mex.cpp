// Test-only MEX module for sanitizer builds: found = lsan_leaks_found()
// runs LeakSanitizer's check now, while Octave and the modules under test are
// still loaded, prints a report of every unreachable heap block to stderr and
// returns true if there was one.
//
// Checking inside the session, instead of at exit, separates the modules'
// leaks from Octave's own: Octave leaves its interpreter tables unfreed at
// exit, and by then it has unloaded the modules, so their frames in a report
// would have no names.
#include <sanitizer/lsan_interface.h>

#include "mex.h"

extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[],
                                                                   int nrhs, const mxArray*[]) {
  if (nrhs != 0 || nlhs > 1) {
    mexErrMsgIdAndTxt("lsan_leaks_found:usage", "usage: found = lsan_leaks_found()");
  }
  plhs[0] = mxCreateLogicalScalar(__lsan_do_recoverable_leak_check() != 0);
}
