#!/usr/bin/env bash
# Builds the libFuzzer target and runs it for a bounded time (default 60 s)
# on a seed corpus made from the test inputs. Fails on any crash, sanitizer
# report or broken book invariant; a failing input is kept in build-fuzz/.
#
#   bash scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/e2e/*.in examples/*.txt fuzz/seeds/* "$corpus"/
./build-fuzz/fuzz/limitbook_fuzz -max_total_time="$seconds" -max_len=4096 \
  -dict=fuzz/commands.dict -artifact_prefix=build-fuzz/ -print_final_stats=1 "$corpus" 2>&1 | tail -n 15
