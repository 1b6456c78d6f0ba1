#!/usr/bin/env bash
# How fast the browser view answers, in a real (headless) browser, on
# simulated days (bench/itch_day, 20,000,000 messages over 3,000 stocks by
# default): the uniform day of the ITCH benchmark and a real-like one (the
# busiest stocks carry most messages, deep books, fleeting orders). For
# each: the replay alone (the floor: one pass, in-process), the server's
# start (reading the stocks and the busiest ones' histories), the busiest
# stock's first window after the page opens, and slider moves (the ladder
# and the heatmap drawn again), median and slowest, from one run.
#
#   bash bench/view/view.sh [messages] [stocks]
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
echo "| day | replay alone (s) | server start (s) | first window (s) | slider move, median (ms) | slowest (ms) | busiest stock's book messages |"
echo "|---|---|---|---|---|---|---|"
for shape in uniform real-like; do
  echo "view.sh: writing the $shape day ($(date +%T))" >&2
  # shellcheck disable=SC2086
  "$build/bench/itch_day" "$stocks" "$messages" 1 "$work/day.itch" $((messages * 3 / 100)) \
    ${day_shapes[$shape]} >/dev/null
  echo "view.sh: timing the view on it ($(date +%T))" >&2
  PYTHONPATH=$build/python /usr/bin/python3 bench/view/view-timing.py "$work/day.itch" "$shape"
done
