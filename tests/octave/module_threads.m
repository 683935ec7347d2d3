function n = module_threads()
% Number of threads of this process that edgeScanGpu's modules own: their
% worker threads, named "edgescan-..." (Linux). Other threads (Octave's, or
% those a GPU driver starts and keeps) are not counted.
  n = 0;
  tasks = dir('/proc/self/task');
  for k = 1:numel(tasks)
    if tasks(k).name(1) == '.'
      continue;
    end
    comm = fullfile('/proc/self/task', tasks(k).name, 'comm');
    try
      name = strtrim(fileread(comm));
    catch
      continue;  % the thread ended while the folder was read
    end
    n += strncmp(name, 'edgescan', 8);
  end
end
