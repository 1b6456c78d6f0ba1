#!/usr/bin/env bash
# Times the built limitbook as a whole process on generated workloads and
# on replayed real order flow, checks the performance and memory targets,
# and prints a table. Every ratio compares two programs timed in turn in
# this run: the median of the pairwise ratios over <runs> pairs.
#
#   bash bench/console/e2e.sh [runs]      (default 5 pairs)
#
# The LOBSTER rows replay data/lobster/AAAA_2026-01-05_34200000_36000000_message_10.csv
# unless LOBSTER_CSV=<file> names another message file.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
build=build-bench
lobster=${LOBSTER_CSV:-data/lobster/AAAA_2026-01-05_34200000_36000000_message_10.csv}
if [[ ! -f $lobster ]]; then
  echo "e2e.sh: no LOBSTER message file at $lobster (set LOBSTER_CSV)" >&2
  exit 1
fi

bash bench/build.sh

limitbook=$PWD/$build/limitbook
floor=$PWD/$build/bench/io_floor
timed=$PWD/$build/bench/run_timed
gen=$PWD/$build/bench/workload
latency=$PWD/$build/bench/latency
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$gen" realistic 1000000 1 >"$work/realistic"
"$gen" lobster "$lobster" 1000000 >"$work/lobster-scaled"
"$gen" spread 1000000 1 >"$work/spread"
"$gen" spread-doubles 1000000 1 >"$work/spread-doubles"
"$gen" deep-queue 100000 1 >"$work/queue-100000"
"$gen" deep-queue 10 10000 >"$work/queue-10"
"$gen" deep-book 100000 1 >"$work/book-100000"
"$gen" deep-book 10 10000 >"$work/book-10"
"$gen" resting 1000000 1 >"$work/resting"
"$gen" sparse-ids 1024 >"$work/sparse"
"$gen" fill-and-drain 1000000 >"$work/drain"
: >"$work/empty"

# measure <input> <command...>: "wall-seconds peak-kB cpu-seconds" of one run
measure() {
  local input=$1
  shift
  "$timed" 1 "$input" /dev/null "$@"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# pair <input A> <input B> <command A...> -- <command B...>
# Runs A and B in turn $runs times; prints the medians of A's and B's wall
# seconds, of the ratio of the walls, and of A's and B's CPU seconds.
pair() {
  local inA=$1 inB=$2
  shift 2
  local a=() b=()
  while [[ $1 != -- ]]; do a+=("$1"); shift; done
  shift
  b=("$@")
  local wa ca wb cb ignored
  : >"$work/ta"; : >"$work/tb"; : >"$work/ratio"; : >"$work/ca"; : >"$work/cb"
  for ((i = 0; i < runs; ++i)); do
    read -r wa ignored ca < <(measure "$inA" "${a[@]}")
    read -r wb ignored cb < <(measure "$inB" "${b[@]}")
    echo "$wa" >>"$work/ta"; echo "$ca" >>"$work/ca"
    echo "$wb" >>"$work/tb"; echo "$cb" >>"$work/cb"
    awk -v a="$wa" -v b="$wb" 'BEGIN { print a / b }' >>"$work/ratio"
    echo "pair $((i + 1)): $wa s / $wb s (cpu $ca s / $cb s)" >>"$work/pairs"
  done
  echo "$(median <"$work/ta") $(median <"$work/tb") $(median <"$work/ratio")" \
    "$(median <"$work/ca") $(median <"$work/cb")"
}

failed=0
row() { # name, A, B, A/B, limit
  local verdict=met
  if awk -v r="$4" -v l="$5" 'BEGIN { exit !(r > l) }'; then
    verdict=MISSED
    failed=1
  fi
  printf '| %-52s | %10s | %10s | %8.2f | %6s | %-6s |\n' "$1" "$2" "$3" "$4" "$5" "$verdict"
}

lines() { wc -l <"$1"; }

echo "| target | A | B | A/B | limit | result |"
echo "|---|---|---|---|---|---|"
read -r a b r _ _ < <(pair "$work/queue-100000" "$work/queue-10" "$limitbook" -- "$limitbook")
row "deep queue: 100,000 vs 10 orders at one level (s)" "$a" "$b" "$r" 1.2
read -r a b r _ _ < <(pair "$work/book-100000" "$work/book-10" "$limitbook" -- "$limitbook")
row "deep book: 100,000 vs 10 levels (s)" "$a" "$b" "$r" 1.3

declare -A limit=([realistic]=1.6 [lobster-scaled]=1.6 [spread]=2.5 [spread-doubles]=2.5)
declare -A cpu_note
for flow in realistic lobster-scaled spread spread-doubles; do
  "$limitbook" <"$work/$flow" >"$work/$flow.out"
  echo "$flow:" >>"$work/pairs"
  read -r a b r ca cb < <(pair "$work/$flow" "$work/$flow" "$limitbook" -- "$floor" "$work/$flow.out")
  row "$flow flow: limitbook vs I/O floor (s)" "$a" "$b" "$r" "${limit[$flow]}"
  n=$(lines "$work/$flow")
  cpu_note[$flow]=$(awk -v a="$ca" -v b="$cb" -v n="$n" \
    'BEGIN { printf "%.3f us, floor %.3f us, beyond the floor %.3f us", a / n * 1e6, b / n * 1e6, (a - b) / n * 1e6 }')
done

read -r _ empty_kb _ < <(measure "$work/empty" "$limitbook")
declare -A memory_limit=([resting]=80 [spread]=80 [spread-doubles]=70)
for workload in resting spread spread-doubles; do
  read -r _ kb _ < <(measure "$work/$workload" "$limitbook")
  per=$(awk -v e="$empty_kb" -v r="$kb" 'BEGIN { printf "%.1f", (r - e) * 1024 / 1000000 }')
  row "memory: bytes per resting order, $workload (1,000,000)" "${kb}kB" "${empty_kb}kB" "$per" \
    "${memory_limit[$workload]}"
done
read -r _ kb _ < <(measure "$work/sparse" "$limitbook")
per=$(awk -v e="$empty_kb" -v r="$kb" 'BEGIN { printf "%.1f", (r - e) * 1024 / 1024 }')
row "memory: bytes per live order, one per 4,096 ids (1,024)" "${kb}kB" "${empty_kb}kB" "$per" 1024
read -r heap_empty heap_after < <("$latency" heap "$work/drain")
row "heap in use after 1,000,000 added and removed (kB over empty)" "${heap_after}kB" \
  "${heap_empty}kB" "$((heap_after - heap_empty))" 1024

floor_us=$(awk -v s="$(measure "$work/realistic" "$floor" "$work/realistic.out" | cut -d' ' -f1)" \
  -v n="$(lines "$work/realistic.out")" 'BEGIN { printf "%.3f", s / n * 1e6 }')
echo
echo "I/O floor: $floor_us us per output line (realistic flow, wall)."
for flow in realistic spread; do
  echo "CPU (user + system) per command, $flow: ${cpu_note[$flow]}"
done
echo
echo "pairs (wall, and cpu, of A then B):"
cat "$work/pairs"
echo
if ((failed)); then
  echo "some targets missed"
  exit 1
fi
echo "every target met"
