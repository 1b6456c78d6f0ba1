#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ (Release, no tests), installing what
# is missing first, for the bench/*.sh scripts. With --python it installs
# what the Python module needs too, and fails unless the module was built.
#
#   bash bench/build.sh [--python]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench

if [[ ${1:-} == --python ]]; then
  bash scripts/setup.sh --all
else
  bash scripts/setup.sh
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLIMITBOOK_BUILD_BENCHMARKS=ON \
  -DLIMITBOOK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
if [[ ${1:-} == --python ]] && ! compgen -G "$build/python/limitbook/_limitbook*.so" >/dev/null; then
  echo "bench/build.sh: the Python module was not built (is pybind11 installed?)" >&2
  exit 1
fi
