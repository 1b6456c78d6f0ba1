#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test and check:
# the release build's tests (benchmarks built, not run), the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, formatting,
# clang-tidy and cppcheck, 60 seconds of fuzzing, and the stress inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh --all

echo "== release build and tests"
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== sanitizer build and tests"
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

echo "== static checks"
bash scripts/lint.sh

echo "== fuzzing"
bash scripts/fuzz.sh 60

echo "== stress"
bash scripts/stress.sh
