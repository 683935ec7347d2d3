function package_reference(module, output)
% PACKAGE_REFERENCE Saves to `output` the maps that the build tree's module
% (the file `module`) computes for a few images, for check_installed_package
% to compare the package's oct-file with.
addpath(fileparts(module));
assert(strcmp(which('edgeScanGpu'), module), 'edgeScanGpu resolves to %s, not to %s', ...
       which('edgeScanGpu'), module);

% Noise over a bright disk (edges of every direction), at sizes off the
% block and tile edges; a stack is taken as one M-by-(N*P) image.
rand('state', 11);
[x, y] = meshgrid(1:45, 1:67);
disk = single(120 * ((x - 20).^2 + (y - 30).^2 < 15^2));
images = {disk + single(60 * rand(67, 45)), disk + single(60 * rand(67, 45)), ...
          single(255 * rand(33, 17, 3))};
thresholds = [0.1, 0.3, 0.2];
maps = cell(size(images));
for k = 1:numel(images)
  maps{k} = edgeScanGpu(images{k}, thresholds(k));
  assert(any(maps{k}(:) == 255) && any(maps{k}(:) == 0), 'reference map %d has no edges', k);
end
save('-binary', output, 'images', 'thresholds', 'maps');
end
