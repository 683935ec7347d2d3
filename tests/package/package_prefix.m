function package_prefix(prefix, globalList)
% PACKAGE_PREFIX Points this session's pkg at a throwaway installation:
% packages under prefix/share and prefix/arch, the local list at
% prefix/octave_packages, and globalList as the global list, so that no
% package of the machine is seen and none of its lists is written.
if ~isfolder(prefix)
  mkdir(prefix);
end
pkg('prefix', fullfile(prefix, 'share'), fullfile(prefix, 'arch'));
pkg('local_list', fullfile(prefix, 'octave_packages'));
pkg('global_list', globalList);
end
