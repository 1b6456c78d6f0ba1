#!/usr/bin/python3
"""Draw the best bid and ask that limitbook printed, as steps.

Reads limitbook's output (OUTPUT.txt), takes every "[Best Price Updated]"
line, and draws each stock's best bid and best ask as steps, with the
volumes resting at them in a second panel. A side without orders (printed
as price 0) is left as a gap.

The horizontal axis is the output line number, or, with --times, the time
of day: TIMES holds one time (seconds after midnight) per command, as
`limitbook-lobster --times` writes them. limitbook prints one result line
per command, after any best-price line of that command, so each best-price
line takes the time of the result line that follows it. Of the lines at one
time only the last is drawn: the book as it stood once every message of
that time had been applied, not the steps in between.

    scripts/plot-feed.py OUTPUT.txt IMAGE.png [--stock CODE] [--times TIMES]

The image is written under exactly the name given: in the format its
extension names (png, svg, pdf, ...), or as PNG when it has none.
"""

import argparse
import math
import os
import re
import sys

FEED = re.compile(
    r"^\[Best Price Updated\]: (?P<stock>.*); bid: (?P<bid>\S+); vol: (?P<bid_volume>-?\d+); "
    r"ask: (?P<ask>\S+); vol: (?P<ask_volume>-?\d+)$"
)


class FeedError(Exception):
    """Input that cannot be drawn."""


RESULT_TAGS = ("[Added]", "[Add failed]", "[Removed]", "[Remove failed]")


def read_lines(path):
    """Return the lines of a text file, or raise FeedError."""
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            return text.read().splitlines()
    except OSError as error:
        raise FeedError(f"cannot read {path}: {error.strerror}") from error


# A time of day, in seconds after midnight, lies within the day.
DAY_SECONDS = 86400


def read_times(path):
    """Return the times of a times file, in seconds after midnight.

    Every line must be a number from 0 to 86400: nan, inf or 1e400 would
    leave the chart blank, and a time days away would stretch it over
    millions of ticks.
    """
    times = []
    for number, line in enumerate(read_lines(path), start=1):
        try:
            time = float(line)
        except ValueError:
            time = math.nan
        if not 0 <= time <= DAY_SECONDS:
            raise FeedError(
                f"{path}:{number}: not a time of day: {line!r} "
                f"(seconds after midnight, from 0 to {DAY_SECONDS})")
        times.append(time)
    return times


def read_feed(path, stock=None, times=None):
    """Return {stock: [(x, bid, bid volume, ask, ask volume)]}.

    x is the output line number, or the time of the line's command when
    `times` (one per command) is given. An empty side's price and volume
    are NaN, so that it is drawn as a gap.
    """
    feeds = {}
    results = 0
    for number, line in enumerate(read_lines(path), start=1):
        if line.startswith(RESULT_TAGS):
            results += 1
            continue
        match = FEED.match(line)
        if not match or (stock is not None and match["stock"] != stock):
            continue
        if times is None:
            x = number
        elif results < len(times):
            x = times[results]
        else:
            raise FeedError(f"{path}:{number}: more commands than times")
        bid, ask = float(match["bid"]), float(match["ask"])
        bid_volume, ask_volume = int(match["bid_volume"]), int(match["ask_volume"])
        rows = feeds.setdefault(match["stock"], [])
        if times is not None and rows and rows[-1][0] == x:
            rows.pop()
        rows.append(
            (
                x,
                bid if bid != 0 else math.nan,
                bid_volume if bid != 0 else math.nan,
                ask if ask != 0 else math.nan,
                ask_volume if ask != 0 else math.nan,
            )
        )
    if times is not None and results != len(times):
        raise FeedError(f"{path} has {results} results but there are {len(times)} times")
    if not feeds:
        which = f" for {stock}" if stock is not None else ""
        raise FeedError(f"no best-price lines{which} in {path}")
    return feeds


def time_of_day(seconds, _position=None):
    """Seconds after midnight as HH:MM."""
    minutes = int(round(seconds) // 60)
    return f"{minutes // 60:02d}:{minutes % 60:02d}"


def tick_step(first, last):
    """A round step, in seconds, that gives about ten ticks or fewer."""
    for step in (60, 300, 600, 900, 1800, 3600, 7200):
        if (last - first) / step <= 10:
            return step
    return 14400


def image_format(image):
    """Return the format to write `image` in: its extension's, else PNG."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    extension = os.path.splitext(image)[1][1:].lower()
    if not extension:
        return "png"
    supported = FigureCanvasAgg.get_supported_filetypes()
    if extension not in supported:
        raise FeedError(
            f"cannot write {image}: unknown image format '{extension}' "
            f"(known: {', '.join(sorted(supported))})"
        )
    return extension


def draw(feeds, title, image, timed=False):
    """Draw the feeds into the file `image`, named exactly so.

    With `timed`, x is seconds after midnight, shown as the time of day.
    """
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    image_type = image_format(image)

    figure, (prices, volumes) = plt.subplots(
        2, 1, sharex=True, figsize=(11, 7), gridspec_kw={"height_ratios": [3, 1]}
    )
    for stock, rows in sorted(feeds.items()):
        xs, bids, bid_volumes, asks, ask_volumes = zip(*rows)
        prices.step(xs, bids, where="post", label=f"{stock} best bid")
        prices.step(xs, asks, where="post", label=f"{stock} best ask")
        volumes.step(xs, bid_volumes, where="post", label=f"{stock} bid volume")
        volumes.step(xs, ask_volumes, where="post", label=f"{stock} ask volume")
    prices.set_title(title)
    prices.set_ylabel("price")
    prices.legend(loc="best", fontsize="small")
    prices.grid(alpha=0.3)
    if timed:
        xs = [row[0] for rows in feeds.values() for row in rows]
        step = tick_step(min(xs), max(xs))
        volumes.xaxis.set_major_locator(matplotlib.ticker.MultipleLocator(step))
        volumes.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(time_of_day))
        volumes.set_xlabel("time of day")
    else:
        volumes.set_xlabel("output line")
    volumes.set_ylabel("volume at the top")
    volumes.legend(loc="best", fontsize="small")
    volumes.grid(alpha=0.3)
    figure.tight_layout()
    # An explicit format keeps matplotlib from adding an extension.
    figure.savefig(image, dpi=100, format=image_type)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Draw the best bid and ask from limitbook's output as steps."
    )
    parser.add_argument("output", help="limitbook's output, a text file")
    parser.add_argument(
        "image", help="the image to write: PNG, or the format its extension names"
    )
    parser.add_argument("--stock", help="draw only this stock")
    parser.add_argument("--title", help="the picture's title")
    parser.add_argument(
        "--times",
        help="the time of every command (limitbook-lobster --times): "
        "draw over the time of day",
    )
    args = parser.parse_args(argv)
    try:
        times = read_times(args.times) if args.times else None
        feeds = read_feed(args.output, args.stock, times)
        draw(
            feeds,
            args.title or f"Best bid and ask in {args.output}",
            args.image,
            timed=times is not None,
        )
    except FeedError as error:
        print(f"plot-feed.py: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"plot-feed.py: cannot write {args.image}: {error.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
