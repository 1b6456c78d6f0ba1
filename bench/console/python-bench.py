#!/usr/bin/env python3
"""Times the limitbook Python module on a command file.

Two paths, each in CPU seconds of this process (time.process_time):
limitbook.run() on the file's lines, and Exchange.add_order/remove_order
for each command with callbacks that do nothing. The commands are parsed
in Python before the clock starts. Prints "<path> <cpu seconds>" lines.

    python3 bench/console/python-bench.py <commands>   (module on PYTHONPATH)
"""

import argparse
import sys
import time

try:
    import limitbook
except ImportError as error:
    sys.exit(f"python-bench: cannot import limitbook ({error}); "
             "put the build's python/ directory on PYTHONPATH")


def parse(lines):
    """The exchange calls of the lines the generator writes."""
    calls = []
    for line in lines:
        words = line.split(b" ")
        if words[0] == b"remove":
            calls.append((int(words[1]),))
        else:
            calls.append((words[1].decode(), words[0] != b"sell",
                          float(words[2]), int(words[3]), int(words[4])))
    return calls


def time_run(lines):
    start = time.process_time()
    printed = limitbook.run(lines)
    return time.process_time() - start, len(printed)


def time_calls(calls):
    exchange = limitbook.Exchange()

    def ignore(*_):
        return None

    exchange.on_order_added = ignore
    exchange.on_order_removed = ignore
    exchange.on_best_price = ignore
    add, remove = exchange.add_order, exchange.remove_order
    start = time.process_time()
    for call in calls:
        if len(call) == 1:
            remove(call[0])
        else:
            add(*call)
    return time.process_time() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("commands", help="a command file, one command per line")
    args = parser.parse_args()
    try:
        with open(args.commands, "rb") as source:
            lines = source.read().splitlines()
    except OSError as error:
        sys.exit(f"python-bench: cannot read {args.commands}: {error.strerror}")
    run_seconds, _ = time_run(lines)
    calls_seconds = time_calls(parse(lines))
    print(f"run {run_seconds:.4f}")
    print(f"calls {calls_seconds:.4f}")


if __name__ == "__main__":
    main()
