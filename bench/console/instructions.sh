#!/usr/bin/env bash
# Counts the instructions limitbook executes per command with callgrind:
# the first 200,000 lines of four workloads, the share of the books
# (OrderBook and below) beside each, what the road around the books costs
# without them (bench/console/road.cpp: limitbook's own road; its structures used
# as the library offers them; the same work written plainly), and the I/O
# floor's count for the same lines.
# Instruction counts do not depend on the machine's speed: anyone can check
# these figures in a few minutes.
#
#   bash bench/console/instructions.sh [lines]     (default 200000)
set -euo pipefail
cd "$(dirname "$0")/../.."
lines=${1:-200000}
build=build-bench
lobster=${LOBSTER_CSV:-data/lobster/AAAA_2026-01-05_34200000_36000000_message_10.csv}

command -v valgrind >/dev/null || {
  echo "instructions.sh: needs valgrind (apt-get install valgrind)" >&2
  exit 1
}
bash bench/build.sh
limitbook=$PWD/$build/limitbook
floor=$PWD/$build/bench/io_floor
road=$PWD/$build/bench/road
gen=$PWD/$build/bench/workload
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# first <name> <workload arguments...>: the workload's first $lines lines
first() {
  local name=$1
  shift
  "$gen" "$@" >"$work/whole"
  head -n "$lines" "$work/whole" >"$work/$name"
}
first realistic realistic 1000000 1
first spread spread 1000000 1
first spread-doubles spread-doubles 1000000 1
first lobster-scaled lobster "$lobster" 1000000

# total <callgrind file>: the instructions of the whole run
total() { callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'; }

# books <callgrind file>: the instructions inside the books' filing and removing
books() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk '/OrderBook::(fileOrder|removeFiled)\(/ && !/Tradehall/ { gsub(",", "", $1); sum += $1 }
         END { print sum + 0 }'
}

# count <name> <command...>: the instructions per line of a run on $work/$flow
count() {
  local name=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/$flow.$name.cg" "$@" \
    <"$work/$flow" >"$work/$flow.$name.out" 2>/dev/null
}

echo "| workload ($lines lines) | limitbook, per command | of which the books" \
  "| road alone: limitbook's | its structures as offered | written plainly | I/O floor |"
echo "|---|---|---|---|---|---|---|"
for flow in realistic spread spread-doubles lobster-scaled; do
  count limitbook "$limitbook"
  count parts "$road" parts
  count structures "$road" structures
  count plain "$road" plain
  count floor "$floor" "$work/$flow.limitbook.out"
  n=$(wc -l <"$work/$flow")
  awk -v name="$flow" -v t="$(total "$work/$flow.limitbook.cg")" \
    -v b="$(books "$work/$flow.limitbook.cg")" -v r="$(total "$work/$flow.parts.cg")" \
    -v s="$(total "$work/$flow.structures.cg")" -v p="$(total "$work/$flow.plain.cg")" \
    -v f="$(total "$work/$flow.floor.cg")" -v n="$n" \
    'BEGIN { printf "| %s | %d | %d (%.0f%%) | %d | %d | %d | %d |\n", name, t / n, b / n,
             100 * b / t, r / n, s / n, p / n, f / n }'
done
