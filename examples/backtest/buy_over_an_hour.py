"""Buys 10,000 shares of a stock over an hour against a day's real queues.

Each minute from 10:00 it cancels what rests unfilled and bids for what the
schedule asks by then (an even share of the hour's shares a minute) at the
best bid, where it waits in the queue; at 11:00 it takes whatever is left,
up to 1% above the mid. It prints what it bought, at what average price,
and the cost against the mid at 10:00.

    python buy_over_an_hour.py DAY STOCK [--shares N] [--latency FEED ENTRY RESPONSE]
"""

import argparse
import sys

import limitbook

START = 36000  # 10:00:00
MINUTES = 60


def buy(day, stock, shares, latency):
    """Runs the schedule; returns (bought, dollars paid, mid at the start)."""
    feed, entry, response = latency
    bt = limitbook.Backtest(day, [stock], feed=feed, entry=entry, response=response)
    for minute in range(MINUTES + 1):
        bt.timer((START + 60 * minute) * 10**9)
    live = set()
    minute = 0
    arrival_mid = None
    for d in bt:
        if d.kind == "done":
            live.discard(d.order)
        elif d.kind == "timer":
            bid, bid_shares, ask, ask_shares = bt.top(stock)
            if arrival_mid is None and bid_shares and ask_shares:
                arrival_mid = (bid + ask) / 2
            for order in live:
                bt.cancel(order)
            wanted = shares * min(minute + 1, MINUTES) // MINUTES - bt.position(stock)
            if wanted > 0 and minute < MINUTES and bid_shares:
                live.add(bt.buy(stock, bid, wanted))
            elif wanted > 0 and minute == MINUTES and ask_shares:
                mid = (bid + ask) / 2 if bid_shares else ask
                live.add(bt.buy(stock, int(mid * 1.01), shares - bt.position(stock)))
            minute += 1
    account = bt.account(stock)
    return account["position"], -account["cash"], arrival_mid


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("day", help="an ITCH 5.0 file, plain or gzip")
    parser.add_argument("stock")
    parser.add_argument("--shares", type=int, default=10_000)
    parser.add_argument("--latency", nargs=3, type=int, default=(0, 0, 0),
                        metavar=("FEED", "ENTRY", "RESPONSE"), help="nanoseconds each")
    arguments = parser.parse_args()
    if arguments.shares < 1:
        parser.error("--shares must be at least 1")
    try:
        bought, paid, mid = buy(arguments.day, arguments.stock, arguments.shares,
                                arguments.latency)
    except (OSError, ValueError) as error:
        sys.exit(f"buy_over_an_hour.py: {error}")
    print(f"bought {bought} of {arguments.shares} shares of {arguments.stock}")
    if bought and mid:
        average = paid / bought
        print(f"average price ${average:.4f}, against ${mid / 10000:.4f} at 10:00: "
              f"{(average * 10000 / mid - 1) * 1e4:.1f} bps")


if __name__ == "__main__":
    main()
