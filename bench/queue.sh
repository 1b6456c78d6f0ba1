#!/usr/bin/env bash
# Measures how often the replay's queue positions equal a simulated venue's
# (bench/queue-agreement.py), at 1, 5 and 10 levels.
#
#   bash bench/queue.sh [STEPS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash bench/build.sh --python
PYTHONPATH=build-bench/python /usr/bin/python3 bench/queue-agreement.py --steps "${1:-50000}"
