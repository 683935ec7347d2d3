function check_installed_package(prefix, globalList, version, reference, helpFile)
% CHECK_INSTALLED_PACKAGE Loads the package installed under `prefix`
% (package_prefix), checks that edgeScanGpu is its oct-file, that it
% computes the reference maps bit for bit and shows the help text of
% `helpFile`, then uninstalls it.
package_prefix(prefix, globalList);
pkg load edgescan
installed = pkg('list', 'edgescan');
assert(numel(installed) == 1 && strcmp(installed{1}.version, version) && installed{1}.loaded, ...
       'pkg does not list edgescan %s as loaded', version);

module = which('edgeScanGpu');
archDir = [fullfile(prefix, 'arch') filesep];
assert(strncmp(module, archDir, numel(archDir)) && numel(module) > 4 ...
       && strcmp(module(end-3:end), '.oct'), ...
       'edgeScanGpu resolves to %s, not to an oct-file under %s', module, archDir);

ref = load(reference);
for k = 1:numel(ref.images)
  E = edgeScanGpu(ref.images{k}, ref.thresholds(k));
  assert(isa(E, 'single') && isequal(E, ref.maps{k}), ...
         'map %d differs from the build tree module''s (%d of %d pixels)', k, ...
         nnz(E ~= ref.maps{k}), numel(E));
end

% `help` shows the text of the help file, as Octave reads it from the file.
[expected, format] = get_help_text(helpFile);
assert(numel(expected) > 100 && strcmp(format, 'plain text'), 'no help text in %s', helpFile);
assert(strcmp(get_help_text('edgeScanGpu'), expected), ...
       'the oct-file''s help text is not that of %s', helpFile);
assert(~isempty(strfind(evalc('help edgeScanGpu'), expected)), ...
       'help edgeScanGpu does not show the text of %s', helpFile);

pkg uninstall -local edgescan
assert(isempty(pkg('list')), 'packages are left after uninstalling edgescan');
end
