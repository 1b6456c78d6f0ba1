#!/usr/bin/python3
"""How close hypothetical orders' fills from LOBSTER files come to the ITCH day's own.

For every stock of an ITCH day (or those given), places a buy at the best bid
and a sell at the best ask at the start of every minute, and answers when
each would have filled twice: from the day itself (limitbook.itch_fills,
exact) and from the stock's LOBSTER pair at each of the --levels, written
from the same day (limitbook.itch_lobster_files) and replayed with
limitbook.lobster_fills. Prints, per level count, the share of orders
whose fills agree: the same events, shares and times (an end row's time
aside: a pair ends with its stock's last message), and the share that
filled the same shares in all.

    examples/fills/lobster_vs_itch.py DAY [--stock CODE ...] [--levels N ...]
        [--shares N]
"""

import argparse
import os
import sys
import tempfile

import numpy as np

import limitbook

OPEN, CLOSE = 34200, 57600
END = 6


def touch_orders(day, stock, shares):
    """A buy at the best bid and a sell at the best ask each minute the side
    has one, as a float64 (n, 5) array."""
    messages, book = limitbook.itch_lobster(day, stock, levels=1, start="00:00:00",
                                            end="24:00:00")
    minutes = np.arange(OPEN + 60, CLOSE, 60, dtype=np.float64)
    rows = np.searchsorted(messages[:, 0], minutes, side="right") - 1
    known = rows >= 0
    minutes, rows = minutes[known], rows[known]
    orders = []
    for side, column, empty in ((1.0, 2, -9999999999), (-1.0, 0, 9999999999)):
        price = book[rows, column]
        there = price != empty
        orders.append(np.column_stack([
            minutes[there], np.full(np.count_nonzero(there), side),
            price[there].astype(np.float64), np.full(np.count_nonzero(there), float(shares)),
            np.full(np.count_nonzero(there), np.nan)]))
    return np.concatenate(orders)


def stories(fills, count):
    """Each order's rows as a tuple of (time in ns, event, shares), an end row's
    time left out."""
    rows = [[] for _ in range(count)]
    for order, time, event, shares, _, _ in fills:
        rows[int(order)].append((0 if event == END else round(time * 1e9), int(event),
                                 int(shares)))
    return [tuple(story) for story in rows]


def filled(fills, count):
    """The shares each order filled."""
    taking = fills[:, 2] < 5
    return np.bincount(fills[taking, 0].astype(int), weights=fills[taking, 3], minlength=count)


def compare(day, stocks, levels, shares, folder):
    """Returns [(levels, orders, agreeing, filling the same), ...]."""
    orders = {stock: touch_orders(day, stock, shares) for stock in stocks}
    exact = {stock: limitbook.itch_fills(day, stock, orders[stock]) for stock in stocks}
    table = []
    for level in levels:
        limitbook.itch_lobster_files(day, folder, stocks, levels=level, start="00:00:00",
                                     end="24:00:00", date="2000-01-01")
        count = agree = same = 0
        for stock in stocks:
            stem = os.path.join(folder, f"{stock}_2000-01-01_0_86400000_")
            fills = limitbook.lobster_fills(f"{stem}message_{level}.csv",
                                            f"{stem}orderbook_{level}.csv", orders[stock])
            n = len(orders[stock])
            count += n
            agree += sum(a == b for a, b in zip(stories(fills, n), stories(exact[stock], n)))
            same += int(np.count_nonzero(filled(fills, n) == filled(exact[stock], n)))
        table.append((level, count, agree, same))
    return table


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("day", help="an ITCH 5.0 day, plain or gzip")
    parser.add_argument("--stock", nargs="+", metavar="CODE",
                        help="the stocks (default: every stock of the day)")
    parser.add_argument("--levels", type=int, nargs="+", default=[1, 2, 5, 10],
                        metavar="N", help="the pairs' level counts (default 1 2 5 10)")
    parser.add_argument("--shares", type=int, default=100, help="each order's shares")
    args = parser.parse_args(argv)
    if args.shares < 1 or any(not 1 <= level <= 1000 for level in args.levels):
        parser.error("--shares takes a number above 0, --levels numbers from 1 to 1000")
    try:
        stocks = args.stock or list(limitbook.itch_stocks(args.day))
        with tempfile.TemporaryDirectory() as folder:
            table = compare(args.day, stocks, args.levels, args.shares, folder)
    except (OSError, ValueError) as error:
        print(f"lobster_vs_itch.py: {error}", file=sys.stderr)
        return 1
    print("| levels | orders | fills agree | same shares filled |")
    print("|---|---|---|---|")
    for level, count, agree, same in table:
        print(f"| {level} | {count} | {100 * agree / count:.1f}% | {100 * same / count:.1f}% |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
