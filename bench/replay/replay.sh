#!/usr/bin/env bash
# Times the LOBSTER replay against its floor, a plain program that reads
# both files and parses every field and does nothing else, and checks the
# replay's targets. Prints nanoseconds per message, medians of <runs>
# rounds, for the floor, limitbook-lobster writing commands, --verify and
# limitbook.lobster_book, each with the median of its ratios to the floor
# of the same input in the same round; the floor's own cost stands beside
# every ratio.
#
#   bash bench/replay/replay.sh [runs]      (default 5)
#
# Inputs: the bundled pair (data/lobster, level 1) and a generated day of
# 1,000,000 messages at 10 levels, each with its orderbook file and
# without; and the queue pattern of an order placed before the file with
# K orders queued behind it, then executed in K pieces (K = 5,000 and
# 40,000, the same number of messages in all). Programs are timed as whole
# processes (wall), so the bundled pair's 5,024 messages mostly time their
# start-up; lobster_book is timed as the call alone, inside Python.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
build=build-bench

bash bench/build.sh --python

tool=$build/tools/limitbook-lobster
floor=$build/bench/replay_floor
timed=$build/bench/run_timed
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bundled=data/lobster/AAAA_2026-01-05_34200000_36000000
cp "${bundled}_message_1.csv" "$work/bundled-messages.csv"
cp "${bundled}_orderbook_1.csv" "$work/bundled-orderbook.csv"
"$build/bench/lobster_pairs" day 1000000 10 "$work/day"
"$build/bench/lobster_pairs" queue 5000 8 "$work/queue-5000"
"$build/bench/lobster_pairs" queue 40000 1 "$work/queue-40000"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# once <command...>: the wall seconds of one run
once() { "$timed" 1 /dev/null /dev/null "$@" | cut -d' ' -f1; }
# book <messages> [orderbook]: "seconds rows growth-bytes array-bytes" of one lobster_book call
book() {
  PYTHONPATH=$build/python /usr/bin/python3 bench/replay/replay-python.py 1 "$@"
}
ns() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.0f", s / n * 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# measure <name> <floor args...> -- <tool args...> [-- verify]: runs the
# floor, the tool, --verify (with "-- verify") and lobster_book in turn,
# $runs rounds; sets the medians F C V B of their seconds, the medians RC RV
# RB of their per-round ratios to the floor, and GROWTH and BYTES.
measure() {
  local floor_args=() tool_args=() verify=0 round f c v b g y
  while [[ $1 != -- ]]; do floor_args+=("$1"); shift; done
  shift
  while (($#)) && [[ $1 != -- ]]; do tool_args+=("$1"); shift; done
  (($#)) && verify=1
  : >"$work/f"; : >"$work/c"; : >"$work/v"; : >"$work/b"; : >"$work/rc"; : >"$work/rv"; : >"$work/rb"
  for ((round = 0; round < runs; ++round)); do
    f=$(once "$floor" "${floor_args[@]}")
    c=$(once "$tool" "${tool_args[@]}")
    read -r b _ g y < <(book "${floor_args[@]}")
    echo "$f" >>"$work/f"; echo "$c" >>"$work/c"; echo "$b" >>"$work/b"
    ratio "$c" "$f" >>"$work/rc"; echo >>"$work/rc"
    ratio "$b" "$f" >>"$work/rb"; echo >>"$work/rb"
    if ((verify)); then
      v=$(once "$tool" "${tool_args[@]}" --verify)
      echo "$v" >>"$work/v"
      ratio "$v" "$f" >>"$work/rv"; echo >>"$work/rv"
    fi
  done
  F=$(median <"$work/f"); C=$(median <"$work/c"); B=$(median <"$work/b")
  RC=$(median <"$work/rc"); RB=$(median <"$work/rb")
  V=-; RV=-
  if ((verify)); then V=$(median <"$work/v"); RV=$(median <"$work/rv"); fi
  GROWTH=$g; BYTES=$y
}

failed=0
verdicts=()
# check <what> <value> <limit>
check() {
  local verdict=met
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v > l) }'; then
    verdict=MISSED
    failed=1
  fi
  verdicts+=("$(printf '| %-58s | %6s | %5s | %-6s |' "$1" "$2" "$3" "$verdict")")
}

echo "LOBSTER replay: ns per message, medians of $runs rounds (ratio to the floor)."
echo
echo "| input | messages | floor | commands | --verify | lobster_book |"
echo "|---|---|---|---|---|---|"
for input in bundled day; do
  m=$work/$input-messages.csv
  o=$work/$input-orderbook.csv
  n=$(wc -l <"$m")
  for with in book alone; do
    if [[ $with == book ]]; then
      measure "$m" "$o" -- "$m" --orderbook "$o" -- verify
      verify="$(ns "$V" "$n") (${RV}x)"
      check "$input, with the book file: --verify / floor" "$RV" 2
      [[ $input == day ]] && memory=$(ratio "$GROWTH" "$BYTES")
      label="with the book file"
    else
      measure "$m" -- "$m"
      verify="-"
      label="messages alone"
    fi
    check "$input, $label: lobster_book / floor" "$RB" 2
    printf '| %s, %s | %d | %s | %s (%sx) | %s | %s (%sx) |\n' "$input" "$label" "$n" \
      "$(ns "$F" "$n")" "$(ns "$C" "$n")" "$RC" "$verify" "$(ns "$B" "$n")" "$RB"
  done
done
check "day: lobster_book's peak memory / its array" "$memory" 1.2

echo
echo "Queue pattern with the book file: ns per message."
echo
echo "| K | messages | commands | lobster_book |"
echo "|---|---|---|---|"
for k in 5000 40000; do
  m=$work/queue-$k-messages.csv
  o=$work/queue-$k-orderbook.csv
  n=$(wc -l <"$m")
  measure "$m" "$o" -- "$m" --orderbook "$o"
  c[$k]=$C
  b[$k]=$B
  printf '| %d | %d | %s | %s |\n' "$k" "$n" "$(ns "$C" "$n")" "$(ns "$B" "$n")"
done
check "queue: commands, K = 40,000 / K = 5,000" "$(ratio "${c[40000]}" "${c[5000]}")" 1.5
check "queue: lobster_book, K = 40,000 / K = 5,000" "$(ratio "${b[40000]}" "${b[5000]}")" 1.5

echo
echo "| target | value | limit | result |"
echo "|---|---|---|---|"
printf '%s\n' "${verdicts[@]}"
echo
if ((failed)); then
  echo "some targets missed"
  exit 1
fi
echo "every target met"
