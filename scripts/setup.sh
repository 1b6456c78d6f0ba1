#!/usr/bin/env bash
# Installs, from Debian's packages, whatever building and running limitbook
# needs; with --all also what its checks and benchmarks need (sanitizers,
# fuzzing, static analysis, valgrind) and the Python module with its tests
# and examples (NumPy, Dask's distributed scheduler), the browser view's
# server and a headless browser for its tests, and what building and
# installing it as a Python package takes (venv, scikit-build, build). Does
# nothing when everything is already present.
#
#   bash scripts/setup.sh [--all]
set -euo pipefail

missing=()
have_command() { command -v "$1" >/dev/null 2>&1; }
have_file() { compgen -G "$1" >/dev/null; }
# Isolated (-I), so that a folder of the same name in the current one (build/)
# is not taken for the module.
have_python_module() { /usr/bin/python3 -I -c "import $1" >/dev/null 2>&1; }
# need <package> <test...>: the package is installed unless the test passes
need() {
  local package=$1
  shift
  "$@" || missing+=("$package")
}

need cmake have_command cmake
need g++ have_command g++
need libboost-dev have_file /usr/include/boost/any.hpp
need libabsl-dev have_file /usr/include/absl/container/btree_map.h
need libisal-dev have_file /usr/include/isa-l/igzip_lib.h
need libgtest-dev have_file /usr/include/gtest/gtest.h
need libbenchmark-dev have_file /usr/include/benchmark/benchmark.h
if [[ ${1:-} == --all ]]; then
  need clang have_command clang++
  need libclang-rt-dev have_file '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
  need clang-tidy have_command run-clang-tidy
  need clang-format have_command clang-format
  need cppcheck have_command cppcheck
  need git have_command git
  need valgrind have_command valgrind
  need python3-matplotlib have_python_module matplotlib
  need pybind11-dev have_file /usr/lib/cmake/pybind11/pybind11Config.cmake
  need python3-dev have_file '/usr/include/python3*/Python.h'
  need python3-pytest have_python_module pytest
  need python3-numpy have_python_module numpy
  need python3-distributed have_python_module distributed
  # The browser view: its server, its test client, and a real browser for
  # its page's tests.
  need python3-starlette have_python_module starlette
  need python3-uvicorn have_python_module uvicorn
  need python3-httpx have_python_module httpx
  need python3-selenium have_python_module selenium
  need chromium have_command chromium
  need chromium-driver have_command chromedriver
  # The Python package: a virtual environment, and the wheel's build.
  need python3-venv have_python_module ensurepip
  need python3-skbuild have_python_module skbuild
  need python3-build have_python_module build
  need python3-pybind11 have_python_module pybind11
fi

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
