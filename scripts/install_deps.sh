#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing the project
# needs. Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  cmake make g++ python3
  googletest libgtest-dev libbenchmark-dev
  octave liboctave-dev
  octave-parallel  # parcellfun, for the test of forked worker processes
  libhwy-dev
  clang-format
  python-matplotlib-data  # the demo's photograph (sample_data/grace_hopper.jpg)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# Highway, built as a static library from Debian's source of the installed
# libhwy-dev, which the modules link in (quick when already built).
"$(dirname "${BASH_SOURCE[0]}")/build_highway.sh" >/dev/null
