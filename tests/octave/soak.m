% 2,000 calls of edgeScanGpu on 512 x 512 images in one session, each map
% equal to the first map of its image, and the process's resident memory at
% the end within 8 MB of what it was after the first 100 calls.
%
% Every fourth call also runs the image through the test module
% edgeScanGpuFaults (the gateway with the pipeline driver on the stand-in
% runtime), every fifth of those with a failing runtime call: after each of
% them no device plane is left allocated, and a complete call held exactly
% six planes of 4*M*N bytes.
rand('state', 13);
M = 512;
N = 512;
calls = 2000;
images = {single(255 * rand(M, N)), single(255 * (rand(M, N) > 0.5)), ...
          single(repmat(0:N - 1, M, 1)), single(255 * rand(M, N) .^ 4)};
t = single(0.1);
% Failing calls, in turn: op, which call of it, error code, identifier, and
% the device memory the call held at most.
% (Faults that lose the GPU context are left out: they end the session's use
% of the GPU, which check_runtime_failures covers.)
faults = {'malloc',      4, 1,   'edgeScanGpu:allocateFailed', 12 * M * N
          'upload',      1, 1,   'edgeScanGpu:uploadFailed',   24 * M * N
          'memset',      3, 1,   'edgeScanGpu:fillFailed',     24 * M * N
          'launch',      2, 9,   'edgeScanGpu:launchFailed',   24 * M * N
          'synchronize', 3, 999, 'edgeScanGpu:stageFailed',    24 * M * N
          'download',    1, 1,   'edgeScanGpu:downloadFailed', 24 * M * N};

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

driver_calls = 0;
failed = 0;
tic;
for k = 1:calls
  image = 1 + mod(k, numel(images));
  E = edgeScanGpu(images{image}, t);
  if ~isequal(E, refs{image})
    error('test:soak', 'call %d: map differs from the first one', k);
  end

  if mod(k, 4) == 0
    driver_calls += 1;
    if mod(driver_calls, 5) == 0
      [op, nth, code, expected, most] = faults{1 + mod(driver_calls / 5, rows(faults)), :};
      id = '';
      try
        edgeScanGpuFaults(op, nth, code, images{image}, t);
      catch err
        id = err.identifier;
      end
      if ~strcmp(id, expected)
        error('test:soak', 'call %d: %s #%d gave ''%s''', k, op, nth, id);
      end
      failed += 1;
    else
      most = 24 * M * N;
      if ~isequal(edgeScanGpuFaults('malloc', 0, 0, images{image}, t), refs{image})
        error('test:soak', 'call %d: the driver''s map differs', k);
      end
    end
    [live, peak] = edgeScanGpuFaults();
    if live ~= 0 || peak ~= most
      error('test:soak', 'call %d: %d device planes left, peak %d bytes, expected %d', ...
            k, live, peak, most);
    end
  end
  if k == 100
    rss_100 = resident_kb();
  end
end
seconds = toc;
rss_end = resident_kb();

printf('soak: %d calls of %dx%d, %d also through the driver (%d with a failing runtime call), %.1f s\n', ...
       calls, M, N, driver_calls, failed, seconds);
printf('soak: device memory of the driver per call %d bytes (24*M*N), none left after any call\n', ...
       24 * M * N);
printf('soak: resident memory %.1f MB after 100 calls, %.1f MB after %d (%+.1f MB)\n', ...
       rss_100 / 1024, rss_end / 1024, calls, (rss_end - rss_100) / 1024);
assert(rss_end - rss_100 <= 8 * 1024, 'resident memory grew by more than 8 MB');

% Calls per second of the module alone.
tic;
for k = 1:200
  edgeScanGpu(images{1}, t);
end
printf('soak: %.0f calls/s of edgeScanGpu on %dx%d\n', 200 / toc, M, N);
