% The module's map equals the pipeline driver's for the same plane and
% threshold (the driver run by a separate C++ tool), and a thin bright line
% gives the edge columns worked out by hand.
rand('state', 3);

% Sizes that hit the block edges, random and structured content.
sizes = {[1 1], [13 1], [2 5], [3 3], [31 15], [32 16], [33 17], [113 113], [64 200]};
for k = 1:numel(sizes)
  sz = sizes{k};
  noise = single(255 * rand(sz));
  [r, c] = ndgrid(1:sz(1), 1:sz(2));
  disc = single(200 * ((r - sz(1) / 2) .^ 2 + (c - sz(2) / 3) .^ 2 < (min(sz) / 3) ^ 2));
  for t = single([0.05 0.3])
    for I = {noise, disc}
      E = edgeScanGpu(I{1}, t);
      D = driver_edge_map(I{1}, t);
      assert(isequal(E, D), sprintf('%dx%d, t = %g: module and driver differ in %d pixels', ...
                                    sz(1), sz(2), t, nnz(E ~= D)));
    end
  end
end

% An N-D stack is the driver's M x (N*P) plane.
S = single(255 * rand(20, 10, 3));
assert(isequal(edgeScanGpu(S, 0.2), driver_edge_map(reshape(S, 20, 30), single(0.2))));

% A vertical line of width one, value 200, at column c0 in a zero image.
% Away from the top and bottom rows, the smoothed plane across the line is
% 200 * [0.274 0.4517 0.274], so the column differences give a magnitude of
% 3 * 200 * 0.4517 = 271 at c0 - 1 and c0 + 1, 3 * 200 * 0.274 = 164 at
% c0 - 2 and c0 + 2, and 0 at c0. The direction is PI/2 (row-wise
% comparison), which keeps just c0 - 1 and c0 + 1, far above 255 * 0.2.
M = 24;
N = 19;
c0 = 10;
I = zeros(M, N, 'single');
I(:, c0) = 200;
E = edgeScanGpu(I, 0.2);
expected = zeros(1, N, 'single');
expected([c0 - 1, c0 + 1]) = 255;
for r = 3:M - 2
  assert(isequal(E(r, :), expected), sprintf('line image, row %d: %s', r, mat2str(E(r, :))));
end
assert(isequal(E, driver_edge_map(I, single(0.2))));
% With 255 * t above 271 nothing is left.
assert(~any(edgeScanGpu(I, 272 / 255)(3:M - 2, :)(:)));

printf('check_against_driver: passed\n');
