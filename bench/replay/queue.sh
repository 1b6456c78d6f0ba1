#!/usr/bin/env bash
# Measures how often the replay's queue positions equal a simulated venue's
# (bench/replay/queue-agreement.py), at 1, 5 and 10 levels.
#
#   bash bench/replay/queue.sh [STEPS]
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/build.sh --python
PYTHONPATH=build-bench/python /usr/bin/python3 bench/replay/queue-agreement.py --steps "${1:-50000}"
