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
# one), and exits 1 when anything failed. Ctrl-C ends the whole run, with
# status 130 and a line saying it was interrupted.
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

source scripts/stages.sh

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

stages_summary
