#!/usr/bin/env bash
# The backtest's speed on the ITCH benchmark's simulated day (bench/itch_day,
# 20,000,000 messages over 3,000 stocks by default), from one run: the
# replay alone (limitbook's books, in-process, best of three), a C++
# strategy that reads the top on every market delivery of the 10 busiest
# stocks (target: at most 1.2 times the replay), and the same loop in
# Python (target: at least 500,000 deliveries a second). Then the same on a
# concentrated day of the same size (itch_day --zipf 1.05: the busiest
# stocks carry most messages), where the deliveries, not the replay, take
# the time beyond the replay.
#
#   bash bench/itch/backtest.sh [messages] [stocks]
set -euo pipefail
cd "$(dirname "$0")/../.."
messages=${1:-20000000}
stocks=${2:-3000}
build=build-bench
bash bench/build.sh --python
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/itch/day-shapes.sh
source bench/itch/day-shapes.sh
for shape in uniform concentrated; do
read -ra options <<<"${day_shapes[$shape]}"
echo "backtest.sh: writing the $shape day ($(date +%T))" >&2
"$build/bench/itch_day" "$stocks" "$messages" 1 "$work/day.itch" $((messages * 3 / 100)) \
  "${options[@]}" >/dev/null
best() {  # best <mode...>: the fastest of three runs' lines
  for _ in 1 2 3; do "$build/bench/backtest_speed" "$@"; done | sort -k2 -n | head -n 1
}
echo "backtest.sh: timing ($(date +%T))" >&2
read -r n replay replay_ns _ < <(best replay "$work/day.itch")
read -r _ strategy strategy_ns deliveries < <(best strategy "$work/day.itch" 10)
PYTHONPATH=$build/python /usr/bin/python3 - "$work/day.itch" "$n" "$replay" "$replay_ns" \
  "$strategy" "$strategy_ns" "$deliveries" "$shape" <<'PYTHON'
import collections
import sys
import time

import numpy as np

import limitbook

day = sys.argv[1]
n, replay, replay_ns, strategy, strategy_ns, deliveries = (float(x) for x in sys.argv[2:8])
shape = sys.argv[8]
counts = limitbook.itch_stocks(day)
stocks = [code for code, _ in collections.Counter(counts).most_common(10)]


def best_of_three(call):
    times = []
    for _ in range(3):
        started = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - started)
    return min(times), result


def loop():
    bt = limitbook.Backtest(day, stocks)
    delivered = 0
    for d in bt:
        bt.top(d.stock)
        delivered += 1
    return delivered


python_replay, _ = best_of_three(lambda: limitbook.itch_fills(day, stocks[0], np.zeros((0, 5))))
python_loop, delivered = best_of_three(loop)
print(f"The {shape} ITCH day: {int(n):,} messages, {len(counts):,} stocks; the 10 busiest watched, "
      f"{int(deliveries):,} market deliveries. Best of three each.")
print()
print("| what | seconds | ns a message | ratio to the replay | deliveries a second | target |")
print("|---|---|---|---|---|---|")
print(f"| the replay alone (C++) | {replay:.2f} | {replay_ns:.1f} | 1.00 | | |")
print(f"| C++ strategy, the top on every delivery | {strategy:.2f} | {strategy_ns:.1f} | "
      f"{strategy / replay:.2f} | {deliveries / (strategy - replay):,.0f} | at most 1.2 |")
print(f"| the replay alone from Python (itch_fills, no orders) | {python_replay:.2f} | "
      f"{python_replay * 1e9 / n:.1f} | {python_replay / replay:.2f} | | |")
print(f"| Python loop, the top on every delivery | {python_loop:.2f} | "
      f"{python_loop * 1e9 / n:.1f} | {python_loop / replay:.2f} | "
      f"{delivered / (python_loop - python_replay):,.0f} | at least 500,000 a second |")
print()
print()
PYTHON
done
echo "Deliveries a second: the deliveries over the time beyond the replay alone" \
  "(C++: beyond the C++ replay; Python: beyond the replay from Python)."
