% 2,000 calls on 512 x 512 images in one session, every tenth with a failing
% runtime call: after each call no device plane is left allocated and the
% call used exactly six planes of 4*M*N bytes; each map equals the first map
% of its image; and the process's resident memory at the end is within 8 MB
% of what it was after the first 100 calls. Runs the gateway in the test
% module edgeScanGpuFaults, whose stand-in runtime counts live allocations.
rand('state', 13);
M = 512;
N = 512;
calls = 2000;
images = {single(255 * rand(M, N)), single(255 * (rand(M, N) > 0.5)), ...
          single(repmat(0:N - 1, M, 1)), single(255 * rand(M, N) .^ 4)};
t = single(0.1);
% Failing calls, in turn: op, which call of it, error code, identifier.
faults = {'malloc',      4, 2,   'edgeScanGpu:allocateFailed'
          'upload',      1, 1,   'edgeScanGpu:uploadFailed'
          'memset',      3, 1,   'edgeScanGpu:fillFailed'
          'launch',      2, 9,   'edgeScanGpu:launchFailed'
          'synchronize', 3, 719, 'edgeScanGpu:stageFailed'
          'download',    1, 1,   'edgeScanGpu:downloadFailed'};

function kb = resident_kb()
  status = fileread('/proc/self/status');
  kb = str2double(regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end

refs = cell(size(images));
for k = 1:numel(images)
  refs{k} = edgeScanGpu(images{k}, t);
  assert(any(refs{k}(:)) && ~all(refs{k}(:)), sprintf('image %d: a map without contrast', k));
end
edgeScanGpuFaults();  % start the peak measurement

failed = 0;
tic;
for k = 1:calls
  image = 1 + mod(k, numel(images));
  if mod(k, 10) == 0
    [op, nth, code, expected] = faults{1 + mod(k / 10, rows(faults)), :};
    id = '';
    try
      edgeScanGpuFaults(op, nth, code, images{image}, t);
    catch err
      id = err.identifier;
    end
    assert(strcmp(id, expected), sprintf('call %d: %s #%d gave ''%s''', k, op, nth, id));
    failed += 1;
  else
    E = edgeScanGpuFaults('malloc', 0, 0, images{image}, t);
    assert(isequal(E, refs{image}), sprintf('call %d: map differs from the first one', k));
  end
  [live, peak] = edgeScanGpuFaults();
  assert(live == 0, sprintf('call %d: %d device planes left allocated', k, live));
  % A call that fails allocating its fourth plane never holds more than three.
  most = 24 * M * N;
  if mod(k, 10) == 0 && strcmp(faults{1 + mod(k / 10, rows(faults)), 1}, 'malloc')
    most = 12 * M * N;
  end
  assert(peak == most, sprintf('call %d: peak device memory %d bytes, expected %d', k, peak, most));
  if k == 100
    rss_100 = resident_kb();
  end
end
seconds = toc;
rss_end = resident_kb();

printf('soak: %d calls of %dx%d (%d with a failing runtime call) in %.1f s, %.0f calls/s\n', ...
       calls, M, N, failed, seconds, calls / seconds);
printf('soak: device memory per call %d bytes (24*M*N), none left after any call\n', 24 * M * N);
printf('soak: resident memory %.1f MB after 100 calls, %.1f MB after %d (%+.1f MB)\n', ...
       rss_100 / 1024, rss_end / 1024, calls, (rss_end - rss_100) / 1024);
assert(rss_end - rss_100 <= 8 * 1024, 'resident memory grew by more than 8 MB');
