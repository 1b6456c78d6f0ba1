#!/usr/bin/env bash
# The ITCH benchmark: generates a simulated day (bench/itch_day: 20,000,000
# messages over 3,000 stocks by default, about 600,000 orders live at its
# peak) and prints, from one run, nanoseconds per message for
#   (a) reading and decoding every message's fields (the floor),
#   (b) a plain book: a hash map from reference to order, and per stock and
#       side a B-tree of price to volume and count (no queues),
#   (b') the plain book keeping each level's queue, written plainly,
#   (b'') (b') reading ahead as (c) does, fetching each message's hash
#       slot, order and queue neighbours before it applies the message,
#   (c) limitbook's whole-day replay, every stock's order-level book,
#   (d) (c) writing one stock's LOBSTER pair at 10 levels (--lobster),
#   (e) (c) from the gzip-compressed file,
#   (f) (c) with 100,000 hypothetical orders (--fills), each at an add's
#       stock, side and price a second after it, cancelled a minute later,
# each timed in-process from opening the file to its end, and the peak
# memory of (c)'s whole process per order live at the peak. Targets: (c)
# at most 1.0 times (b) and 8 times (a); (d) and (e) at most 1.1 times
# (c); (f) at most 1.2 times (c); at most 64 bytes per live order. Then it
# runs bench/itch/shapes.sh at the same size: the same day in five shapes,
# with the targets on each.
#
# --day runs a day of NASDAQ's size instead: 300,000,000 messages over
# 8,000 stocks, 2,000,000 orders live at the peak, of the real-like shape
# (bench/itch/shapes.sh: the busiest stocks carry most messages, deep
# books, fleeting orders). It needs about 10 GB of disk in the temporary
# directory (TMPDIR, else /tmp), refuses to start without it, and takes
# about a quarter of an hour; it prints (a), (b) and (c) with the peak
# memory of each. Target: (c) in at most 60 s.
#
#   bash bench/itch/itch.sh [messages] [stocks]
#   bash bench/itch/itch.sh --day
set -euo pipefail
cd "$(dirname "$0")/../.."
day=false
shape=()
if [[ ${1:-} == --day ]]; then
  day=true
  messages=300000000
  stocks=8000
  peak=2000000
  # shellcheck source=bench/itch/day-shapes.sh
  source bench/itch/day-shapes.sh
  read -ra shape <<<"${day_shapes[real-like]}"
else
  messages=${1:-20000000}
  stocks=${2:-3000}
  peak=$((messages * 3 / 100))
fi
build=build-bench

say() { echo "itch.sh: $* ($(date +%T))" >&2; }

if $day; then
  # A message takes 31 bytes on average; a tenth more for room.
  need_kb=$((messages * 34 / 1024))
  temp=${TMPDIR:-/tmp}
  free_kb=$(df -Pk "$temp" | awk 'NR == 2 { print $4 }')
  say "the day needs about $((need_kb / 1024 / 1024 + 1)) GB of disk in $temp"
  if ((free_kb < need_kb)); then
    echo "itch.sh: only $((free_kb / 1024 / 1024)) GB free in $temp, where the day needs" \
      "$((need_kb / 1024 / 1024 + 1)) GB: free some, or set TMPDIR to a larger disk" >&2
    exit 1
  fi
fi

bash bench/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

say "writing the day"
"$build/bench/itch_day" "$stocks" "$messages" 1 "$work/day.itch" "$peak" "${shape[@]}"

# run <mode> <file> [arguments...]: "messages ns peak-live peak-kB"
run() {
  say "timing $1"
  "$build/bench/itch_baselines" "$@" 2>/dev/null
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# bytes <peak kB>: of a whole process, per order live at the peak
bytes() { awk -v a="$1" -v n="$live" 'BEGIN { printf "%.0f", a * 1024 / n }'; }
mb() { awk -v a="$1" 'BEGIN { printf "%.0f", a / 1024 }'; }
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "MISSED") }'; }

read -r n floor _ floor_kb < <(run floor "$work/day.itch")
read -r _ plain _ plain_kb < <(run plain "$work/day.itch")
read -r _ replay live replay_kb < <(run limitbook "$work/day.itch")

if $day; then
  seconds() { awk -v ns="$1" -v n="$n" 'BEGIN { printf "%.1f", ns * n / 1e9 }'; }
  echo
  echo "ITCH day, real-like: $n messages, $stocks stocks, $live orders live at the peak; one run."
  echo
  echo "| what | ns per message | s | ratio to (a) | peak MB | bytes per live order |"
  echo "|---|---|---|---|---|---|"
  echo "| (a) read and decode (floor) | $floor | $(seconds "$floor") | 1.00 | $(mb "$floor_kb") | |"
  echo "| (b) plain book | $plain | $(seconds "$plain") | $(ratio "$plain" "$floor") | $(mb "$plain_kb") | $(bytes "$plain_kb") |"
  echo "| (c) limitbook, every stock's order-level book | $replay | $(seconds "$replay") | $(ratio "$replay" "$floor") | $(mb "$replay_kb") | $(bytes "$replay_kb") |"
  echo
  echo "| target | value | limit | result |"
  echo "|---|---|---|---|"
  echo "| (c) s | $(seconds "$replay") | 60 | $(verdict "$(seconds "$replay")" 60) |"
  exit 0
fi

say "compressing the day"
gzip -1 -c "$work/day.itch" >"$work/day.itch.gz"
# The .gz on disk now, so that no later run's sync (--lobster's) pays for it.
sync
read -r _ queues _ queues_kb < <(run queues "$work/day.itch")
read -r _ ahead _ ahead_kb < <(run queues-lookahead "$work/day.itch")
mkdir "$work/lobster"
read -r _ lobster _ _ < <(run lobster "$work/day.itch" AAAA "$work/lobster")
read -r _ zipped _ _ < <(run limitbook "$work/day.itch.gz")
"$build/bench/itch_baselines" orders "$work/day.itch" 100000 "$work/orders.csv"
read -r _ fills _ _ < <(run fills "$work/day.itch" "$work/orders.csv")
per_order=$(bytes "$replay_kb")

echo
echo "ITCH day: $n messages, $stocks stocks, $live orders live at the peak; one run."
echo
echo "| what | ns per message | ratio to (a) | bytes per live order |"
echo "|---|---|---|---|"
echo "| (a) read and decode (floor) | $floor | 1.00 | $(bytes "$floor_kb") |"
echo "| (b) plain book | $plain | $(ratio "$plain" "$floor") | $(bytes "$plain_kb") |"
echo "| (b') plain book with queues | $queues | $(ratio "$queues" "$floor") | $(bytes "$queues_kb") |"
echo "| (b'') (b') read ahead | $ahead | $(ratio "$ahead" "$floor") | $(bytes "$ahead_kb") |"
echo "| (c) limitbook, every stock's order-level book | $replay | $(ratio "$replay" "$floor") | $per_order |"
echo "| (d) (c) with --lobster for one stock, 10 levels | $lobster | $(ratio "$lobster" "$floor") | |"
echo "| (e) (c) from the .gz | $zipped | $(ratio "$zipped" "$floor") | |"
echo "| (f) (c) with 100,000 hypothetical orders (--fills) | $fills | $(ratio "$fills" "$floor") | |"
echo
echo "| target | value | limit | result |"
echo "|---|---|---|---|"
echo "| (c) / (b) | $(ratio "$replay" "$plain") | 1.0 | $(verdict "$(ratio "$replay" "$plain")" 1.0) |"
echo "| (c) / (a) | $(ratio "$replay" "$floor") | 8 | $(verdict "$(ratio "$replay" "$floor")" 8) |"
echo "| (d) / (c) | $(ratio "$lobster" "$replay") | 1.1 | $(verdict "$(ratio "$lobster" "$replay")" 1.1) |"
echo "| (e) / (c) | $(ratio "$zipped" "$replay") | 1.1 | $(verdict "$(ratio "$zipped" "$replay")" 1.1) |"
echo "| (f) / (c) | $(ratio "$fills" "$replay") | 1.2 | $(verdict "$(ratio "$fills" "$replay")" 1.2) |"
echo "| bytes per live order at the peak, whole process | $per_order | 64 | $(verdict "$per_order" 64) |"
echo
echo "(c) / (b') is $(ratio "$replay" "$queues"); (c) / (b'') is $(ratio "$replay" "$ahead");"
echo "(b'') / (b) is $(ratio "$ahead" "$plain")."
echo
rm -rf "$work"
bash bench/itch/shapes.sh "$messages" "$stocks"
