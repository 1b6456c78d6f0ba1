#!/usr/bin/python3
"""Times limitbook.lobster_book for bench/replay/replay.sh.

Prints the median seconds of RUNS calls (the call alone, in one process,
NumPy imported before), the rows of the book, the growth of the process's
peak memory during the first call and the bytes of the array it returned.
"""

import argparse
import resource
import statistics
import sys
import time

import limitbook
import numpy  # noqa: F401  imported here, so that no call pays for it


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("runs", type=int)
    parser.add_argument("messages")
    parser.add_argument("orderbook", nargs="?")
    args = parser.parse_args(argv)
    if args.runs < 1:
        parser.error("runs must be at least 1")

    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    seconds = []
    for run in range(args.runs):
        started = time.perf_counter()
        book = limitbook.lobster_book(args.messages, args.orderbook)
        seconds.append(time.perf_counter() - started)
        if run == 0:
            growth = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
            rows, array_bytes = len(book), book.nbytes
        del book
    print(f"{statistics.median(seconds):.6f} {rows} {growth} {array_bytes}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
