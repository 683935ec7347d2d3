#!/usr/bin/env bash
# Builds the CPU backend and prints the throughput figures: the C++
# benchmark (stand-in path, fast path and the read-4-write-4 floor, on one
# core and on all cores) and the same edge map through the Octave module.
#
#   bench/run_benchmarks.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$root/build"}

"$root/scripts/install_deps.sh"
cmake -S "$root" -B "$build_dir" -DEDGESCAN_BACKEND=CPU >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" \
  --target edgescan_pipeline_bench edgescan_octave_mex >/dev/null

echo "== $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
"$build_dir/bench/edgescan_pipeline_bench" --benchmark_color=false
echo
echo "== through the Octave module (all cores)"
octave-cli --no-gui --norc -q -H --eval \
  "addpath('$build_dir/mex'); addpath('$root/bench');
   octave_module_bench(512, 200); octave_module_bench(2048, 40); octave_module_bench(4096, 20);"
