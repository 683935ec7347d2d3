function mapped = module_mapped(name)
% True while a shared object whose path contains `name` is mapped into this
% process (Linux), i.e. until Octave has unloaded it.
  mapped = ~isempty(strfind(fileread('/proc/self/maps'), name));
end
