% Throughput of edgeScanGpu through the Octave module, in megapixels per
% second, on the same kind of image as the C++ benchmark (blocks with edges,
% plus noise), beside the host's own floor: the time Octave takes for I + 1,
% which allocates and writes a result of the same size. Called by
% bench/run_benchmarks.sh with the module on the path.
%   octave_module_bench(side, calls)
function octave_module_bench(side, calls)
  rand('seed', 1);
  [c, r] = meshgrid(0:side - 1, 0:side - 1);
  bright = mod(floor(r / 37) + floor(c / 53), 2) == 0;
  I = single(60 + 120 * bright + 16 * (rand(side) - 0.5));
  E = edgeScanGpu(I, 0.2);  % load the module and start its worker threads
  assert(all(E(:) == 0 | E(:) == 255));
  module = zeros(1, calls);
  host = zeros(1, calls);
  for k = 1:calls
    t0 = tic;
    E = edgeScanGpu(I, 0.2);
    module(k) = toc(t0);
    t0 = tic;
    F = I + 1;
    host(k) = toc(t0);
  end
  mpx = side^2 / 1e6;
  printf(['octave %5d^2: edgeScanGpu %8.2f ms (%7.1f Mpx/s), I + 1 %8.2f ms (%7.1f Mpx/s), ' ...
          'median of %d\n'], side, 1e3 * median(module), mpx / median(module), ...
         1e3 * median(host), mpx / median(host), calls);
end
