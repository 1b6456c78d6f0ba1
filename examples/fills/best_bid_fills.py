#!/usr/bin/python3
"""How often an order joining the best bid fills, against its place in the queue.

Places, for every stock of an ITCH day (or those given), a hypothetical buy
of --shares at the best bid at the start of every minute the stock has one,
replays the day with limitbook.itch_fills, and counts for each band of
shares queued ahead on arrival the orders filled in full within each of
the --within times. Prints a table; with --plot it also draws it.

    examples/fills/best_bid_fills.py DAY [--stock CODE ...] [--shares N]
        [--within SECONDS ...] [--plot IMAGE.png [--title T]]
"""

import argparse
import sys

import numpy as np

import limitbook

# Bands of shares ahead on arrival: (label, lowest, highest).
BANDS = [("0-99", 0, 99), ("100-299", 100, 299), ("300-999", 300, 999),
         ("1000-2999", 1000, 2999), ("3000+", 3000, np.inf)]
OPEN, CLOSE = 34200, 57600
TAKE, QUEUE, THROUGH, CROSS = 1, 2, 3, 4


def best_bid_orders(day, stock, shares):
    """(orders, ahead): a buy at the best bid each minute it has one, and the
    shares resting there as it arrives."""
    messages, book = limitbook.itch_lobster(day, stock, levels=1, start="00:00:00",
                                            end="24:00:00")
    minutes = np.arange(OPEN + 60, CLOSE, 60, dtype=np.float64)
    # The book as it stands at each minute: the row of the last message at
    # or before it.
    rows = np.searchsorted(messages[:, 0], minutes, side="right") - 1
    has_bid = (rows >= 0) & (book[np.maximum(rows, 0), 2] > 0)
    minutes, rows = minutes[has_bid], rows[has_bid]
    orders = np.column_stack([minutes, np.ones(len(minutes)), book[rows, 2].astype(np.float64),
                              np.full(len(minutes), float(shares)),
                              np.full(len(minutes), np.nan)])
    return orders, book[rows, 3]


def filled_within(orders, fills, within):
    """For each order, whether it filled in full within each time of `within`:
    a bool array (orders, len(within))."""
    done = np.zeros((len(orders), len(within)), dtype=bool)
    filling = np.isin(fills[:, 2], (TAKE, QUEUE, THROUGH, CROSS))
    for column, seconds in enumerate(within):
        early = filling & (fills[:, 1] <= orders[fills[:, 0].astype(int), 0] + seconds)
        shares = np.bincount(fills[early, 0].astype(int), weights=fills[early, 3],
                             minlength=len(orders))
        done[:, column] = shares >= orders[:, 3]
    return done


def fill_table(day, stocks, shares, within):
    """Returns [(label, orders, [filled within each time]), ...] per band."""
    ahead_all, done_all = [], []
    for stock in stocks:
        orders, ahead = best_bid_orders(day, stock, shares)
        fills = limitbook.itch_fills(day, stock, orders)
        ahead_all.append(ahead)
        done_all.append(filled_within(orders, fills, within))
    ahead = np.concatenate(ahead_all)
    done = np.concatenate(done_all)
    table = []
    for label, low, high in BANDS:
        band = (ahead >= low) & (ahead <= high)
        table.append((label, int(np.count_nonzero(band)),
                      [int(np.count_nonzero(done[band, column])) for column in range(len(within))]))
    return table


def plot(table, within, path, title):
    import matplotlib  # pylint: disable=import-outside-toplevel
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # pylint: disable=import-outside-toplevel

    labels = [label for label, _, _ in table]
    figure, axes = plt.subplots(figsize=(7, 3.8))
    for column, seconds in enumerate(within):
        share = [100 * filled[column] / orders if orders else np.nan
                 for _, orders, filled in table]
        axes.plot(labels, share, marker="o", label=f"within {seconds:g} s")
    for position, (_, orders, _) in enumerate(table):
        axes.annotate(f"{orders}", (position, 0), textcoords="offset points", xytext=(0, 4),
                      ha="center", fontsize=8, color="gray")
    axes.set_ylim(0, 100)
    axes.set_xlabel("shares queued ahead on arrival (gray: orders)")
    axes.set_ylabel("orders filled in full (%)")
    axes.set_title(title)
    axes.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("day", help="an ITCH 5.0 day, plain or gzip")
    parser.add_argument("--stock", nargs="+", metavar="CODE",
                        help="the stocks (default: every stock of the day)")
    parser.add_argument("--shares", type=int, default=100,
                        help="each order's shares (default 100)")
    parser.add_argument("--within", type=float, nargs="+", default=[60, 600, 3600],
                        metavar="SECONDS", help="the times to count fills in (default 60 600 3600)")
    parser.add_argument("--plot", metavar="IMAGE.png", help="draws the table")
    parser.add_argument("--title", default="Orders joining the best bid: filled in full",
                        help="the picture's title")
    args = parser.parse_args(argv)
    if args.shares < 1:
        parser.error("--shares must be at least 1")
    if any(seconds <= 0 for seconds in args.within):
        parser.error("--within takes times above 0")
    try:
        stocks = args.stock or list(limitbook.itch_stocks(args.day))
        table = fill_table(args.day, stocks, args.shares, args.within)
    except (OSError, ValueError) as error:
        print(f"best_bid_fills.py: {error}", file=sys.stderr)
        return 1
    header = "".join(f" | within {seconds:g} s" for seconds in args.within)
    print(f"| shares ahead | orders{header} |")
    print("|---|---" + "|---" * len(args.within) + "|")
    for label, orders, filled in table:
        cells = "".join(f" | {100 * count / orders:.0f}%" if orders else " | -"
                        for count in filled)
        print(f"| {label} | {orders}{cells} |")
    if args.plot:
        plot(table, args.within, args.plot, args.title)
    return 0


if __name__ == "__main__":
    sys.exit(main())
