function n = threads_in_process()
% Number of threads of this Octave process (Linux).
  status = fileread('/proc/self/status');
  token = regexp(status, 'Threads:\s*(\d+)', 'tokens', 'once');
  n = str2double(token{1});
end
