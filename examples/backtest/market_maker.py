"""A market maker against a day's real queues, as market_maker.cpp.

It joins the best bid and the best ask with 100 shares each, moves its
quotes when the touch moves, and stops quoting the side that would take its
position past 500 shares either way. It prints every fill as it learns of
it, then its last position, cash, fees and mark; with --plot, it runs at
two latencies and draws position, cash and mark over the day.

    python market_maker.py DAY STOCK [--latency FEED ENTRY RESPONSE] [--plot PNG]
"""

import argparse
import math
import sys

import limitbook

SIZE = 100
LIMIT = 500


class Quote:
    """One side's order: live, as far as the strategy knows, or None."""

    def __init__(self):
        self.order = None
        self.price = 0
        self.cancelling = False


def quote(bt, stock, bid, price, wanted, side):
    """Keeps one order at `price` on a side (none where the side is empty
    or not wanted): a quote at another price is cancelled, and the new one
    placed once the venue has said the old one is done."""
    keep = wanted and price != 0
    if side.order is not None:
        if (not keep or side.price != price) and not side.cancelling:
            bt.cancel(side.order)
            side.cancelling = True
        return
    if keep:
        side.order = bt.buy(stock, price, SIZE) if bid else bt.sell(stock, price, SIZE)
        side.price = price
        side.cancelling = False


def make_markets(day, stock, latency, out=sys.stdout, every=None):
    """Runs the strategy; returns its samples (time, position, cash, mark)
    every `every` seconds from 09:30 when given."""
    feed, entry, response = latency
    bt = limitbook.Backtest(day, [stock], feed=feed, entry=entry, response=response, on="top")
    bid, ask = Quote(), Quote()
    samples = []
    if every:
        for second in range(34200, 57600 + 1, every):
            bt.timer(second * 10**9)
    for d in bt:
        if d.kind == "market":
            bid_price, _, ask_price, _ = bt.top(stock)
            position = bt.position(stock)
            quote(bt, stock, True, bid_price, position + SIZE <= LIMIT, bid)
            quote(bt, stock, False, ask_price, position - SIZE >= -LIMIT, ask)
        elif d.kind == "fill":
            account = bt.account(stock)
            if out:
                print(f"fill,{d.time},{d.order},{d.event},{d.shares},{d.price},"
                      f"{account['position']},{account['cash']:.4f}", file=out)
        elif d.kind == "done":
            for side in (bid, ask):
                if side.order == d.order:
                    side.order = None
        elif d.kind == "timer":
            account = bt.account(stock)
            bid_price, bid_shares, ask_price, ask_shares = bt.top(stock)
            mid = (bid_price + ask_price) / 2 if bid_shares and ask_shares else math.nan
            samples.append((d.time / 1e9, account["position"], account["cash"],
                            account["position"] * mid / 10000))
    last = bt.ledger()[-1]
    if out:
        print(f"end,{int(last[3])},{last[4]:.4f},{last[5]:.4f},{last[6]:.4f}", file=out)
    return samples


def plot(day, stock, path):
    """Position, cash and mark over the day, at no latency and at 5 s: the
    bundled day's messages are seconds apart."""
    # pylint: disable=import-outside-toplevel
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(3, 1, sharex=True, figsize=(9, 7))
    for label, latency in (("no latency", (0, 0, 0)),
                           ("feed, entry and response 5 s each", (5 * 10**9,) * 3)):
        samples = make_markets(day, stock, latency, out=None, every=60)
        hours = [time / 3600 for time, _, _, _ in samples]
        for axis, column in zip(axes, (1, 2, 3)):
            axis.plot(hours, [sample[column] for sample in samples], label=label)
    for axis, name in zip(axes, ("position (shares)", "cash ($)", "mark ($)")):
        axis.set_ylabel(name)
        axis.grid(alpha=0.3)
    axes[0].legend()
    axes[-1].set_xlabel("hours after midnight")
    figure.suptitle(f"{stock}: joining the touch with 100 shares a side, 500 at most")
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("day", help="an ITCH 5.0 file, plain or gzip")
    parser.add_argument("stock")
    parser.add_argument("--latency", nargs=3, type=int, default=(0, 0, 0),
                        metavar=("FEED", "ENTRY", "RESPONSE"), help="nanoseconds each")
    parser.add_argument("--plot", metavar="PNG",
                        help="draw position, cash and mark at two latencies instead")
    arguments = parser.parse_args()
    try:
        if arguments.plot:
            plot(arguments.day, arguments.stock, arguments.plot)
        else:
            make_markets(arguments.day, arguments.stock, arguments.latency)
    except (OSError, ValueError) as error:
        sys.exit(f"market_maker.py: {error}")


if __name__ == "__main__":
    main()
