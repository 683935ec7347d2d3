% GPU build. On a machine without a usable GPU (this one: no device, or a
% driver the runtime cannot use), the module computes on the CPU: it gives
% the CPU build's map (the driver tool runs the pipeline on the CPU
% stand-in), raises the warning edgeScanGpu:cpuFallback with the runtime's
% own message once per loaded module, and again once after it is reloaded.
% With a GPU, the map agrees with the CPU's except at rare pixels whose
% direction lies within an ulp or two of a sector boundary.
rand('state', 4);
I = single(255 * rand(120, 90));
t = single(0.1);
expected = driver_edge_map(I, t);

function [E, warned, message] = call_noting_warning(I, t)
  lastwarn('');
  E = edgeScanGpu(I, t);
  [message, warned] = lastwarn();
end

[E, warned, message] = call_noting_warning(I, t);
if isempty(warned)
  differing = nnz(E ~= expected);
  assert(differing <= numel(E) / 1000, sprintf('GPU map differs from the CPU map in %d pixels', ...
                                               differing));
  printf('check_cpu_fallback: passed (a GPU computed; %d pixels differ from the CPU map)\n', ...
         differing);
  return;
end
for load = 1:2
  assert(strcmp(warned, 'edgeScanGpu:cpuFallback'), sprintf('warning ''%s'': %s', warned, message));
  assert(~isempty(regexp(message, 'No usable GPU was found: .+ \(cudaError\w+\)', 'once')), message);
  assert(~isempty(strfind(message, 'warning(''off'', ''edgeScanGpu:cpuFallback'')')), message);
  assert(isequal(E, expected), sprintf('the CPU fallback differs from the CPU map in %d pixels', ...
                                       nnz(E ~= expected)));
  for k = 1:3
    [E, warned] = call_noting_warning(I, t);
    assert(isempty(warned), sprintf('call %d after the first warned again: %s', k, warned));
    assert(isequal(E, expected));
  end
  clear edgeScanGpu
  [E, warned, message] = call_noting_warning(I, t);
end
% Silenced, it says nothing.
clear edgeScanGpu
warning('off', 'edgeScanGpu:cpuFallback');
[E, warned] = call_noting_warning(I, t);
assert(isempty(warned) && isequal(E, expected));
printf('check_cpu_fallback: passed (no usable GPU: %s)\n', message);
