#!/usr/bin/python3
"""Replay many LOBSTER file pairs in parallel with Dask's distributed scheduler.

Every pair (a message file and the orderbook file that comes with it) is
independent: each becomes one task that calls limitbook.lobster_book on
whichever worker is free. The same code runs on a LocalCluster on one
machine and on a cluster of many machines (--scheduler ADDRESS, with
limitbook installed on every worker and the files where the workers can
read them).

    examples/dask/replay_pairs.py --pair MESSAGES.csv ORDERBOOK.csv ...
        [--workers N | --scheduler ADDRESS] [--output DIRECTORY]

For each pair it prints the number of messages and the mean quoted spread
in cents; with --output it also saves each book as DIRECTORY/<name>.npy.
"""

import argparse
import os
import sys

import numpy as np
from distributed import Client, LocalCluster


def replay_pair(messages, orderbook):
    """Return limitbook's book after every message of one pair (a task)."""
    import limitbook  # imported on the worker that runs the task

    return limitbook.lobster_book(messages, orderbook)


def replay_all(client, pairs):
    """Replay every (messages, orderbook) pair on the client's cluster.

    Returns the books in the order of `pairs`. A failing pair raises its
    exception here, as the single-process call would.
    """
    futures = client.map(
        replay_pair,
        [messages for messages, _ in pairs],
        [orderbook for _, orderbook in pairs],
        pure=False,
    )
    return client.gather(futures)


def mean_spread_cents(book):
    """The mean best ask minus best bid, in cents, over rows with both sides."""
    ask, bid = book[:, 0], book[:, 2]
    both = (ask != 9999999999) & (bid != -9999999999)
    if not both.any():
        return float("nan")
    return float(np.mean(ask[both] - bid[both])) / 100


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Replay LOBSTER file pairs through limitbook in parallel with Dask."
    )
    parser.add_argument(
        "--pair", nargs=2, action="append", required=True,
        metavar=("MESSAGES", "ORDERBOOK"), help="a message file and its orderbook file",
    )
    where = parser.add_mutually_exclusive_group()
    where.add_argument(
        "--workers", type=int, default=2, help="workers of a local cluster (default 2)"
    )
    where.add_argument("--scheduler", help="the address of a running Dask scheduler")
    parser.add_argument("--output", help="a directory to save each book in, as .npy")
    args = parser.parse_args(argv)
    pairs = [tuple(pair) for pair in args.pair]

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(
            n_workers=args.workers, threads_per_worker=1, dashboard_address=None
        )
        client = Client(cluster)
    try:
        books = replay_all(client, pairs)
    except (OSError, ValueError) as error:
        print(f"replay_pairs.py: {error}", file=sys.stderr)
        return 1
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    for (messages, _), book in zip(pairs, books):
        name = os.path.splitext(os.path.basename(messages))[0]
        print(f"{name}: {len(book)} messages, mean spread "
              f"{mean_spread_cents(book):.2f} cents")
        if args.output:
            os.makedirs(args.output, exist_ok=True)
            np.save(os.path.join(args.output, name + ".npy"), book)
    return 0


if __name__ == "__main__":
    sys.exit(main())
