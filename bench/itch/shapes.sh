#!/usr/bin/env bash
# The ITCH replay on days of five shapes, in one run: each a simulated day
# (bench/itch_day, 20,000,000 messages over 3,000 stocks by default, 3% of
# the messages live at the peak) of the shape its name says:
#   uniform       every stock alike, orders near the touch, removals of any
#                 live order (the ITCH benchmark's day)
#   concentrated  --zipf 1.05: the busiest 1% of stocks carry about half
#                 the messages
#   deep          --depth 250: adds spread over 250 ticks from the middle
#   fleeting      --fleeting 0.9: most removals take an order placed lately
#   real-like     all three at once
# For each it prints the shape as measured from the file (the busiest 1%
# of stocks' share of the book messages, the mean levels on the side an
# add lands on, the age in messages of an order a D deletes: p10, p50,
# p90), then nanoseconds per message for (a) the floor, (b) the plain
# level-total book, (b') the plain book with queues and (c) limitbook's
# whole-day replay, each in-process; (c)'s bytes per order live at the
# peak (the whole process), and its longest message and 99.99th
# percentile, each message timed alone in three replays and taken at its
# least (a message the system scheduled out once is not slow three times).
# Targets on every shape: (c) at most 1.0 (b) and 1.0 (b'), at most 64
# bytes per live order, no message above 1 ms; on real-like, (c) at most
# 8 (a) is the aim. bench/itch/itch.sh runs it after its own table.
#
#   bash bench/itch/shapes.sh [messages] [stocks]
set -euo pipefail
cd "$(dirname "$0")/../.."
messages=${1:-20000000}
stocks=${2:-3000}
peak=$((messages * 3 / 100))
build=build-bench
bash bench/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

say() { echo "shapes.sh: $* ($(date +%T))" >&2; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
run() { "$build/bench/itch_baselines" "$@" 2>/dev/null; }

# shellcheck source=bench/itch/day-shapes.sh
source bench/itch/day-shapes.sh
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "MISSED") }'; }
rows=()
targets=()
for shape in uniform concentrated deep fleeting real-like; do
  say "writing the $shape day"
  # shellcheck disable=SC2086
  "$build/bench/itch_day" "$stocks" "$messages" 1 "$work/day.itch" "$peak" ${day_shapes[$shape]} \
    2>/dev/null
  say "timing the $shape day"
  read -r top levels p10 p50 p90 < <(run shape "$work/day.itch")
  read -r _ floor _ _ < <(run floor "$work/day.itch")
  read -r _ plain _ _ < <(run plain "$work/day.itch")
  read -r _ queues _ _ < <(run queues "$work/day.itch")
  read -r _ replay live replay_kb < <(run limitbook "$work/day.itch")
  read -r longest tail < <(run pauses "$work/day.itch")
  bytes=$(awk -v a="$replay_kb" -v n="$live" 'BEGIN { printf "%.0f", a * 1024 / n }')
  rows+=("| $shape | $top | $levels | $p10 / $p50 / $p90 | $floor | $plain | $queues | $replay |\
 $(ratio "$replay" "$plain") | $(ratio "$replay" "$queues") | $(ratio "$replay" "$floor") |\
 $bytes | $longest | $tail |")
  targets+=("| $shape | $(verdict "$(ratio "$replay" "$plain")" 1.0) |\
 $(verdict "$(ratio "$replay" "$queues")" 1.0) | $(verdict "$bytes" 64) |\
 $(verdict "$longest" 1000) | $(verdict "$(ratio "$replay" "$floor")" 8) |")
  rm -f "$work/day.itch"
done
echo "ITCH days of five shapes: $messages messages, $stocks stocks, $peak orders live at the peak; one run."
echo
echo "| shape | busiest 1%'s share | levels where adds land | delete age p10 / p50 / p90 |\
 (a) floor ns | (b) plain ns | (b') queues ns | (c) limitbook ns | (c)/(b) | (c)/(b') |\
 (c)/(a) | bytes per live order | longest message us | p99.99 us |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| shape | (c)/(b) <= 1.0 | (c)/(b') <= 1.0 | <= 64 bytes per live order | longest <= 1 ms |\
 (c)/(a) <= 8 (the aim on real-like) |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${targets[@]}"
