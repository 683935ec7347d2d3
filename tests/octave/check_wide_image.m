% An image wider than one launch grid covers (3 x 1,100,000: a grid holds at
% most 65535 blocks of 16 columns, 1,048,560 columns) gives the same map as
% its two overlapping halves computed on their own, away from where they were
% cut, and needs no more device memory than any other image: six planes.
rand('state', 21);
M = 3;
N = 1100000;
I = single(255 * rand(M, N));
t = single(0.05);
E = edgeScanGpu(I, t);
assert(isa(E, 'single') && isequal(size(E), [M N]));
assert(all(E(:) == 0 | E(:) == 255));
assert(~any(E([1 M], :)(:)) && ~any(E(:, [1 N])(:)), 'outermost ring not 0');

% An edge pixel depends on the input at most 4 columns away; the margin
% keeps every compared column clear of the cut and of each half's own ring.
cut_a = 600000;           % half A: columns 1 .. cut_a
start_b = 500001;         % half B: columns start_b .. N
margin = 8;
EA = edgeScanGpu(I(:, 1:cut_a), t);
EB = edgeScanGpu(I(:, start_b:N), t);
left = 1:cut_a - margin;
right = start_b + margin:N;
assert(isequal(E(:, left), EA(:, left)), ...
       sprintf('left half differs in %d pixels', nnz(E(:, left) ~= EA(:, left))));
assert(isequal(E(:, right), EB(:, right - start_b + 1)), ...
       sprintf('right half differs in %d pixels', nnz(E(:, right) ~= EB(:, right - start_b + 1))));
% Both halves have edges, and the right one spans the column where the full
% image's launches split.
edges_left = nnz(E(:, left));
edges_right = nnz(E(:, right));
assert(edges_left > 1000 && edges_right > 1000, ...
       sprintf('too few edges to compare: %d and %d', edges_left, edges_right));
split_column = 65535 * 16 - 1;
assert(any(E(:, split_column - 20:split_column + 20)(:)), 'no edges near the split');

% Device memory of the wide image, seen by the stand-in runtime of the test
% module: six planes of 4*M*N bytes, however many launches cover the columns.
% Measured from what is live before (a plane an earlier script's refused
% release left behind, when scripts share a session).
if exist('edgeScanGpuFaults') == 3
  edgeScanGpuFaults();
  [live_before, bytes_before] = edgeScanGpuFaults();
  EF = edgeScanGpuFaults('malloc', 0, 0, I, t);
  [live, peak] = edgeScanGpuFaults();
  assert(isequal(EF, E), 'the driver''s map differs');
  assert(live == live_before, sprintf('%d device planes left allocated', live - live_before));
  assert(peak - bytes_before == 24 * M * N, ...
         sprintf('peak device memory %d bytes, expected %d', peak - bytes_before, 24 * M * N));
end

printf('check_wide_image: %d x %d, %d edges, matches its halves\n', M, N, nnz(E));
