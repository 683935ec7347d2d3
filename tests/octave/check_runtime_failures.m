% A failing runtime call becomes an error whose identifier names the step and
% whose message carries the runtime's own text; no device memory is left
% behind, and the next call computes the full map again. Runs the gateway in
% the test module edgeScanGpuFaults, whose stand-in runtime can be made to
% fail a chosen call.
rand('state', 2);
I = single(255 * rand(40, 37));
ref = edgeScanGpu(I, 0.1);
assert(any(ref(:)));
assert(edgeScanGpuFaults() == 0);

cases = {
  % op            k  code  identifier                     text in the message
  'malloc',       1, 2,   'edgeScanGpu:allocateFailed',  {'inputPlane', 'out of memory', 'cudaErrorMemoryAllocation', 'free'}
  'malloc',       3, 2,   'edgeScanGpu:allocateFailed',  {'directionPlane (3 of 6)', 'out of memory'}
  'malloc',       6, 2,   'edgeScanGpu:allocateFailed',  {'edgePlane'}
  'upload',       1, 1,   'edgeScanGpu:uploadFailed',    {'copying the image to the device', 'invalid argument'}
  'memset',       2, 1,   'edgeScanGpu:fillFailed',      {'magnitudePlane', 'invalid argument'}
  'launch',       3, 9,   'edgeScanGpu:launchFailed',    {'localMexCuda', 'invalid configuration argument'}
  'synchronize',  2, 719, 'edgeScanGpu:stageFailed',     {'sobeledgeMexCuda', 'unspecified launch failure', 'cudaErrorLaunchFailure'}
  'synchronize',  4, 999, 'edgeScanGpu:stageFailed',     {'thresholdMexCuda', 'unknown error'}
  'download',     1, 1,   'edgeScanGpu:downloadFailed',  {'copying the edge map from the device'}
  'malloc',       1, 100, 'edgeScanGpu:noDevice',        {'No usable GPU was found', 'no CUDA-capable device is detected', 'cudaErrorNoDevice'}
  'malloc',       1, 35,  'edgeScanGpu:noDevice',        {'No usable GPU was found', 'allocating'}
  'upload',       1, 100, 'edgeScanGpu:noDevice',        {'No usable GPU was found', 'copying the image'}
  'free',         2, 17,  'edgeScanGpu:releaseFailed',   {'magnitudePlane', 'invalid device pointer'}
};

for k = 1:rows(cases)
  [op, nth, code, expected, texts] = cases{k, :};
  label = sprintf('%s #%d fails with %d', op, nth, code);
  live_before = edgeScanGpuFaults();
  [id, message] = caught_identifier(@() edgeScanGpuFaults(op, nth, code, I, 0.1));
  assert(strcmp(id, expected), sprintf('%s: expected %s, got ''%s'' (%s)', label, expected, id, message));
  for j = 1:numel(texts)
    assert(~isempty(strfind(message, texts{j})), ...
           sprintf('%s: message lacks ''%s'': %s', label, texts{j}, message));
  end
  % A refused release leaves that one plane allocated, as a device would.
  leaked = edgeScanGpuFaults() - live_before;
  assert(leaked == strcmp(op, 'free'), sprintf('%s: %d device planes left behind', label, leaked));
  % The failure leaves nothing behind that spoils the next call.
  assert(isequal(edgeScanGpuFaults('malloc', 0, 0, I, 0.1), ref), [label ': next call differs']);
end

% A fault armed on a call that is never made changes nothing.
assert(isequal(edgeScanGpuFaults('malloc', 7, 2, I, 0.1), ref));
% Empty images never reach the device, so a fault on its first call is not hit.
assert(isequal(size(edgeScanGpuFaults('malloc', 1, 100, zeros(0, 4, 'single'), 0.1)), [0 4]));

printf('check_runtime_failures: %d cases passed\n', rows(cases));
