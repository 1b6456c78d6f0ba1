#!/usr/bin/python3
"""One stock's depth over an ITCH day, drawn as a heatmap of volume by price and time.

Replays the day with limitbook.itch_lobster, takes the stock's first
levels as they stand at the end of every minute of the window, and draws
the shares resting at each price (asks red, bids blue, the darker the
more) with the best bid and ask as lines.

    examples/itch/depth_map.py DAY STOCK IMAGE.png [--levels N]
        [--start HH:MM:SS] [--end HH:MM:SS] [--title T]
"""

import argparse
import sys

import numpy as np

import limitbook

NO_ASK, NO_BID = 9999999999, -9999999999


def depth_by_minute(book, times, start, end):
    """The book at the end of each minute: (minutes, the book's row or None)."""
    minutes = np.arange(start // 60, -(-end // 60))
    last = np.searchsorted(times, (minutes + 1) * 60.0, side="left") - 1
    return minutes, [book[row] if row >= 0 else None for row in last]


def grid(rows, levels):
    """Prices in ticks (lowest first) and a (prices, minutes) array of signed shares."""
    prices = sorted({int(row[column]) for row in rows if row is not None
                     for column in range(0, 4 * levels, 2)} - {NO_ASK, NO_BID})
    if not prices:
        raise ValueError("the book is empty in every minute of the window")
    tick = min((b - a for a, b in zip(prices, prices[1:])), default=1)
    lowest = prices[0]
    shares = np.zeros(((prices[-1] - lowest) // tick + 1, len(rows)))
    for minute, row in enumerate(rows):
        if row is None:
            continue
        for level in range(levels):
            for column, sign in ((4 * level, 1), (4 * level + 2, -1)):
                if row[column] not in (NO_ASK, NO_BID):
                    shares[(row[column] - lowest) // tick, minute] = sign * row[column + 1]
    return lowest, tick, shares


def draw(day, stock, path, levels, start, end, title):
    """Replays `stock` and saves its depth map as `path`."""
    import matplotlib  # pylint: disable=import-outside-toplevel
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # pylint: disable=import-outside-toplevel

    messages, book = limitbook.itch_lobster(day, stock, levels=levels, start=start, end=end)
    if len(messages) == 0:
        raise ValueError(f"{stock} has no rows between {start} and {end}")
    seconds = [sum(int(part) * scale for part, scale in zip(text.split(":"), (3600, 60, 1)))
               for text in (start, end)]
    minutes, rows = depth_by_minute(book, messages[:, 0], *seconds)
    lowest, tick, shares = grid(rows, levels)
    scale = np.log1p(np.abs(shares)) * np.sign(shares)
    limit = np.abs(scale).max() or 1.0
    hours = minutes / 60.0
    extent = (hours[0], hours[-1] + 1 / 60, (lowest - tick / 2) / 1e4,
              (lowest + (shares.shape[0] - 0.5) * tick) / 1e4)
    figure, axes = plt.subplots(figsize=(9, 4.2))
    image = axes.imshow(scale, origin="lower", aspect="auto", extent=extent, cmap="RdBu_r",
                        vmin=-limit, vmax=limit, interpolation="nearest")
    # The colour scale in shares: asks above 0, bids below, on the same
    # logarithmic scale the map is drawn in.
    sizes = [size for size in (10, 100, 1_000, 10_000, 100_000, 1_000_000)
             if np.log1p(size) <= limit]
    bar = figure.colorbar(image, ax=axes, pad=0.01)
    bar.set_ticks([-np.log1p(size) for size in reversed(sizes)] + [0.0]
                  + [np.log1p(size) for size in sizes])
    bar.set_ticklabels([f"{size:,} bid" for size in reversed(sizes)] + ["0"]
                       + [f"{size:,} ask" for size in sizes])
    bar.set_label("shares resting at the price")
    for column, colour, label in ((0, "#67001f", "best ask"), (2, "#053061", "best bid")):
        best = [row[column] / 1e4 if row is not None and row[column] not in (NO_ASK, NO_BID)
                else np.nan for row in rows]
        axes.step(hours + 1 / 60, best, where="pre", color=colour, linewidth=1.2, label=label)
    axes.set_xlabel("hour of the day")
    axes.set_ylabel("price ($)")
    axes.set_title(title or f"{stock}: shares resting at each price, minute by minute")
    axes.legend(loc="upper right", fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("day", help="an ITCH 5.0 file, plain or gzip-compressed")
    parser.add_argument("stock", help="the stock's code, as the directory names it")
    parser.add_argument("image", help="the PNG file to write")
    parser.add_argument("--levels", type=int, default=10,
                        help="levels of each side to show (default 10)")
    parser.add_argument("--start", default="09:30:00", help="default 09:30:00")
    parser.add_argument("--end", default="16:00:00", help="default 16:00:00")
    parser.add_argument("--title", help="the picture's title")
    arguments = parser.parse_args(argv)
    try:
        draw(arguments.day, arguments.stock, arguments.image, arguments.levels,
             arguments.start, arguments.end, arguments.title)
    except (OSError, ValueError) as error:
        print(f"depth_map.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
