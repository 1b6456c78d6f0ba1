"""The days a view serves: ITCH files and LOBSTER pairs, each a set of
stocks whose histories are read when first asked for and kept while used."""

import collections
import csv
import math
import os
import re
import threading

import numpy as np

import limitbook

from .history import StockHistory

# Stocks whose histories are kept, across every day served.
_KEPT = 8
# Read before the page is served: each day's busiest stock, and more of the
# busiest while they hold fewer book messages than this together.
_READ_AHEAD_MESSAGES = 5_000_000

_LOBSTER_NAME = re.compile(r"^(?P<code>[^_]+)_(?P<rest>.+)_message_(?P<levels>\d+)\.csv$")

EVENTS = ("take", "queue", "through", "cross", "cancel", "end")


class ViewError(ValueError):
    """A request the view cannot answer, said in a line."""


class Source:
    """One day: its name, its stocks with their message counts, and each
    stock's history and hypothetical orders' fills on demand."""

    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        self.stocks = {}
        self.orders = {}  # code: float64 (n, 5), as itch_fills takes them

    def load(self, codes):
        """{code: StockHistory} of the stocks `codes`, read from the file in
        one pass."""
        raise NotImplementedError

    def fills(self, code, orders):
        """The fills' rows of `orders` for the stock."""
        raise NotImplementedError


class ItchDay(Source):
    """A NASDAQ TotalView-ITCH 5.0 file, plain or gzip."""

    kind = "itch"

    def __init__(self, path):
        super().__init__(path)
        self.stocks = limitbook.itch_stocks(path)

    def load(self, codes):
        return {code: StockHistory(history)
                for code, history in limitbook.itch_histories(self.path, codes).items()}

    def fills(self, code, orders):
        return limitbook.itch_fills(self.path, code, orders)


class LobsterPair(Source):
    """A LOBSTER message file, with its orderbook file when one lies beside
    it (CODE_..._message_N.csv and CODE_..._orderbook_N.csv)."""

    kind = "lobster"

    def __init__(self, path):
        super().__init__(path)
        match = _LOBSTER_NAME.match(self.name)
        if not match:
            raise ViewError(f"{path}: not a LOBSTER message file's name "
                            "(CODE_DATE_START_END_message_LEVELS.csv)")
        orderbook = os.path.join(
            os.path.dirname(path),
            f"{match['code']}_{match['rest']}_orderbook_{match['levels']}.csv")
        self.orderbook = orderbook if os.path.exists(orderbook) else None
        with open(path, "rb") as messages:
            count = sum(chunk.count(b"\n") for chunk in iter(lambda: messages.read(1 << 20), b""))
        self.stocks = {match["code"]: count}

    def load(self, codes):
        return {code: StockHistory(limitbook.lobster_history(self.path, self.orderbook))
                for code in codes}

    def fills(self, code, orders):
        return limitbook.lobster_fills(self.path, self.orderbook, orders)


def open_source(path):
    """The Source a command line's path names."""
    if _LOBSTER_NAME.match(os.path.basename(path)):
        return LobsterPair(path)
    return ItchDay(path)


class Library:
    """The days served, and the histories read from them, the least
    recently used given up beyond a few."""

    def __init__(self, sources):
        self.sources = list(sources)
        self._kept = collections.OrderedDict()
        self._lock = threading.Lock()
        self._loading = {}  # (day, code): a lock held while it is read

    def source(self, day):
        if not 0 <= day < len(self.sources):
            raise ViewError(f"no day {day}: days are 0 to {len(self.sources) - 1}")
        return self.sources[day]

    def stock(self, day, code):
        """The history of the stock `code` of day `day`."""
        source = self.source(day)
        if code not in source.stocks:
            raise ViewError(f"no stock {code!r} in {source.name}")
        key = (day, code)
        with self._lock:
            if key in self._kept:
                self._kept.move_to_end(key)
                return self._kept[key]
            loading = self._loading.setdefault(key, threading.Lock())
        with loading:
            with self._lock:
                if key in self._kept:
                    return self._kept[key]
            history = source.load([code])[code]
            with self._lock:
                self._kept[key] = history
                while len(self._kept) > _KEPT:
                    self._kept.popitem(last=False)
                self._loading.pop(key, None)
            return history

    def read_ahead(self):
        """Reads, before any page asks, the stocks a page opens on: each
        day's busiest, and more of the busiest while few enough messages
        (one pass over each day). Yields each day's name before reading."""
        budget = _READ_AHEAD_MESSAGES
        for day, source in enumerate(self.sources):
            busiest = sorted(source.stocks, key=source.stocks.get, reverse=True)
            chosen = []
            for code in busiest:
                if chosen and (len(self._kept) + len(chosen) >= _KEPT
                               or source.stocks[code] > budget):
                    break
                chosen.append(code)
                budget -= source.stocks[code]
            if not chosen:
                continue
            yield source.name
            for code, history in source.load(chosen).items():
                with self._lock:
                    self._kept[(day, code)] = history

    def fills(self, day, code):
        """The stock's hypothetical orders and their stories: a list of
        {"order", "time", "side", "price", "shares", "cancel", "rows"}, each
        row [time, event, shares, price, ahead], times in seconds."""
        source = self.source(day)
        if code not in source.stocks:
            raise ViewError(f"no stock {code!r} in {source.name}")
        orders = source.orders.get(code)
        if orders is None:
            return []
        rows = source.fills(code, orders)
        stories = []
        for index, (time, side, price, shares, cancel) in enumerate(orders):
            mine = rows[rows[:, 0] == index]
            stories.append({
                "order": index,
                "time": float(time),
                "side": int(side),
                "price": int(price),
                "shares": int(shares),
                "cancel": None if math.isnan(cancel) else float(cancel),
                "rows": [[float(row[1]), EVENTS[int(row[2]) - 1], int(row[3]), int(row[4]),
                          int(row[5])] for row in mine],
            })
        return stories


def read_orders(path):
    """The hypothetical orders of a CSV file with the header
    stock,time,side,price,shares,cancel (as limitbook-itch --fills reads
    it), by stock: {code: float64 (n, 5)}. Raises ViewError naming the
    line at fault."""
    by_stock = collections.defaultdict(list)
    with open(path, newline="", encoding="utf-8") as file:
        reader = csv.reader(file)
        header = next(reader, None)
        if header != ["stock", "time", "side", "price", "shares", "cancel"]:
            raise ViewError(f"{path}:1: the header must be stock,time,side,price,shares,cancel")
        for line, row in enumerate(reader, start=2):
            if not row:
                continue
            if len(row) != 6:
                raise ViewError(f"{path}:{line}: 6 fields, not {len(row)}")
            code, time, side, price, shares, cancel = row
            try:
                values = [float(time), int(side), int(price), int(shares),
                          float(cancel) if cancel else math.nan]
            except ValueError:
                raise ViewError(f"{path}:{line}: not an order: {','.join(row)}") from None
            if values[1] not in (1, -1) or values[2] < 1 or values[3] < 1:
                raise ViewError(f"{path}:{line}: side 1 or -1, price and shares above 0")
            by_stock[code].append(values)
    return {code: np.array(rows, dtype=np.float64) for code, rows in by_stock.items()}
