#!/usr/bin/env bash
# Builds the three libFuzzer targets and runs each for a third of the time
# given (default 60 s in all) on a seed corpus made from the test inputs:
# the command parser and exchange, the LOBSTER replay, and the ITCH reader
# and books. Fails on any crash,
# sanitizer report or broken invariant; a failing input is kept in
# build-fuzz/.
#
#   bash scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
third=$(((seconds + 2) / 3))

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
mkdir "$corpus/commands" "$corpus/replay" "$corpus/itch"

# run <target> <options...>: fuzzes for $third s; prints the final figures,
# or the whole log after a failure (the failing input is in build-fuzz/).
run() {
  local log
  log=build-fuzz/$(basename "$1").log
  if "$@" -max_total_time="$third" -max_len=4096 -artifact_prefix=build-fuzz/ \
    -print_final_stats=1 >"$log" 2>&1; then
    grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' "$log"
  else
    cat "$log"
    return 1
  fi
}

echo "== fuzzing the commands for $third s"
cp tests/e2e/*.in examples/*.txt fuzz/seeds/* "$corpus/commands"/
run ./build-fuzz/fuzz/limitbook_fuzz -dict=fuzz/commands.dict "$corpus/commands"

echo "== fuzzing the replay for $third s"
# Seeds: a message file alone, and pairs joined at a "#book" line.
pair() { cat "$1"; echo "#book"; cat "$2"; }
data=data/lobster/AAAA_2026-01-05_34200000_36000000
cp tests/lobster/excerpt.csv "$corpus/replay/excerpt"
pair tests/lobster/corrections-messages.csv tests/lobster/corrections-orderbook.csv \
  >"$corpus/replay/corrections"
pair <(head -n 40 "${data}_message_1.csv") <(head -n 40 "${data}_orderbook_1.csv") \
  >"$corpus/replay/bundled"
run ./build-fuzz/fuzz/limitbook_replay_fuzz -dict=fuzz/replay.dict "$corpus/replay"

echo "== fuzzing the ITCH reader and books for $third s"
# Seeds: the start of the bundled day, plain (a first byte that is even).
{ printf '\0'; head -c 4000 data/itch/01022026.SIMULATED_ITCH50; } >"$corpus/itch/day"
run ./build-fuzz/fuzz/limitbook_itch_fuzz "$corpus/itch"
