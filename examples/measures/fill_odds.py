#!/usr/bin/python3
"""Fill odds by place in the queue, and the queue models' scoreboard.

Joins a hypothetical order at each side's touch every --every seconds of an
ITCH day's stock, cancelled after --horizon seconds (limitbook.queue_odds),
prints per decile of shares ahead the share first filled within a few
times, then the scoreboard of the queue models estimated from level totals
against the exact queue (limitbook.queue_scoreboard). With --plot it draws
the Kaplan-Meier curves of time to a first fill, a decile a curve.

    examples/measures/fill_odds.py DAY STOCK [--every S] [--horizon S]
        [--shares N] [--plot IMAGE.png [--title T]]
"""

import argparse
import sys

import numpy as np

import limitbook


def print_odds(odds, horizon):
    """The share of each decile's joiners first filled within a few times."""
    times = [horizon / 10, horizon / 2, horizon]
    columns = [np.searchsorted(odds["grid"], time) for time in times]
    print("ahead (shares)     joiners  " + "  ".join(f"<= {time:>6g} s" for time in times))
    for decile in range(10):
        low, high = odds["edges"][decile], odds["edges"][decile + 1]
        count = int(np.count_nonzero(odds["decile"] == decile))
        shares = "  ".join(f"{odds['within'][decile, column]:>11.1%}" if count else
                           f"{'-':>11}" for column in columns)
        print(f"{low:>7.0f}-{high:<7.0f}  {count:>9}  {shares}")


def print_scoreboard(board):
    print()
    print("model         mae ahead   0-1 s   1-10 s  10-60 s   agree  first fill error (s)")
    for model, scores in board.items():
        print(f"{model:<12} {scores['mae']:>10.1f} {scores['mae_0_1']:>7.1f} "
              f"{scores['mae_1_10']:>8.1f} {scores['mae_10_60']:>8.1f} {scores['agree']:>7.1%} "
              f"{scores['first_fill_error']:>21.2f}")


def plot(odds, path, title):
    import matplotlib  # pylint: disable=import-outside-toplevel
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # pylint: disable=import-outside-toplevel

    figure, axes = plt.subplots(figsize=(8, 4.5))
    colours = plt.get_cmap("viridis")(np.linspace(0, 1, 10))
    for decile, curve in enumerate(odds["km"]):
        if not np.any(odds["decile"] == decile):
            continue
        low, high = odds["edges"][decile], odds["edges"][decile + 1]
        times = np.concatenate([[0], curve[:, 0], [odds["grid"][-1]]])
        surviving = np.concatenate([[1], curve[:, 1], [curve[-1, 1] if len(curve) else 1]])
        axes.step(times, 1 - surviving, where="post", color=colours[decile],
                  label=f"{low:.0f}-{high:.0f} ahead")
    axes.set_xlabel("seconds after joining the touch")
    axes.set_ylabel("share first filled (Kaplan-Meier)")
    axes.set_ylim(0, 1)
    axes.set_title(title)
    axes.legend(fontsize=7, ncol=2, loc="upper left")
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("day")
    parser.add_argument("stock")
    parser.add_argument("--every", type=float, default=60, help="seconds between joiners")
    parser.add_argument("--horizon", type=float, default=1800,
                        help="seconds before each joiner is cancelled")
    parser.add_argument("--shares", type=int, default=100)
    parser.add_argument("--plot", metavar="IMAGE.png")
    parser.add_argument("--title", default=None)
    args = parser.parse_args(argv)
    try:
        odds = limitbook.queue_odds(args.day, args.stock, args.every, args.horizon, args.shares)
        board = limitbook.queue_scoreboard(args.day, args.stock, args.every, args.horizon,
                                           args.shares)
    except (OSError, ValueError) as error:
        print(f"fill_odds.py: {error}", file=sys.stderr)
        return 1
    print_odds(odds, args.horizon)
    print_scoreboard(board)
    if args.plot:
        plot(odds, args.plot, args.title or f"{args.stock}: time to a first fill, by place")
    return 0


if __name__ == "__main__":
    sys.exit(main())
