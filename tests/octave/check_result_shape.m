% The result's class, shape and values across sizes that hit the 32x16 block
% edges, thin and empty images, N-D input, repeated calls and a call as a
% statement.
rand('state', 11);

sizes = {[1 1], [1 9], [9 1], [2 9], [9 2], [2 2], [3 3], [31 15], [32 16], ...
         [33 17], [113 113], [5 40], [200 3]};
for k = 1:numel(sizes)
  sz = sizes{k};
  I = single(255 * rand(sz));
  E = edgeScanGpu(I, 0.1);
  label = sprintf('%dx%d', sz(1), sz(2));
  assert(isa(E, 'single') && isreal(E) && ~issparse(E), [label ': not real single']);
  assert(isequal(size(E), sz), [label ': wrong size']);
  assert(all(E(:) == 0 | E(:) == 255), [label ': values other than 0 and 255']);
  assert(~any(E(1, :)) && ~any(E(end, :)) && ~any(E(:, 1)) && ~any(E(:, end)), ...
         [label ': outermost ring not 0']);
  if min(sz) < 3
    assert(~any(E(:)), [label ': thin image gives edges']);
  elseif min(sz) >= 15
    assert(any(E(:) == 255) && any(E(2:end-1, 2:end-1)(:) == 0), ...
           [label ': a noise image should give some edges and some non-edges']);
  end
end

% An M x N x P array is one M x (N*P) image.
I3 = single(255 * rand(20, 7, 3));
E3 = edgeScanGpu(I3, 0.1);
assert(isequal(size(E3), [20 21]));
assert(isequal(E3, edgeScanGpu(reshape(I3, 20, 21), 0.1)));
assert(any(E3(:)));
I4 = single(255 * rand(9, 4, 2, 3));
assert(isequal(edgeScanGpu(I4, 0.1), edgeScanGpu(reshape(I4, 9, 24), 0.1)));

% Empty images give an empty single matrix of the same two-dimensional shape,
% also where the extents multiply past the largest image.
empties = {zeros(0, 5), zeros(5, 0), zeros(0, 0), zeros(0, 3, 2), zeros(4, 0, 3), ...
           zeros(0, 2^31), zeros(2^31, 0), zeros(0, 3e9, 2)};
for k = 1:numel(empties)
  I = single(empties{k});
  E = edgeScanGpu(I, 0.2);
  expected = [size(I, 1), prod(size(I)(2:end))];
  assert(isa(E, 'single') && isreal(E) && isequal(size(E), expected), ...
         sprintf('empty %s: got %s %s', mat2str(size(I)), class(E), mat2str(size(E))));
end

% No state carries over from one call to the next.
I = single(255 * rand(64, 48));
E1 = edgeScanGpu(I, 0.15);
edgeScanGpu(single(255 * rand(100, 7)), 0.01);
E2 = edgeScanGpu(I, 0.15);
assert(isequal(E1, E2), 'two calls with the same input differ');

% A call as a statement leaves the map in ans.
clear ans
edgeScanGpu(I, 0.15);
assert(exist('ans', 'var') == 1 && isequal(ans, E1), 'statement call did not set ans');

% The input is only read.
J = I;
edgeScanGpu(J, 0.15);
assert(isequal(J, I), 'the input was modified');

printf('check_result_shape: passed\n');
