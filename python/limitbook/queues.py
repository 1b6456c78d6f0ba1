"""How likely an order at a given place in the queue is to fill, and how
well the usual estimates of that place, made from level totals, do against
the exact queue. The definitions are in docs/measures.md."""

import math

from . import _limitbook

NO_ASK, NO_BID = 9999999999, -9999999999
FILL_EVENTS = (1, 2, 3, 4)  # take, queue, through, cross
OPEN, CLOSE = 34200, 57600  # 09:30:00 and 16:00:00


def _positive(value, name):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not value > 0 \
            or math.isinf(value):
        raise ValueError(f"{name} must be a number of seconds above 0, not {value!r}")
    return value


def _joiners(path, stock, every, horizon, shares):
    """The joiners at the touch: (orders for itch_fills, ahead at arrival)."""
    import numpy as np  # pylint: disable=import-outside-toplevel

    _positive(every, "every")
    _positive(horizon, "horizon")
    if horizon > CLOSE - OPEN:
        raise ValueError(f"horizon must leave some of the day, not {horizon!r}")
    if isinstance(shares, bool) or not isinstance(shares, int) or not 1 <= shares <= 2**32 - 1:
        raise ValueError(f"shares must be a whole number above 0, not {shares!r}")
    books = _limitbook.itch_snapshots(path, [stock], every=float(every), levels=1,
                                      start=float(OPEN), end=float(CLOSE - horizon))[stock]
    rows = []
    for time, ask, ask_size, bid, bid_size in books:
        # The buy first; no order joins an empty side.
        if bid != NO_BID:
            rows.append((time, 1.0, bid, shares, time + horizon, bid_size))
        if ask != NO_ASK:
            rows.append((time, -1.0, ask, shares, time + horizon, ask_size))
    table = np.array(rows, dtype=np.float64).reshape(-1, 6)
    return table[:, :5].copy(), table[:, 5].copy()


def _fill_times(fills, count, arrivals, shares):
    """Per order, the seconds after arrival of its first fill and of the fill
    that completed it (NaN for none)."""
    import numpy as np  # pylint: disable=import-outside-toplevel

    first = np.full(count, np.nan)
    complete = np.full(count, np.nan)
    filled = np.zeros(count)
    for order, time, event, got, _, _ in fills:
        if event not in FILL_EVENTS:
            continue
        index = int(order)
        if np.isnan(first[index]):
            first[index] = time - arrivals[index]
        filled[index] += got
        if filled[index] >= shares and np.isnan(complete[index]):
            complete[index] = time - arrivals[index]
    return first, complete


def kaplan_meier(times, observed):
    """The Kaplan-Meier estimate of survival: (m, 2) rows of an event time and
    the share surviving past it; `observed` False for a censored time."""
    import numpy as np  # pylint: disable=import-outside-toplevel

    times = np.asarray(times, dtype=np.float64)
    observed = np.asarray(observed, dtype=bool)
    rows, surviving = [], 1.0
    for time in np.unique(times[observed]):
        at_risk = np.count_nonzero(times >= time)
        events = np.count_nonzero((times == time) & observed)
        surviving *= 1 - events / at_risk
        rows.append((time, surviving))
    return np.array(rows, dtype=np.float64).reshape(-1, 2)


def queue_odds(path, stock, every=60, horizon=60, shares=100):
    """Fill odds by place in the queue, from an ITCH 5.0 day's exact queues.

    queue_odds(path, stock, every=60, horizon=60, shares=100) -> dict

    A hypothetical order of `shares` (docs/fills.md's model) joins each side
    at the touch every `every` seconds, at 09:30:00 + k * every while at or
    before 16:00:00 - horizon (no order joins an empty side), and is
    cancelled `horizon` seconds later. Returns:
      orders   float64 (n, 6), by arrival, the buy first: time, side (1 buy,
               -1 sell), price, ahead (the shares at its price as it
               arrived), first_fill, complete_fill (seconds after arrival;
               NaN when none by its cancel, a fill at the cancel's own time
               counting)
      edges    the deciles of ahead: 11 values, from its least to its most
      decile   int (n,): each order's decile, 0 to 9
      grid     61 times from 0 to horizon
      within   (10, 61): per decile, the share of its orders first filled
               within each time of the grid (NaN for an empty decile)
      km       per decile, the Kaplan-Meier curve of the time to a first
               fill, cancelled orders censored: (m, 2) rows of time and the
               share not yet filled after it

    Raises ValueError for every, horizon or shares out of range, and as
    itch_snapshots and itch_fills do.
    """
    import numpy as np  # pylint: disable=import-outside-toplevel

    orders, ahead = _joiners(path, stock, every, horizon, shares)
    fills = _limitbook.itch_fills(path, stock, orders)
    first, complete = _fill_times(fills, len(orders), orders[:, 0], shares)
    table = np.column_stack([orders[:, 0], orders[:, 1], orders[:, 2], ahead, first, complete])
    edges = np.quantile(ahead, np.linspace(0, 1, 11)) if len(ahead) else np.full(11, np.nan)
    decile = np.clip(np.searchsorted(edges[1:-1], ahead, side="right"), 0, 9) \
        if len(ahead) else np.zeros(0, dtype=np.int64)
    grid = np.linspace(0, horizon, 61)
    within = np.full((10, len(grid)), np.nan)
    curves = []
    for index in range(10):
        chosen = decile == index
        waited = first[chosen]
        if chosen.any():
            within[index] = [(waited <= time).mean() for time in grid]
        filled = ~np.isnan(waited)
        curves.append(kaplan_meier(np.where(filled, waited, horizon), filled))
    return {"orders": table, "edges": edges, "decile": decile, "grid": grid,
            "within": within, "km": curves}


MODELS = ("risk-averse", "power1", "power2", "power3", "log")
BUCKETS = ((0, 1), (1, 10), (10, 60))  # seconds since arrival


def _weight(model, shares):
    if model == "log":
        return math.log1p(shares)
    return shares ** int(model[-1])


class _Estimate:
    """One model's estimate of a joiner's place, told each message of the
    level-total feed, and its fills by the fills model's rules on it."""

    def __init__(self, model, ahead, shares):
        self.model, self.ahead, self.left = model, float(ahead), float(shares)
        self.shares = shares
        self.first = None

    def fill(self, time, got):
        got = min(got, self.left)
        if got > 0:
            self.left -= got
            if self.first is None:
                self.first = time

    def message(self, time, kind, size, same_price, same_side, worse, crossing, volume):
        """A message of `kind` and `size`: at the joiner's price and side, at
        a worse price on its side (an execution there trades through it),
        or an arrival on the other side at or through its price; `volume`
        the level's visible volume before it."""
        if kind == 4 and same_price:
            self.fill(time, size - self.ahead)  # the shares beyond those ahead
            self.ahead = max(0.0, self.ahead - size)
        elif kind == 4 and same_side and worse:
            self.fill(time, size)
        elif kind == 1 and crossing:
            self.fill(time, size)
        elif kind in (2, 3) and same_price and self.model != "risk-averse":
            behind = max(0.0, volume - self.ahead - self.shares)
            front, back = _weight(self.model, self.ahead), _weight(self.model, behind)
            share = 1.0 if front + back == 0 else front / (front + back)
            self.ahead = max(0.0, self.ahead - size * share)


def exact_ahead(messages, side, price, ahead):
    """The exact shares ahead of a joiner after each of `messages` (LOBSTER
    rows that follow its arrival, with the venue's order ids): an order at
    its price and side that leaves, or executes, moves it forward unless
    that order was added after it, and so is behind it."""
    path, behind, exact = [], set(), float(ahead)
    for _, kind, ident, size, at_price, direction in messages:
        if direction == side and at_price == price:
            if kind == 1:
                behind.add(ident)
            elif kind in (2, 3, 4) and ident not in behind:
                exact = max(0.0, exact - size)
        path.append(exact)
    return path


def _level_volume(row, side, price):
    """The visible volume at `price` on a side of a LOBSTER book row."""
    column = 2 if side > 0 else 0
    for level in range(len(row) // 4):
        if row[4 * level + column] == price:
            return row[4 * level + column + 1]
    return 0.0


def queue_scoreboard(path, stock, every=60, horizon=60, shares=100, levels=10):
    """Queue models scored against the exact queue, on an ITCH 5.0 day.

    queue_scoreboard(path, stock, every=60, horizon=60, shares=100, levels=10)
        -> {model: {measure: value}}

    The joiners of queue_odds, each estimated from what a level-total feed
    shows (the stock's LOBSTER pair at `levels` levels, as itch_lobster
    writes it from the day) by each model of docs/measures.md
    (risk-averse, power1, power2, power3, log), against the exact queue.
    Per model: mae (the mean absolute error of the shares ahead over every
    message of the joiners' lives), mae_0_1, mae_1_10, mae_10_60 (the same
    by seconds since arrival), agree (the share of joiners whose filled or
    not within the horizon is the exact answer), first_fill_error (the mean
    of the model's time to a first fill less the exact one, where both
    filled), and joiners.
    """
    import numpy as np  # pylint: disable=import-outside-toplevel

    orders, ahead = _joiners(path, stock, every, horizon, shares)
    fills = _limitbook.itch_fills(path, stock, orders)
    exact_first, exact_complete = _fill_times(fills, len(orders), orders[:, 0], shares)
    # A joiner's life ends at its cancel, or at the fill that completes it.
    ends = np.where(np.isnan(exact_complete), orders[:, 4], orders[:, 0] + exact_complete)
    messages, book = _limitbook.itch_lobster(path, stock, levels=levels, start="09:30:00",
                                             end="16:00:00")
    nanoseconds = np.round(messages[:, 0] * 1e9)
    errors = {model: [] for model in MODELS}
    buckets = {model: {bucket: [] for bucket in BUCKETS} for model in MODELS}
    model_first = {model: np.full(len(orders), np.nan) for model in MODELS}
    for index, (arrival, side, price, _, _) in enumerate(orders):
        first = np.searchsorted(nanoseconds, round(arrival * 1e9), side="right")
        last = np.searchsorted(nanoseconds, round(ends[index] * 1e9), side="right")
        estimates = [_Estimate(model, ahead[index], shares) for model in MODELS]
        exact_path = exact_ahead(messages[first:last], side, price, ahead[index])
        for at, exact in zip(range(first, last), exact_path):
            time, kind, _, size, at_price, direction = messages[at]
            same_side = direction == side
            same_price = same_side and at_price == price
            # The level's volume only matters to a cancel at its price.
            volume = (_level_volume(book[at - 1], side, price)
                      if same_price and kind in (2, 3) and at > 0 else 0.0)
            worse = at_price < price if side > 0 else at_price > price
            crossing = not same_side and (at_price <= price if side > 0 else at_price >= price)
            since = time - arrival
            bucket = next((bucket for bucket in BUCKETS
                           if bucket[0] <= since < bucket[1]
                           or since == bucket[1] == BUCKETS[-1][1]), None)
            for estimate in estimates:
                estimate.message(since, kind, size, same_price, same_side, worse, crossing,
                                 volume)
                error = abs(estimate.ahead - exact)
                errors[estimate.model].append(error)
                if bucket is not None:
                    buckets[estimate.model][bucket].append(error)
        for estimate in estimates:
            if estimate.first is not None:
                model_first[estimate.model][index] = estimate.first
    board = {}
    exact_filled = ~np.isnan(exact_first)
    for model in MODELS:
        filled = ~np.isnan(model_first[model])
        both = filled & exact_filled
        board[model] = {
            "mae": float(np.mean(errors[model])) if errors[model] else math.nan,
            **{f"mae_{low}_{high}": float(np.mean(values)) if values else math.nan
               for (low, high), values in buckets[model].items()},
            "agree": float(np.mean(filled == exact_filled)) if len(orders) else math.nan,
            "first_fill_error": float(np.mean(model_first[model][both] - exact_first[both]))
            if both.any() else math.nan,
            "joiners": len(orders),
        }
    return board

