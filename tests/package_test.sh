#!/usr/bin/env bash
# The Python package as its users install it: builds the wheel from a clean
# copy of the repository (what git tracks, and new files it does not
# ignore; nothing built), installs it into a fresh virtual environment, and
# runs the Python tests against that installation from a folder outside the
# repository, so that nothing is imported from the source tree. Then the
# Dask example on a local cluster started from an environment without
# limitbook, whose workers get it from the wheel alone (--wheel).
#
#   package_test.sh <source dir> <build dir> [JUnit file]
#
# The build dir gives the programs the tests compare against (limitbook,
# limitbook-lobster).
set -euo pipefail
source=$(realpath "$1")
build=$(realpath "$2")
junit=${3:+$(realpath -m "$3")}
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run <log> <command...>: runs the command, showing its log only if it fails.
run() {
  local log=$work/$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "package_test.sh: failed: $*" >&2
    exit 1
  fi
}

echo "== the wheel, from a clean copy"
mkdir "$work/src"
git -C "$source" ls-files -z --cached --others --exclude-standard |
  (cd "$source" && xargs -0 tar --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$work/src"
run wheel.log "$python" -m build --wheel --no-isolation --outdir "$work/dist" "$work/src"
wheel=$(echo "$work"/dist/limitbook-*.whl)
echo "built $(basename "$wheel")"

echo "== installed into a fresh environment"
run env.log "$python" -m venv --system-site-packages "$work/env"
run install.log "$work/env/bin/pip" install --no-index "$wheel"
mkdir "$work/elsewhere"
cd "$work/elsewhere"
version=$(sed -n 's/^project(limitbook VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
shown=$("$work/env/bin/pip" show limitbook | sed -n 's/^Version: //p')
[[ $shown == "$version" ]] || { echo "pip show says $shown, CMakeLists.txt $version" >&2; exit 1; }
env -u PYTHONPATH "$work/env/bin/python" - "$work/env" "$version" <<'PYTHON'
import sys
import limitbook

prefix, version = sys.argv[1:]
assert limitbook.__file__.startswith(prefix), f"imported from {limitbook.__file__}"
assert limitbook.__version__ == version, limitbook.__version__
print(f"limitbook {limitbook.__version__} imports from {limitbook.__file__}")
PYTHON

"$work/env/bin/limitbook-view" --help >/dev/null ||
  { echo "package_test.sh: the environment has no working limitbook-view" >&2; exit 1; }

echo "== the Python tests, against the installation"
env -u PYTHONPATH \
  LIMITBOOK_PROGRAM="$build/limitbook" LIMITBOOK_LOBSTER="$build/tools/limitbook-lobster" \
  LIMITBOOK_E2E="$work/src/tests/e2e" LIMITBOOK_DATA="$work/src/data/lobster" \
  LIMITBOOK_TEST_LOBSTER="$work/src/tests/lobster" LIMITBOOK_EXAMPLES="$work/src/examples" \
  LIMITBOOK_INSTALLED="$work/env" \
  "$work/env/bin/python" -m pytest -q -p no:cacheprovider ${junit:+--junitxml="$junit"} \
  "$work/src/python/tests"

echo "== the Dask example, its workers given the wheel alone"
run bare.log "$python" -m venv --system-site-packages "$work/bare"
if env -u PYTHONPATH "$work/bare/bin/python" -c "import limitbook" 2>/dev/null; then
  echo "package_test.sh: the bare environment imports limitbook already" >&2
  exit 1
fi
pair=("$work/src/data/lobster/AAAA_2026-01-05_34200000_36000000_message_1.csv"
  "$work/src/data/lobster/AAAA_2026-01-05_34200000_36000000_orderbook_1.csv")
run dask.log env -u PYTHONPATH "$work/bare/bin/python" "$work/src/examples/dask/replay_pairs.py" \
  --workers 2 --wheel "$wheel" --pair "${pair[@]}" --output "$work/books"
env -u PYTHONPATH "$work/env/bin/python" - "$work/books" "${pair[@]}" <<'PYTHON'
import sys
import numpy as np
import limitbook

books, messages, orderbook = sys.argv[1:]
saved = np.load(f"{books}/AAAA_2026-01-05_34200000_36000000_1.npy")
assert np.array_equal(saved, limitbook.lobster_book(messages, orderbook))
print(f"the workers installed the wheel and replayed {len(saved)} messages")
PYTHON
echo "package test passed"
