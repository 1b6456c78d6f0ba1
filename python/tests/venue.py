"""A simulated venue that knows where every order stands in its queue.

Orders rest at price levels, each a queue in arrival order; an order whose
size is cut (a partial cancel or a partial execution) keeps its place, and
executions take the front order of the best level, as on NASDAQ. The venue
writes what a LOBSTER vendor would: a message file that keeps only the
messages at prices within the book file's first levels (an order placed or
cancelled deeper leaves no trace) and a book file with a row after each
message. Orders from before the file start the book. For every message
written it also keeps the truth a replay is measured against: the shares
and orders ahead of the order the message names, just before it applies.

    venue = Venue(levels=5, seed=1)
    venue.run(3000)
    venue.write(messages_path, orderbook_path)
    venue.truth  # one Truth per message
"""

import dataclasses

import numpy as np

NO_ASK, NO_BID = 9999999999, -9999999999
TICK = 100  # one cent, in LOBSTER's units of 1/10,000 dollar


@dataclasses.dataclass(frozen=True)
class Truth:
    """The venue's view of one written message."""

    kind: int
    volume_ahead: int  # -1 for a message that names no resting order
    rank: int
    known: bool        # the order's own new-order message is in the file
    clean: bool        # known, at a price that never left the window


class Venue:
    """A price-time venue, stepped by run() or by its scripted operations."""

    def __init__(self, levels, seed=0, before=200):
        self.levels = levels
        self.rng = np.random.default_rng(seed)
        self.books = {True: {}, False: {}}  # bid -> price -> {id: size}
        self.orders = {}   # id -> (bid, price)
        self.placed = {}   # id -> step of a written new-order message
        # Each step's window edge per side: the last shown price, or a
        # price beyond every other while the whole side shows.
        self.edges = {True: np.empty(1024, np.int64), False: np.empty(1024, np.int64)}
        self.steps = 0
        self.next_id = 1
        self.time = 34200.0
        self.messages, self.rows, self.truth = [], [], []
        for _ in range(before):
            self.new(*self._random_order(), write=False)
        self.first_step = self.steps

    # The book.

    def side(self, bid):
        """The first levels of a side: [(price, shares), ...], best first."""
        prices = sorted(self.books[bid], reverse=bid)[:self.levels]
        return [(p, sum(self.books[bid][p].values())) for p in prices]

    def _edge(self, bid):
        """The last shown price of a side, or None while all of it shows."""
        shown = self.side(bid)
        return shown[-1][0] if len(shown) == self.levels else None

    def _in_window(self, bid, price, edge):
        return edge is None or (price >= edge if bid else price <= edge)

    def _stayed_in_window(self, order):
        """Whether the order's price lay within the file's levels at every
        step of the file so far."""
        bid, price = self.orders[order]
        edges = self.edges[bid][self.first_step:self.steps]
        return bool(price >= edges.max()) if bid else bool(price <= edges.min())

    def _ahead(self, order):
        bid, price = self.orders[order]
        volume = rank = 0
        for other, size in self.books[bid][price].items():
            if other == order:
                return volume, rank
            volume += size
            rank += 1
        raise AssertionError("order not in its queue")

    def _truth(self, kind, order):
        volume, rank = self._ahead(order)
        known = order in self.placed
        return Truth(kind, volume, rank, known, known and self._stayed_in_window(order))

    # Operations; each writes its message when its price is in the window.

    def new(self, bid, price, size, write=True):
        """Places an order at the back of its queue; returns its id."""
        order = self.next_id
        self.next_id += 1
        queue = self.books[bid].setdefault(price, {})
        truth = Truth(1, sum(queue.values()), len(queue), True, True)
        queue[order] = size
        self.orders[order] = (bid, price)
        if write and self._in_window(bid, price, self._edge(bid)):
            self.placed[order] = self.steps
            self._write(1, order, size, price, 1 if bid else -1, truth)
        else:
            self._step()
        return order

    def cut(self, order, size, kind=2):
        """Takes shares off an order in place: 2 a cancel, 4 an execution."""
        self._change(kind, order, size)

    def delete(self, order):
        self._change(3, order, None)

    def execute(self, bid, size=None):
        """Executes the front order of a side's best level, all of it by
        default; returns its id."""
        best = max(self.books[bid]) if bid else min(self.books[bid])
        order, left = next(iter(self.books[bid][best].items()))
        self._change(4, order, left if size is None else min(size, left))
        return order

    def other(self, kind):
        """A message about no resting order: 5, 6 or 7."""
        self._write(kind, 0, 0, -1, -1, Truth(kind, -1, -1, False, False))

    def run(self, steps):
        """Random flow: new orders near the spread, cancels anywhere,
        executions at the front of the best levels, a few messages of
        types 5 to 7."""
        for _ in range(steps):
            draw = self.rng.random()
            if draw < 0.02:
                self.other(int(self.rng.choice([5, 6, 7])))
            elif draw < 0.5 or len(self.orders) < 20:
                self.new(*self._random_order())
            elif draw < 0.65:
                bid = bool(self.rng.integers(2))
                if self.books[bid]:
                    self.execute(bid, int(self.rng.integers(1, 8)) * 100)
            else:
                order = int(self.rng.choice(list(self.orders)))
                size = self.books[self.orders[order][0]][self.orders[order][1]][order]
                if self.rng.random() < 0.3 and size > 100:
                    self.cut(order, int(self.rng.integers(1, size // 100)) * 100)
                else:
                    self.delete(order)

    def write(self, messages_path, orderbook_path):
        messages_path.write_text("".join(self.messages))
        orderbook_path.write_text("".join(self.rows))

    def truth_array(self):
        """The truth as lobster_queue's layout: (volume ahead, rank) rows,
        -1 and -1 where the order is not known to the file."""
        return np.array([(t.volume_ahead, t.rank) if t.known else (-1, -1)
                         for t in self.truth], dtype=np.int64).reshape(-1, 2)

    # Internals.

    def _random_order(self):
        bid = bool(self.rng.integers(2))
        asks, bids = self.side(False), self.side(True)
        mid = (asks[0][0] + bids[0][0]) // 2 if asks and bids else 2_000_000
        price = mid + (-1 if bid else 1) * int(
            self.rng.integers(1, 3 * self.levels + 4)) * TICK
        if bid and asks:
            price = min(price, asks[0][0] - TICK)
        if not bid and bids:
            price = max(price, bids[0][0] + TICK)
        return bid, price, int(self.rng.integers(1, 10)) * 100

    def _change(self, kind, order, size):
        bid, price = self.orders[order]
        queue = self.books[bid][price]
        taken = queue[order] if size is None else size
        truth = self._truth(kind, order)
        visible = self._in_window(bid, price, self._edge(bid))
        queue[order] -= taken
        if queue[order] == 0:
            del queue[order], self.orders[order]
            self.placed.pop(order, None)
            if not queue:
                del self.books[bid][price]
        if visible:
            self._write(kind, order, taken, price, 1 if bid else -1, truth)
        else:
            self._step()

    def _step(self):
        if self.steps == len(self.edges[True]):
            for bid in (True, False):
                self.edges[bid] = np.resize(self.edges[bid], 2 * self.steps)
        for bid in (True, False):
            edge = self._edge(bid)
            self.edges[bid][self.steps] = (edge if edge is not None
                                           else (-1 if bid else NO_ASK))
        self.steps += 1

    def _write(self, kind, order, size, price, direction, truth):
        self.time += float(self.rng.random())
        self.messages.append(
            f"{self.time:.6f},{kind},{order},{size},{price},{direction}\n")
        asks, bids = self.side(False), self.side(True)
        row = []
        for level in range(self.levels):
            row += list(asks[level]) if level < len(asks) else [NO_ASK, 0]
            row += list(bids[level]) if level < len(bids) else [NO_BID, 0]
        self.rows.append(",".join(map(str, row)) + "\n")
        self.truth.append(truth)
        self._step()
