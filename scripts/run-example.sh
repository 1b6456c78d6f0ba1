#!/usr/bin/env bash
# Installs what is missing, builds limitbook and runs it on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target limitbook >/dev/null
./build/limitbook < examples/session.txt
