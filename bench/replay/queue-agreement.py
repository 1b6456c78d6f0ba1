#!/usr/bin/python3
"""How often limitbook.lobster_queue gives the venue's own volume ahead.

Runs the simulated venue of the Python tests (price-time queues, orders
from before the file, partial cancels and executions, messages beyond the
file's levels left out) for STEPS steps at each level count, replays its
LOBSTER pair with lobster_queue, and prints, for executions of orders the
file placed (type 4), for those whose level never left the file's levels,
and for every message about an order the file placed (types 2 to 4), the
share whose volume ahead equals the venue's.
"""

import argparse
import pathlib
import sys
import tempfile

import numpy as np

import limitbook

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python" / "tests"))
from venue import Venue  # noqa: E402  pylint: disable=wrong-import-position


def share(exact, chosen):
    count = int(chosen.sum())
    return f"{exact[chosen].mean():.4f} of {count}" if count else "-"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=50000,
                        help="venue steps per level count (default 50000)")
    parser.add_argument("--levels", type=int, nargs="+", default=[1, 5, 10])
    args = parser.parse_args(argv)
    if args.steps < 1 or min(args.levels) < 1:
        parser.error("steps and levels must be at least 1")

    print("levels  messages  executions           executions in view   "
          "all messages on known orders")
    with tempfile.TemporaryDirectory() as folder:
        messages = pathlib.Path(folder) / "messages.csv"
        orderbook = pathlib.Path(folder) / "orderbook.csv"
        for levels in args.levels:
            venue = Venue(levels, seed=levels)
            venue.run(args.steps)
            venue.write(messages, orderbook)
            queue = limitbook.lobster_queue(messages, orderbook)
            exact = queue[:, 0] == venue.truth_array()[:, 0]
            kind = np.array([t.kind for t in venue.truth])
            known = np.array([t.known for t in venue.truth])
            clean = np.array([t.clean for t in venue.truth])
            named = known & (kind >= 2) & (kind <= 4)
            executed = known & (kind == 4)
            print(f"{levels:6}  {len(kind):8}  {share(exact, executed):19}  "
                  f"{share(exact, executed & clean):19}  {share(exact, named)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
