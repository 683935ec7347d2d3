function usable = edgescan_gpu_usable()
% True if edgeScanGpu can run on this machine's GPU, false if it reports
% edgeScanGpu:noDevice; any other error is passed on.
  try
    edgeScanGpu(single(ones(4)), 0.1);
    usable = true;
  catch err
    if ~strcmp(err.identifier, 'edgeScanGpu:noDevice')
      rethrow(err);
    end
    usable = false;
  end
end
