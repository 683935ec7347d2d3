#!/usr/bin/env bash
# Builds the CPU backend and prints the throughput figures: the C++
# benchmark (stand-in path, fast path and the read-4-write-4 floor, on one
# core and on all cores), then, beside each other, the C++ entry (the fast
# path on all cores), the oct-file and the MEX module through Octave, and
# Octave's own I + 1, at 512^2, 2048^2 and 4096^2.
#
#   bench/run_benchmarks.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$root/build"}

"$root/scripts/install_deps.sh"
cmake -S "$root" -B "$build_dir" -DEDGESCAN_BACKEND=CPU >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" \
  --target edgescan_pipeline_bench edgescan_octave_mex edgescan_octave_oct >/dev/null

echo "== $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build_dir/bench/edgescan_pipeline_bench" --benchmark_color=false \
  --benchmark_out="$json" --benchmark_out_format=json

# Milliseconds per call of the fast path on the most threads, per side.
cpp_ms=$(python3 - "$json" <<'PY'
import json, re, sys
best = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    m = re.match(r"fast/(\d+)/threads:(\d+)", b["name"])
    if m and b.get("run_type", "iteration") == "iteration":
        side, threads = int(m.group(1)), int(m.group(2))
        if threads >= best.get(side, (0, 0))[0]:
            best[side] = (threads, b["real_time"])  # milliseconds: the benchmark's unit
print(" ".join(f"{side}:{ms:.3f}" for side, (_, ms) in sorted(best.items())))
PY
)

echo
echo "== milliseconds per call, all cores (ratio to the C++ entry)"
echo "  side  C++ entry   oct-file            MEX module          Octave I + 1"
calls=(512:200 2048:40 4096:20)
script="addpath('$root/bench');"
for entry in "${calls[@]}"; do
  side=${entry%%:*}
  n=${entry##*:}
  ms=NaN
  for pair in $cpp_ms; do [[ ${pair%%:*} == "$side" ]] && ms=${pair##*:}; done
  script+=" octave_module_bench($side, $n, '$build_dir/oct', '$build_dir/mex', $ms);"
done
octave-cli --no-gui --norc -q -H --eval "$script"
