# The stages of scripts/test.sh: each runs with its whole output in a log
# of its own, says every minute that it is still running, and prints its
# time and result as it ends; a failing stage shows the end of its log.
# Ctrl-C (or a TERM) ends the whole run with status 130 and a line saying
# so, whatever the stage in progress made of the signal (ctest, for one,
# exits as if it had finished). Sourced, with $logs the logs' folder.
#
#   source scripts/stages.sh
#   stage <name> <command...>    (as many as there are)
#   stages_summary               (the table; fails when a stage failed)

rows=()
any_failed=0
total_passed=0
total_failed=0
total_skipped=0

# stage <name> <command...>: runs the command with its output in the
# stage's log; records its result, tests and seconds.
stage() {
  local name=$1
  shift
  local log=$logs/${name// /-}.log
  local begin=$SECONDS
  echo "== $name (log: $log)"
  # A line a minute while the stage runs; it stops with this script.
  (while sleep 60 && kill -0 $$ 2>/dev/null; do
    echo "   $name: still running, $((SECONDS - begin)) s"
  done) &
  stage_ticker=$!
  current_stage=$name
  "$@" >"$log" 2>&1
  local status=$?
  kill "$stage_ticker" 2>/dev/null
  wait "$stage_ticker" 2>/dev/null
  stage_ticker=
  current_stage=
  local passed failed skipped
  read -r passed failed skipped < <(count_tests "$name" "$log" "$status")
  local result=passed
  if ((status != 0)); then
    result=FAILED
    any_failed=1
    ((failed > 0)) || failed=1
    echo "-- $name failed (exit $status); the end of $log:"
    tail -n 40 "$log"
  fi
  echo "   $name: $result in $((SECONDS - begin)) s"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  rows+=("$(printf '| %-22s | %-6s | %6d | %6d | %7d | %7d |' "$name" "$result" "$passed" \
    "$failed" "$skipped" $((SECONDS - begin)))")
}

# count_tests <stage> <log> <status>: "passed failed skipped" tests in the
# log: a CTest summary, a pytest JUnit file, or else the stage itself as
# one. CTest counts a skipped test among those that passed; here it is
# counted apart.
count_tests() {
  local junit=
  case $1 in
    "python tests") junit=build/python-tests.xml ;;
    "python package") junit=build/package-tests.xml ;;
  esac
  if [[ -n $junit && -f $junit ]]; then
    /usr/bin/python3 - "$junit" <<'PYTHON'
import sys
import xml.etree.ElementTree as tree

suite = tree.parse(sys.argv[1]).getroot()
suite = suite if suite.tag == "testsuite" else suite.find("testsuite")
failed = int(suite.get("errors", 0)) + int(suite.get("failures", 0))
skipped = int(suite.get("skipped", 0))
print(int(suite.get("tests", 0)) - failed - skipped, failed, skipped)
PYTHON
    return
  fi
  local summary skipped
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$2" | tail -n 1)
  if [[ -n $summary ]]; then
    skipped=$(grep -c -E '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$2")
    awk -v skipped="$skipped" '{ print $NF - $4 - skipped, $4, skipped }' <<<"$summary"
  elif (($3 == 0)); then
    echo "1 0 0"
  else
    echo "0 1 0"
  fi
}

# Runs once the stage in progress has returned: the signal reached it too.
on_interrupt() {
  [[ -z ${stage_ticker:-} ]] || kill "$stage_ticker" 2>/dev/null
  echo
  echo "interrupted${current_stage:+ during the stage '$current_stage'}: the stages after it did not run"
  exit 130
}
stage_ticker=
current_stage=
trap on_interrupt INT TERM

# The table of the stages and the line "N passed, M failed, K skipped";
# fails when any stage failed.
stages_summary() {
  echo
  echo "| stage                  | result | passed | failed | skipped | seconds |"
  echo "|------------------------|--------|--------|--------|---------|---------|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "$((SECONDS - started)) s in all"
  echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
  ((any_failed == 0))
}
