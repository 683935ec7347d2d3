% GPU build: with a usable GPU the module computes the driver's map; without
% one, every call on a non-empty image raises edgeScanGpu:noDevice with the
% runtime's own message, empty images still work, and the module keeps
% answering the same way.
rand('state', 4);
I = single(255 * rand(40, 30));
if edgescan_gpu_usable()
  assert(isequal(edgeScanGpu(I, 0.1), driver_edge_map(I, single(0.1))));
  printf('check_device_or_error: passed (GPU present)\n');
  return;
end
for k = 1:3
  [id, message] = caught_identifier(@() edgeScanGpu(I, 0.1));
  assert(strcmp(id, 'edgeScanGpu:noDevice'), sprintf('got %s: %s', id, message));
  assert(~isempty(strfind(message, 'No usable GPU was found')), message);
  % The runtime's message and its name for the code, e.g. "(cudaErrorNoDevice)".
  assert(~isempty(regexp(message, 'failed: .+ \(cudaError\w+\)', 'once')), message);
end
assert(isequal(size(edgeScanGpu(zeros(0, 7, 'single'), 0.1)), [0 7]));
printf('check_device_or_error: passed (no GPU: %s)\n', message);
