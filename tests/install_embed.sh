#!/usr/bin/env bash
# Installs limitbook from a build directory into a temporary prefix, then
# configures, builds and runs examples/embed and examples/backtest against
# that prefix alone, imports the installed Python module when the build has
# one, and checks that the backtest's Python twin prints what the C++
# strategy does.
#
#   install_embed.sh <build dir> <source dir> <sanitized: 0|1> [python]
set -euo pipefail
build=$1
source=$2
python=${4:-python3}
if [[ $3 == 1 ]]; then
  echo "skipped: a sanitizer build's library cannot link into a plain program"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
# The package must work from any prefix: no path of this build inside.
if grep -r -l -F -e "$build" -e "$source" "$work/prefix/lib" "$work/prefix/include"; then
  echo "the installed package names the build machine's paths" >&2
  exit 1
fi
mv "$work/prefix" "$work/moved"
cmake -S "$source/examples/embed" -B "$work/embed" -DCMAKE_PREFIX_PATH="$work/moved" >/dev/null
cmake --build "$work/embed" >/dev/null
"$work/embed/embed" >"$work/output"
diff -u "$source/examples/embed/expected.txt" "$work/output"
[[ -x $work/moved/bin/limitbook && -x $work/moved/bin/limitbook-lobster ]]
cmake -S "$source/examples/backtest" -B "$work/backtest" -DCMAKE_PREFIX_PATH="$work/moved" >/dev/null
cmake --build "$work/backtest" >/dev/null
day=$source/data/itch/01022026.SIMULATED_ITCH50
"$work/backtest/market_maker" "$day" NAAA 1000000 2000000 500000 >"$work/maker-cpp"
grep -q '^end,' "$work/maker-cpp"

# The Python module: where the install said it put it, importable there.
if compgen -G "$build/python/limitbook/_limitbook*.so" >/dev/null; then
  where=$(sed -n 's|.*Python module in <prefix>/||p' "$work/install.log")
  PYTHONPATH="$work/moved/$where" "$python" -c '
import limitbook, sys
assert limitbook.__file__.startswith(sys.argv[1]), limitbook.__file__
assert limitbook.run(["buy BHP 1 1 1"])[-1] == "[Added] exch id: 0; client id: 1"
' "$work/moved/$where"
  echo "the Python module imports from <prefix>/$where"
  PYTHONPATH="$work/moved/$where" "$python" "$source/examples/backtest/market_maker.py" "$day" NAAA \
    --latency 1000000 2000000 500000 >"$work/maker-python"
  diff -u "$work/maker-cpp" "$work/maker-python"
  echo "the market maker fills alike in C++ and in Python"
fi
echo "installed, embedded and ran"
