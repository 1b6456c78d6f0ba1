#!/usr/bin/env bash
# Static checks: formatting, clang-tidy and cppcheck, each clean or failing.
# Needs the compile commands of the release build (scripts/test.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t core < <(git ls-files 'src/*.cpp' 'tools/*.cpp')

echo "== clang-format"
clang-format --dry-run --Werror "${sources[@]}"

echo "== clang-tidy"
[[ -f build/compile_commands.json ]] || cmake --preset release >/dev/null
# The Python module, when this build has it.
if grep -q 'python/module.cpp' build/compile_commands.json; then
  mapfile -t -O "${#core[@]}" core < <(git ls-files 'python/*.cpp')
fi
# A run that did not complete (a crash, an interrupt, a missing tool) is
# no clean check: its status counts, beside the warnings it printed.
raw=$(mktemp)
log=$(mktemp)
trap 'rm -f "$raw" "$log"' EXIT
status=0
run-clang-tidy -quiet -p build -j "$(nproc)" "${core[@]}" >"$raw" 2>&1 || status=$?
# grep finds nothing left to show on a clean run.
grep -v -E '^(clang-tidy|[0-9]+ warnings? generated|Suppressed|Use -header-filter|$)' "$raw" |
  tee "$log" || true
if grep -q -E 'warning:|error:' "$log"; then
  echo "clang-tidy found problems"
  exit 1
fi
if ((status != 0)); then
  echo "clang-tidy did not complete (exit $status)"
  exit 1
fi

echo "== cppcheck"
cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ \
  --enable=warning,style,performance,portability --inline-suppr \
  --suppress=missingIncludeSystem -I src -I tools src tools
echo "static checks clean"
