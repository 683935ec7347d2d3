function edge_demo(image_path, t, output_path)
% Finds the edges of the image at image_path with edgeScanGpu(I, t) and
% writes a PNG to output_path with the grayscale input on the left and its
% edge map on the right. Used by demo.sh.
  [A, map] = imread(image_path);
  if ~isempty(map)
    A = ind2rgb(A, map);  % indexed colour: values 0..1
  end
  I = gray_0_to_255(A);
  E = edgeScanGpu(I, t);
  printf('%s: %d x %d pixels, threshold %g, %.1f%% edge pixels\n', image_path, rows(I), ...
         columns(I), t, 100 * nnz(E) / numel(E));
  gap = 255 * ones(rows(I), 8, 'uint8');
  imwrite([uint8(I), gap, uint8(E)], output_path);
end

function I = gray_0_to_255(A)
% Single-precision gray values on the 0..255 scale of an 8-bit image.
  if isinteger(A)
    A = double(A) / double(intmax(class(A)));
  else
    A = double(A);  % logical, or floating point on the 0..1 scale
  end
  if ndims(A) == 3 && size(A, 3) >= 3
    A = rgb2gray(A(:, :, 1:3));
  elseif ndims(A) == 3
    A = A(:, :, 1);
  end
  I = single(255 * A);
end
