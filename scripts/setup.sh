#!/usr/bin/env bash
# Installs what building and testing limitbook needs, from Debian's packages.
# Does nothing when everything is already present.
set -euo pipefail

# command-or-file to probe, then the Debian package that provides it
needed=(
  "cmake:cmake"
  "g++:g++"
  "/usr/include/boost/any.hpp:libboost-dev"
  "/usr/include/gtest/gtest.h:libgtest-dev"
  "/usr/include/benchmark/benchmark.h:libbenchmark-dev"
)

missing=()
for entry in "${needed[@]}"; do
  probe=${entry%%:*}
  package=${entry##*:}
  if [[ $probe == /* ]]; then
    [[ -e $probe ]] || missing+=("$package")
  else
    command -v "$probe" >/dev/null 2>&1 || missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if ((EUID != 0)); then
  sudo="sudo"
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
