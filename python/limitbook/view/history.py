"""One stock's book over a day, rebuilt at any time from its history.

A history (limitbook.itch_histories, limitbook.lobster_history) is the list
of every change to a level. The book at a time is the sum of the changes up
to it; checkpoints of that sum, taken every so many changes, let any time
be reached by summing only the changes since the checkpoint before it, so
that no question costs a replay of the day.
"""

import numpy as np

TIME, SIDE, PRICE, SHARES, ORDERS, BEST_BID, BEST_ASK = range(7)

# Checkpoints at least this far apart, and at most this many of them: a
# question sums at most max(_MIN_SPAN, changes / _MAX_CHECKPOINTS) changes.
_MIN_SPAN = 1024
_MAX_CHECKPOINTS = 512


def _key(side, price):
    """One integer per (side, price): prices stay below 2^52 ticks."""
    return price * 2 + (side == 1)


class Levels:
    """Every level resting at one moment: keys (side, price), shares and
    orders, in arrays of one length, none empty."""

    __slots__ = ("keys", "shares", "orders")

    def __init__(self, keys, shares, orders):
        self.keys = keys
        self.shares = shares
        self.orders = orders

    @classmethod
    def empty(cls):
        return cls(np.empty(0, np.int64), np.empty(0, np.int64), np.empty(0, np.int64))

    def plus(self, changes):
        """These levels with `changes` (rows of a history) applied."""
        keys = np.concatenate([self.keys, _key(changes[:, SIDE], changes[:, PRICE])])
        shares = np.concatenate([self.shares, changes[:, SHARES]])
        orders = np.concatenate([self.orders, changes[:, ORDERS]])
        unique, where = np.unique(keys, return_inverse=True)
        summed_shares = np.bincount(where, weights=shares, minlength=len(unique))
        summed_orders = np.bincount(where, weights=orders, minlength=len(unique))
        live = (summed_shares != 0) | (summed_orders != 0)
        return Levels(unique[live], summed_shares[live].astype(np.int64),
                      summed_orders[live].astype(np.int64))

    def side(self, bid):
        """(prices, shares, orders) of one side, best first."""
        mine = (self.keys & 1) == (1 if bid else 0)
        prices = self.keys[mine] >> 1
        order = np.argsort(-prices if bid else prices, kind="stable")
        return prices[order], self.shares[mine][order], self.orders[mine][order]


class StockHistory:
    """A stock's book at any time of its day, from its history."""

    def __init__(self, history, span=None):
        """`history` as limitbook.itch_histories gives a stock's; `span`,
        the changes between checkpoints, is chosen from their number unless
        given."""
        self.changes = history["changes"]
        self.trades = history["trades"]
        self.start = int(history["start"])
        self.end = int(history["end"])
        self.times = np.ascontiguousarray(self.changes[:, TIME])
        count = len(self.changes)
        self.span = span or max(_MIN_SPAN, -(-count // _MAX_CHECKPOINTS))
        touch = self.changes[:, BEST_BID:BEST_ASK + 1]
        quoted = touch[touch > 0]
        # The range the touch ever took, ticks (0 and 0 if never quoted).
        self.low = int(quoted.min()) if len(quoted) else 0
        self.high = int(quoted.max()) if len(quoted) else 0
        self.checkpoints = [Levels.empty()]
        for first in range(0, count - self.span + 1, self.span):
            self.checkpoints.append(
                self.checkpoints[-1].plus(self.changes[first:first + self.span]))

    def changes_until(self, time):
        """How many changes came at or before `time` (ns)."""
        return int(np.searchsorted(self.times, time, side="right"))

    def levels_after(self, count):
        """Every level after the first `count` changes."""
        checkpoint = min(count // self.span, len(self.checkpoints) - 1)
        return self.checkpoints[checkpoint].plus(
            self.changes[checkpoint * self.span:count])

    def ladder(self, time, levels):
        """The first `levels` levels of each side after every change at or
        before `time` (ns): {"bids": [[price, shares, orders], ...], "asks":
        ...}, best first, prices in ticks."""
        book = self.levels_after(self.changes_until(time))
        ladder = {}
        for name, bid in (("bids", True), ("asks", False)):
            prices, shares, orders = book.side(bid)
            ladder[name] = [[int(p), int(s), int(o)] for p, s, o in
                            zip(prices[:levels], shares[:levels], orders[:levels])]
        return ladder

    def touch(self, times):
        """(best bids, best asks) in ticks after every change at or before
        each of `times` (ns), 0 for an empty side."""
        last = np.searchsorted(self.times, times, side="right") - 1
        known = last >= 0
        at = np.maximum(last, 0)
        bids = np.where(known, self.changes[at, BEST_BID], 0) if len(self.changes) else \
            np.zeros(len(times), np.int64)
        asks = np.where(known, self.changes[at, BEST_ASK], 0) if len(self.changes) else \
            np.zeros(len(times), np.int64)
        return bids, asks

    def column_times(self, start, end, columns):
        """The time of each of `columns` columns over [start, end) (ns)."""
        return start + (np.arange(columns, dtype=np.int64) * (end - start)) // columns

    def heatmap(self, start, end, low, high, columns, rows):
        """The volume resting over a window, a column per time and a row per
        band of prices: (bids, asks), float32 (columns, rows), row 0 the band
        from `low` up, each band (high - low) / rows ticks wide; a column
        holds the book at its time (column_times). Prices outside [low,
        high) are left out."""
        times = self.column_times(start, end, columns)
        width = (high - low) / rows

        def band(prices):
            return np.floor((prices - low) / width).astype(np.int64)

        grids = []
        first = self.changes_until(start)
        base = self.levels_after(first)
        last = self.changes_until(times[-1])
        window = self.changes[first:last]
        for bid in (True, False):
            cells = np.zeros((columns, rows), np.float64)
            prices, shares, _ = base.side(bid)
            rows_of = band(prices)
            inside = (rows_of >= 0) & (rows_of < rows)
            cells[0] += np.bincount(rows_of[inside], weights=shares[inside], minlength=rows)
            mine = window[window[:, SIDE] == (1 if bid else -1)]
            rows_of = band(mine[:, PRICE])
            inside = (rows_of >= 0) & (rows_of < rows)
            # A change counts from the first column whose time it is not after.
            column = np.searchsorted(times, mine[inside, TIME], side="left")
            deltas = np.bincount(column * rows + rows_of[inside],
                                 weights=mine[inside, SHARES], minlength=columns * rows)
            cells += deltas[:columns * rows].reshape(columns, rows)
            grids.append(np.cumsum(cells, axis=0).astype(np.float32))
        return grids[0], grids[1]

    def trades_in(self, start, end, columns):
        """The trades over [start, end) summed by column, price and side:
        float64 (n, 4): column, price, shares, side."""
        times = self.column_times(start, end, columns)
        trades = self.trades
        chosen = trades[(trades[:, 0] >= start) & (trades[:, 0] < end)]
        if not len(chosen):
            return np.empty((0, 4), np.float64)
        column = np.searchsorted(times, chosen[:, 0], side="right") - 1
        keys = np.stack([column, chosen[:, 1], chosen[:, 3]], axis=1)
        unique, where = np.unique(keys, axis=0, return_inverse=True)
        shares = np.bincount(where.ravel(), weights=chosen[:, 2], minlength=len(unique))
        return np.column_stack([unique[:, 0], unique[:, 1], shares, unique[:, 2]]).astype(
            np.float64)
