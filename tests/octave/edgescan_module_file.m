function name = edgescan_module_file()
% File name of the edgeScanGpu module under test: edgeScanGpu.oct or
% edgeScanGpu.mex, after the front end CTest names in EDGESCAN_FRONT_END.
  front = getenv('EDGESCAN_FRONT_END');
  if ~any(strcmp(front, {'oct', 'mex'}))
    error('test:setup', 'EDGESCAN_FRONT_END must be oct or mex, not ''%s''', front);
  end
  name = ['edgeScanGpu.' front];
end
