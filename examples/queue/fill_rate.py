#!/usr/bin/python3
"""Fill rate of new orders against the volume queued ahead of them.

Replays a LOBSTER pair with limitbook.lobster_queue, takes for every new
order (message type 1) the shares queued ahead of it at its price when it
arrived, and counts it filled when a later execution (type 4) names it.
Prints the orders and the fill rate per band of volume ahead; with --plot
it also draws them.

    examples/queue/fill_rate.py MESSAGES.csv ORDERBOOK.csv [--plot IMAGE.png [--title T]]
"""

import argparse
import sys

import numpy as np

import limitbook

# Bands of shares ahead: (label, lowest, highest).
BANDS = [("0", 0, 0), ("1-99", 1, 99), ("100-299", 100, 299),
         ("300-999", 300, 999), ("1000+", 1000, np.iinfo(np.int64).max)]

NEW_ORDER, EXECUTION = 1, 4


def fill_rates(messages, orderbook):
    """Returns [(label, orders, filled), ...], one entry per band."""
    queue = limitbook.lobster_queue(messages, orderbook)
    rows = np.loadtxt(messages, delimiter=",", usecols=(1, 2), dtype=np.int64, ndmin=2)
    kind, order = rows[:, 0], rows[:, 1]
    new = kind == NEW_ORDER
    filled = np.isin(order[new], order[kind == EXECUTION])
    ahead = queue[new, 0]
    return [(label, int(np.count_nonzero(band)), int(np.count_nonzero(filled[band])))
            for label, low, high in BANDS
            for band in [(ahead >= low) & (ahead <= high)]]


def plot(rates, path, title):
    import matplotlib  # pylint: disable=import-outside-toplevel
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # pylint: disable=import-outside-toplevel

    labels = [label for label, _, _ in rates]
    shares = [100 * filled / orders if orders else 0 for _, orders, filled in rates]
    figure, axes = plt.subplots(figsize=(7, 3.6))
    bars = axes.bar(labels, shares, color="#4c72b0")
    for bar, (_, orders, _) in zip(bars, rates):
        axes.annotate(f"{orders} orders", (bar.get_x() + bar.get_width() / 2, bar.get_height()),
                      ha="center", va="bottom", fontsize=8)
    axes.set_xlabel("shares queued ahead on arrival")
    axes.set_ylabel("orders filled (%)")
    axes.set_title(title)
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("messages", help="LOBSTER message file")
    parser.add_argument("orderbook", help="LOBSTER orderbook file of the same messages")
    parser.add_argument("--plot", metavar="IMAGE", help="also draw the rates to IMAGE")
    parser.add_argument("--title", default="Fill rate against volume ahead",
                        help="the picture's title")
    args = parser.parse_args(argv)
    try:
        rates = fill_rates(args.messages, args.orderbook)
    except (OSError, ValueError) as error:
        print(f"fill_rate.py: {error}", file=sys.stderr)
        return 1
    print(f"{'volume ahead':<14}{'orders':>8}{'filled':>8}{'rate':>8}")
    for label, orders, filled in rates:
        rate = f"{100 * filled / orders:.1f}%" if orders else "-"
        print(f"{label:<14}{orders:>8}{filled:>8}{rate:>8}")
    if args.plot:
        plot(rates, args.plot, args.title)
    return 0


if __name__ == "__main__":
    sys.exit(main())
