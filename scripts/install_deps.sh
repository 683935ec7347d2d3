#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing the project
# needs. Safe to run again: packages already present are left alone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/script_helpers.sh"

packages=(
  cmake make g++ python3
  googletest libgtest-dev libbenchmark-dev
  octave liboctave-dev
  octave-parallel  # parcellfun, for the test of forked worker processes
  libhwy-dev
  clang-format
  python-matplotlib-data  # the demo's photograph (sample_data/grace_hopper.jpg)
)

install_missing_packages "${packages[@]}"

# Highway, built as a static library from Debian's source of the installed
# libhwy-dev, which the modules link in (quick when already built).
"$(dirname "${BASH_SOURCE[0]}")/build_highway.sh" >/dev/null
