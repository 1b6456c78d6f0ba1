#!/usr/bin/env bash
# Ctrl-C during a stage of scripts/test.sh ends the whole run, with status
# 130 and a line saying so, even when the stage takes the signal and exits
# as if it had finished (as ctest does); the stages after it do not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/run.sh" <<EOF
logs="$work/logs"
mkdir -p "\$logs"
started=\$SECONDS
source "$root/scripts/stages.sh"
stage first true
stage second bash -c 'trap "exit 0" INT; touch "$work/started"; sleep 30 & wait'
stage third touch "$work/third"
stages_summary
EOF

# With job control, the run is a process group of its own that does not
# ignore SIGINT, so that the signal goes to the whole group as a
# terminal's Ctrl-C does.
set -m
bash "$work/run.sh" >"$work/out" 2>&1 &
runner=$!
set +m
for _ in $(seq 300); do
  [[ -f $work/started ]] && break
  sleep 0.1
done
kill -INT -- "-$runner"
status=0
wait "$runner" || status=$?

fail() {
  echo "stages_test: $*"
  cat "$work/out"
  exit 1
}
((status == 130)) || fail "the run ended with status $status, not 130"
grep -q "interrupted during the stage 'second': the stages after it did not run" "$work/out" ||
  fail "no line says the run was interrupted"
[[ ! -e $work/third ]] || fail "a stage after the interrupted one ran"
echo "stages_test: Ctrl-C ended the run"
