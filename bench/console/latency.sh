#!/usr/bin/env bash
# Times every AddOrder and RemoveOrder call on its own, in the exchange
# alone, for three workloads, and prints p50 to max in nanoseconds: each
# call's minimum over <runs> runs, each run in a fresh process whose code
# was warmed first. Each workload runs as it is and reserved: the exchange
# first reserves the workload's peak of resting orders and levels, as a
# latency-sensitive embedder would.
#
#   bash bench/console/latency.sh [runs]     (default 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
build=build-bench

bash bench/build.sh
gen=$PWD/$build/bench/workload
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$gen" realistic 1000000 1 >"$work/realistic"
"$gen" deep-queue 1000000 1 >"$work/one-price"
"$gen" deep-book 1000000 1 >"$work/distinct-prices"

echo "| workload (ns per call) | p50 | p99 | p99.9 | p99.99 | max | max/p50 |"
echo "|---|---|---|---|---|---|---|"
for workload in realistic one-price distinct-prices; do
  for mode in "" reserved; do
    read -r p50 p99 p999 p9999 max < <("$build/bench/latency" "$runs" "$work/$workload" $mode)
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$workload${mode:+, $mode}" "$p50" "$p99" \
      "$p999" "$p9999" "$max" "$((max / p50))"
  done
done
