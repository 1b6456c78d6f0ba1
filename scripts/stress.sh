#!/usr/bin/env bash
# Runs the built limitbook (build/, from scripts/test.sh) on inputs far
# beyond everyday sizes and checks each exits 0 with the output it must
# give:
#   - a single 100 MB line;
#   - 50 MB of random bytes;
#   - 10,000,000 resting orders, then the removal of every one of them.
#
#   bash scripts/stress.sh [orders]
set -euo pipefail
cd "$(dirname "$0")/.."
orders=${1:-10000000}
limitbook=./build/limitbook
workload=./build/bench/workload
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect() { # name, expected, actual
  if [[ $2 != "$3" ]]; then
    printf '%s: expected\n%s\ngot\n%s\n' "$1" "$2" "$3" >&2
    exit 1
  fi
  echo "$1: ok"
}

# One 100 MB line: a complete sell whose sixth word is 100 MB long.
{ printf 'sell BHP 12.5 7 3 '; head -c 100000000 /dev/zero | tr '\0' x; } >"$work/long"
"$limitbook" <"$work/long" >"$work/long.out"
expect "100 MB line" "[Best Price Updated]: BHP; bid: 0; vol: 0; ask: 12.5; vol: 7
[Added] exch id: 0; client id: 3" "$(cat "$work/long.out")"

# 50 MB of random bytes: no line of them starts with a command word.
"$workload" bytes 50000000 7 >"$work/bytes"
"$limitbook" <"$work/bytes" >"$work/bytes.out"
expect "50 MB of random bytes" "0" "$(wc -c <"$work/bytes.out")"

# Every order rests, then each is removed exactly once, then once more.
"$workload" fill-and-drain "$orders" >"$work/fill"
"$limitbook" <"$work/fill" | awk '
  BEGIN { added = 0; removed = 0 }
  /^\[Added\] exch id: / { if ($4 != added ";") { print "add out of order: " $0; exit 1 } added++ ; next }
  /^\[Removed\] exch id: / { if ($4 != removed) { print "removal out of order: " $0; exit 1 } removed++; next }
  /^\[Best Price Updated\]: / { last = $0; next }
  { other[$0]++ }
  END {
    for (line in other) printf "%s x%d\n", line, other[line]
    printf "added %d, removed %d\n", added, removed
    print last
  }' >"$work/fill.summary"
expect "$orders orders resting, then removed" "[Remove failed] nonexistent order x1
added $orders, removed $orders
[Best Price Updated]: BHP; bid: 0; vol: 0; ask: 0; vol: 0" "$(cat "$work/fill.summary")"
echo "stress passed"
