#!/usr/bin/env bash
# Installs limitbook from a build directory into a temporary prefix, then
# configures, builds and runs examples/embed against that prefix alone.
#
#   install_embed.sh <build dir> <source dir> <sanitized: 0|1>
set -euo pipefail
build=$1
source=$2
if [[ $3 == 1 ]]; then
  echo "skipped: a sanitizer build's library cannot link into a plain program"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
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
echo "installed, embedded and ran"
