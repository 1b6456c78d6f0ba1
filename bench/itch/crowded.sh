#!/usr/bin/env bash
# --fills with many hypothetical orders at one price: a day of 200,000
# adds and deletes of one stock at $10.00, and K buys resting from its
# first second, either at $10.00 under every message ("busy") or at $9.00
# with cancel times spread over the day ("quiet"). Prints each run's
# seconds and peak memory, with the day alone beside them: a message's cost
# should not grow with the orders resting at its price.
#
#   bash bench/itch/crowded.sh [K...]
set -euo pipefail
cd "$(dirname "$0")/../.."
counts=("$@")
((${#counts[@]} > 0)) || counts=(1000 50000 100000 200000)
build=build-bench
bash bench/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# seconds <command...>: "seconds peak-kB" of the whole process, the median
# of three runs
seconds() {
  local timed
  timed=$("$build/bench/run_timed" 3 /dev/null /dev/null "$@")
  echo "${timed% *}"
}

"$build/bench/itch_baselines" crowded "$work/day.itch" 1 busy "$work/none.csv"
echo "| orders resting | where | seconds | peak kB |"
echo "|---|---|---|---|"
read -r alone alone_kb < <(seconds "$build/tools/limitbook-itch" "$work/day.itch" --final-books 1)
echo "| 0 (the day alone) | - | $alone | $alone_kb |"
for where in busy quiet; do
  for count in "${counts[@]}"; do
    "$build/bench/itch_baselines" crowded "$work/day.itch" "$count" "$where" "$work/orders.csv"
    read -r took kb < <(seconds "$build/tools/limitbook-itch" "$work/day.itch" \
      --fills "$work/orders.csv" --out "$work/fills.csv")
    echo "| $count | $where | $took | $kb |"
  done
done
