#!/usr/bin/env bash
# Times the built limitbook as a whole process on generated workloads and
# on replayed real order flow, checks the performance targets, and prints
# a table. Every ratio compares two programs timed in turn in this run.
#
#   bash bench/e2e.sh [runs]      (default 5 runs of each program)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=build-bench
lobster=${LOBSTER_CSV:-../shared/data/lobster-amzn-2012-06-21-messages.csv}

bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLIMITBOOK_BUILD_BENCHMARKS=ON \
  -DLIMITBOOK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

limitbook=$PWD/$build/limitbook
floor=$PWD/$build/bench/io_floor
timed=$PWD/$build/bench/run_timed
gen=$PWD/$build/bench/workload
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$gen" realistic 1000000 1 >"$work/realistic"
"$gen" deep-queue 100000 1 >"$work/queue-100000"
"$gen" deep-queue 10 10000 >"$work/queue-10"
"$gen" deep-book 100000 1 >"$work/book-100000"
"$gen" deep-book 10 10000 >"$work/book-10"
"$gen" resting 1000000 1 >"$work/resting"
: >"$work/empty"
if [[ -f $lobster ]]; then
  "$gen" lobster "$lobster" >"$work/lobster"
  "$gen" lobster "$lobster" 1000000 >"$work/lobster-scaled"
fi

# seconds <input> <command...>: median wall seconds of one run each, $runs times
seconds() {
  local input=$1
  shift
  "$timed" 1 "$input" /dev/null "$@" | cut -d' ' -f1
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# pair <name> <input A> <input B> <command A...> -- <command B...>
# Runs A and B in turn $runs times; prints "medianA medianB medianRatio".
pair() {
  local inA=$1 inB=$2
  shift 2
  local a=() b=()
  while [[ $1 != -- ]]; do a+=("$1"); shift; done
  shift
  b=("$@")
  local ta tb
  : >"$work/ta"; : >"$work/tb"; : >"$work/ratio"
  for ((i = 0; i < runs; ++i)); do
    ta=$(seconds "$inA" "${a[@]}")
    tb=$(seconds "$inB" "${b[@]}")
    echo "$ta" >>"$work/ta"
    echo "$tb" >>"$work/tb"
    awk -v a="$ta" -v b="$tb" 'BEGIN { print a / b }' >>"$work/ratio"
  done
  echo "$(median <"$work/ta") $(median <"$work/tb") $(median <"$work/ratio")"
}

failed=0
row() { # name, A s, B s, ratio, limit
  local verdict=met
  if awk -v r="$4" -v l="$5" 'BEGIN { exit !(r > l) }'; then
    verdict=MISSED
    failed=1
  fi
  printf '| %-44s | %9s | %9s | %6.2f | %5s | %-6s |\n' "$1" "$2" "$3" "$4" "$5" "$verdict"
}

echo "| target | A (s) | B (s) | A/B | limit | result |"
echo "|---|---|---|---|---|---|"
read -r a b r < <(pair "$work/queue-100000" "$work/queue-10" "$limitbook" -- "$limitbook")
row "deep queue: 100,000 vs 10 orders at one level" "$a" "$b" "$r" 1.5
read -r a b r < <(pair "$work/book-100000" "$work/book-10" "$limitbook" -- "$limitbook")
row "deep book: 100,000 vs 10 levels" "$a" "$b" "$r" 2.0

for flow in realistic lobster-scaled; do
  [[ -f $work/$flow ]] || continue
  "$limitbook" <"$work/$flow" >"$work/$flow.out"
  read -r a b r < <(pair "$work/$flow" "$work/$flow" "$limitbook" -- "$floor" "$work/$flow.out")
  row "$flow flow: limitbook vs I/O floor" "$a" "$b" "$r" 1.3
done

empty_kb=$("$timed" 1 "$work/empty" /dev/null "$limitbook" | cut -d' ' -f2)
resting_kb=$("$timed" 1 "$work/resting" /dev/null "$limitbook" | cut -d' ' -f2)
per_order=$(awk -v e="$empty_kb" -v r="$resting_kb" 'BEGIN { printf "%.1f", (r - e) * 1024 / 1000000 }')
row "memory: bytes per resting order (1,000,000)" "${resting_kb}kB" "${empty_kb}kB" "$per_order" 100

if [[ -f $work/lobster ]]; then
  echo
  echo "real flow, one pass ($(wc -l <"$work/lobster") commands): $(seconds "$work/lobster" "$limitbook") s"
fi
echo
if ((failed)); then
  echo "some targets missed"
  exit 1
fi
echo "every target met"
