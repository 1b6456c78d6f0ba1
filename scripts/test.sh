#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test and check, one
# stage after another: the release build and its tests (benchmarks built,
# not run), the Python module's tests, the Python package built as a wheel
# from a clean copy with its tests run against the installed wheel, the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# formatting, clang-tidy and cppcheck, 60 seconds of fuzzing, and the
# stress inputs. Every stage runs, whatever the one before it did; each
# keeps its whole log in build/test-logs/, says every minute that it is
# still running, prints its time as it ends, and a failing stage shows the
# end of its log. Ends with a table of the stages and the line "N passed, M
# failed, K skipped" (tests; a stage without tests of its own counts as
# one), and exits 1 when anything failed.
#
#   bash scripts/test.sh
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=build/test-logs
started=$SECONDS

echo "scripts/test.sh: every build, test and check; about 15 minutes on 2 quiet cores, 45 or more on a busy machine."
bash scripts/setup.sh --all || exit 1
mkdir -p "$logs"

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
  local ticker=$!
  "$@" >"$log" 2>&1
  local status=$?
  kill "$ticker" 2>/dev/null
  wait "$ticker" 2>/dev/null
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

release_build() { cmake --preset release && cmake --build --preset release -j "$jobs"; }
sanitize_build() { cmake --preset sanitize && cmake --build --preset sanitize -j "$jobs"; }

rm -f build/python-tests.xml build/package-tests.xml
stage "release build" release_build
stage "release tests" ctest --preset release -j "$jobs" -E PythonModuleTest
stage "python tests" ctest --preset release -R PythonModuleTest
stage "python package" bash tests/package_test.sh . build build/package-tests.xml
stage "sanitizer build" sanitize_build
stage "sanitizer tests" ctest --preset sanitize -j "$jobs" -E PythonModuleTest
stage "static checks" bash scripts/lint.sh
stage "fuzzing" bash scripts/fuzz.sh 60
stage "stress" bash scripts/stress.sh

echo
echo "| stage                  | result | passed | failed | skipped | seconds |"
echo "|------------------------|--------|--------|--------|---------|---------|"
printf '%s\n' "${rows[@]}"
echo
echo "$((SECONDS - started)) s in all"
echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
((any_failed == 0))
