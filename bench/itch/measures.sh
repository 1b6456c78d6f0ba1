#!/usr/bin/env bash
# The book on a clock and the measures against the replay alone, from one
# run on a simulated day (bench/itch_day: 20,000,000 messages over 3,000
# stocks by default): limitbook.itch_fills with no orders (the replay
# alone), itch_snapshots of every stock at 1 s (1 level) and at 60 s (10
# levels), and itch_measures of 10 stocks, each timed in-process, with the
# ratio to the replay.
#
#   bash bench/itch/measures.sh [messages] [stocks]
set -euo pipefail
cd "$(dirname "$0")/../.."
messages=${1:-20000000}
stocks=${2:-3000}
build=build-bench
bash bench/build.sh --python
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "measures.sh: writing the day ($(date +%T))" >&2
"$build/bench/itch_day" "$stocks" "$messages" 1 "$work/day.itch" $((messages * 3 / 100)) >/dev/null
PYTHONPATH=$build/python /usr/bin/python3 - "$work/day.itch" <<'PYTHON'
import sys
import time

import numpy as np

import limitbook

day = sys.argv[1]
codes = list(limitbook.itch_stocks(day))


def timed(call):
    started = time.perf_counter()
    call()
    return time.perf_counter() - started


replay = timed(lambda: limitbook.itch_fills(day, codes[0], np.zeros((0, 5))))
print(f"ITCH day: {len(codes)} stocks; one run.")
print()
print("| what | seconds | ratio to the replay | target |")
print("|---|---|---|---|")
print(f"| the replay alone (itch_fills, no orders) | {replay:.2f} | 1.00 | |")
for label, call, target in (
        ("itch_snapshots, every stock, 1 s, 1 level",
         lambda: limitbook.itch_snapshots(day, every=1, levels=1), "1.3"),
        ("itch_snapshots, every stock, 60 s, 10 levels",
         lambda: limitbook.itch_snapshots(day, every=60, levels=10), ""),
        ("itch_measures, 10 stocks, 5 levels, clock at 1 s",
         lambda: limitbook.itch_measures(day, codes[:10], every=1), "1.5")):
    took = timed(call)
    print(f"| {label} | {took:.2f} | {took / replay:.2f} | {target} |")
PYTHON
