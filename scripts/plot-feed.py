#!/usr/bin/python3
"""Draw the best bid and ask that limitbook printed, as steps over its output.

Reads limitbook's output (OUTPUT.txt), takes every "[Best Price Updated]"
line, and draws each stock's best bid and best ask as steps over the output
line number, with the volumes resting at them in a second panel. A side
without orders (printed as price 0) is left as a gap.

    scripts/plot-feed.py OUTPUT.txt IMAGE.png [--stock CODE]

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


def read_feed(path, stock=None):
    """Return {stock: [(line number, bid, bid volume, ask, ask volume)]}.

    An empty side's price and volume are NaN, so that it is drawn as a gap.
    """
    try:
        with open(path, encoding="utf-8", errors="replace") as output:
            lines = output.read().splitlines()
    except OSError as error:
        raise FeedError(f"cannot read {path}: {error.strerror}") from error
    feeds = {}
    for number, line in enumerate(lines, start=1):
        match = FEED.match(line)
        if not match or (stock is not None and match["stock"] != stock):
            continue
        bid, ask = float(match["bid"]), float(match["ask"])
        bid_volume, ask_volume = int(match["bid_volume"]), int(match["ask_volume"])
        feeds.setdefault(match["stock"], []).append(
            (
                number,
                bid if bid != 0 else math.nan,
                bid_volume if bid != 0 else math.nan,
                ask if ask != 0 else math.nan,
                ask_volume if ask != 0 else math.nan,
            )
        )
    if not feeds:
        which = f" for {stock}" if stock is not None else ""
        raise FeedError(f"no best-price lines{which} in {path}")
    return feeds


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


def draw(feeds, title, image):
    """Draw the feeds into the file `image`, named exactly so."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    image_type = image_format(image)

    figure, (prices, volumes) = plt.subplots(
        2, 1, sharex=True, figsize=(11, 7), gridspec_kw={"height_ratios": [3, 1]}
    )
    for stock, rows in sorted(feeds.items()):
        lines, bids, bid_volumes, asks, ask_volumes = zip(*rows)
        prices.step(lines, bids, where="post", label=f"{stock} best bid")
        prices.step(lines, asks, where="post", label=f"{stock} best ask")
        volumes.step(lines, bid_volumes, where="post", label=f"{stock} bid volume")
        volumes.step(lines, ask_volumes, where="post", label=f"{stock} ask volume")
    prices.set_title(title)
    prices.set_ylabel("price")
    prices.legend(loc="best", fontsize="small")
    prices.grid(alpha=0.3)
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
    args = parser.parse_args(argv)
    try:
        feeds = read_feed(args.output, args.stock)
        draw(feeds, args.title or f"Best bid and ask in {args.output}", args.image)
    except FeedError as error:
        print(f"plot-feed.py: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"plot-feed.py: cannot write {args.image}: {error.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
