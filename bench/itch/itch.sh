#!/usr/bin/env bash
# The ITCH benchmark: generates a simulated day (bench/itch_day: 20,000,000
# messages over 3,000 stocks by default, more than 500,000 orders live at
# its peak) and prints, from one run, nanoseconds per message for
#   (a) reading and decoding every message's fields (the floor),
#   (b) a plain book: a hash map from reference to order, and per stock and
#       side a B-tree of price to volume and count (no queues),
#   (b') the plain book keeping each level's queue, written plainly,
#   (c) limitbook's whole-day replay, every stock's order-level book,
#   (d) (c) writing one stock's LOBSTER pair at 10 levels (--lobster),
#   (e) (c) from the gzip-compressed file,
#   (f) (c) with 100,000 hypothetical orders (--fills), each at an add's
#       stock, side and price a second after it, cancelled a minute later,
# each timed in-process from opening the file to its end, and the peak
# memory per live order of (c) above the floor's. Targets: (c) at most
# 1.2 times (b); (d) at most 1.1 times (c); (f) at most 1.2 times (c); at
# most 96 bytes per live order.
#
#   bash bench/itch/itch.sh [messages] [stocks]
set -euo pipefail
cd "$(dirname "$0")/../.."
messages=${1:-20000000}
stocks=${2:-3000}
build=build-bench
bash bench/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/itch_day" "$stocks" "$messages" 1 "$work/day.itch" $((messages * 3 / 100))
gzip -1 -c "$work/day.itch" >"$work/day.itch.gz"

# run <mode> <file>: "messages ns peak-live peak-kB"
run() { "$build/bench/itch_baselines" "$1" "$2" 2>/dev/null; }
read -r n floor _ floor_kb < <(run floor "$work/day.itch")
read -r _ plain _ _ < <(run plain "$work/day.itch")
read -r _ queues _ queues_kb < <(run queues "$work/day.itch")
read -r _ replay live replay_kb < <(run limitbook "$work/day.itch")
mkdir "$work/lobster"
read -r _ lobster _ _ < <("$build/bench/itch_baselines" lobster "$work/day.itch" AAAA "$work/lobster")
read -r _ zipped _ _ < <(run limitbook "$work/day.itch.gz")
"$build/bench/itch_baselines" orders "$work/day.itch" 100000 "$work/orders.csv"
read -r _ fills _ _ < <("$build/bench/itch_baselines" fills "$work/day.itch" "$work/orders.csv" 2>/dev/null)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
bytes() { awk -v a="$1" -v b="$floor_kb" -v n="$live" 'BEGIN { printf "%.0f", (a - b) * 1024 / n }'; }
per_order=$(bytes "$replay_kb")
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "MISSED") }'; }

echo
echo "ITCH day: $n messages, $stocks stocks, $live orders live at the peak; one run."
echo
echo "| what | ns per message | ratio |"
echo "|---|---|---|"
echo "| (a) read and decode (floor) | $floor | 1.00 |"
echo "| (b) plain book | $plain | $(ratio "$plain" "$floor") |"
echo "| (b') plain book with queues | $queues | $(ratio "$queues" "$floor") |"
echo "| (c) limitbook, every stock's order-level book | $replay | $(ratio "$replay" "$floor") |"
echo "| (d) (c) with --lobster for one stock, 10 levels | $lobster | $(ratio "$lobster" "$floor") |"
echo "| (e) (c) from the .gz | $zipped | $(ratio "$zipped" "$floor") |"
echo "| (f) (c) with 100,000 hypothetical orders (--fills) | $fills | $(ratio "$fills" "$floor") |"
echo
echo "| target | value | limit | result |"
echo "|---|---|---|---|"
echo "| (c) / (b) | $(ratio "$replay" "$plain") | 1.2 | $(verdict "$(ratio "$replay" "$plain")" 1.2) |"
echo "| (d) / (c) | $(ratio "$lobster" "$replay") | 1.1 | $(verdict "$(ratio "$lobster" "$replay")" 1.1) |"
echo "| (f) / (c) | $(ratio "$fills" "$replay") | 1.2 | $(verdict "$(ratio "$fills" "$replay")" 1.2) |"
echo "| bytes per live order at the peak | $per_order | 96 | $(verdict "$per_order" 96) |"
echo
echo "(b') holds $(bytes "$queues_kb") bytes per live order at the peak; (c) / (b') is $(ratio "$replay" "$queues")."
