#!/usr/bin/env bash
# Times the Python module beside the console program on the realistic flow:
# limitbook.run(), Exchange.add_order/remove_order with callbacks that do
# nothing, the console program (output to /dev/null) and the C++ calls
# alone. CPU seconds, medians over <runs> runs taken in turn.
#
#   bash bench/console/python.sh [runs] [commands]     (default 5 runs, 1,000,000)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
commands=${2:-1000000}
build=build-bench

bash bench/build.sh --python
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/workload" realistic "$commands" 1 >"$work/flow"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$work/console"; : >"$work/run"; : >"$work/calls"; : >"$work/cxx"
for ((i = 0; i < runs; ++i)); do
  "$build/bench/run_timed" 1 "$work/flow" /dev/null "$build/limitbook" | cut -d' ' -f3 >>"$work/console"
  PYTHONPATH=$build/python /usr/bin/python3 bench/console/python-bench.py "$work/flow" >"$work/py"
  awk '$1 == "run" { print $2 }' "$work/py" >>"$work/run"
  awk '$1 == "calls" { print $2 }' "$work/py" >>"$work/calls"
  "$build/bench/latency" total "$work/flow" >>"$work/cxx"
done

console=$(median <"$work/console")
run=$(median <"$work/run")
calls=$(median <"$work/calls")
cxx=$(median <"$work/cxx")
row() { # name, cpu seconds
  awk -v name="$1" -v s="$2" -v n="$commands" -v c="$console" \
    'BEGIN { printf "| %-52s | %8.3f | %10.0f | %6.3f | %5.2f |\n", name, s, n / s, s / n * 1e6, s / c }'
}
echo "Realistic flow, $commands commands; CPU seconds, medians of $runs runs."
echo
echo "| path | CPU s | commands/s | us/command | vs console |"
echo "|---|---|---|---|---|"
row "console program, output to /dev/null" "$console"
row "limitbook.run(lines)" "$run"
row "Exchange.add_order/remove_order, no-op callbacks" "$calls"
row "C++ Tradehall calls, no-op callbacks (no parsing)" "$cxx"
echo
awk -v p="$calls" -v c="$cxx" -v n="$commands" \
  'BEGIN { printf "The per-call API costs %.3f us per command over the C++ call.\n", (p - c) / n * 1e6 }'
awk -v r="$run" -v c="$console" 'BEGIN { exit !(r / c > 1.5) }' &&
  { echo "run() above 1.5x the console program's CPU time"; exit 1; }
echo "run() within 1.5x of the console program's CPU time"
