"""Tests of limitbook.itch_stocks and limitbook.itch_lobster on the bundled simulated ITCH day."""

import gzip
import os
import pathlib
import re
import signal
import struct
import subprocess
import threading
import time

import numpy as np
import pytest

import limitbook
from terminal import read_until_closed

ROOT = pathlib.Path(__file__).parents[2]
DATA = pathlib.Path(os.environ.get("LIMITBOOK_DATA", ROOT / "data" / "lobster")).parent / "itch"
DAY = DATA / "01022026.SIMULATED_ITCH50"
ITCH_TOOL = os.environ.get("LIMITBOOK_ITCH")


def count_by_hand(data):
    """The directory's stocks and their book messages, read with struct."""
    stocks, counts, at = {}, {}, 0
    while at < len(data):
        (length,) = struct.unpack_from(">H", data, at)
        message = data[at + 2:at + 2 + length]
        at += 2 + length
        kind = chr(message[0])
        (locate,) = struct.unpack_from(">H", message, 1)
        if kind == "R" and locate not in stocks:
            stocks[locate] = message[11:19].decode().rstrip()
            counts[stocks[locate]] = 0
        elif kind in "AFECXDU" and locate in stocks:
            counts[stocks[locate]] += 1
    return counts


def test_counts_every_stocks_book_messages_in_directory_order(tmp_path):
    data = DAY.read_bytes()
    expected = count_by_hand(data)
    stocks = limitbook.itch_stocks(DAY)
    assert stocks == expected and list(stocks) == list(expected)
    assert len(stocks) == 20 and sum(stocks.values()) > 10000
    zipped = tmp_path / "day.data"
    zipped.write_bytes(gzip.compress(data))
    assert limitbook.itch_stocks(zipped) == expected
    odd = os.fsencode(tmp_path) + b"/day-\xff"
    with open(odd, "wb") as out:
        out.write(data)
    assert limitbook.itch_stocks(odd) == expected


def test_errors_name_the_file_and_the_byte(tmp_path):
    cut = tmp_path / "cut"
    data = DAY.read_bytes()
    cut.write_bytes(data[:1000])
    with pytest.raises(ValueError, match=r"cut: byte \d+: the file ends inside a message"):
        limitbook.itch_stocks(cut)
    with pytest.raises(FileNotFoundError):
        limitbook.itch_stocks(tmp_path / "missing")
    with pytest.raises(TypeError):
        limitbook.itch_stocks(3.5)
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    assert limitbook.itch_stocks(empty) == {}


def read_pair(directory, levels):
    """The LOBSTER pair limitbook-itch wrote for AAAA, as arrays."""
    stem = directory / f"AAAA_2026-01-02_34200000_57600000_{{}}_{levels}.csv"
    return (np.loadtxt(str(stem).format("message"), delimiter=",", ndmin=2),
            np.loadtxt(str(stem).format("orderbook"), delimiter=",", dtype=np.int64, ndmin=2))


@pytest.mark.skipif(not ITCH_TOOL, reason="LIMITBOOK_ITCH is not set")
def test_itch_lobster_returns_the_rows_of_the_files(tmp_path):
    subprocess.run([ITCH_TOOL, str(DAY), "--lobster", str(tmp_path), "--stock", "AAAA",
                    "--levels", "3"], check=True)
    messages, book = limitbook.itch_lobster(DAY, "AAAA", levels=3)
    expected_messages, expected_book = read_pair(tmp_path, 3)
    assert messages.dtype == np.float64 and book.dtype == np.int64
    assert np.array_equal(messages, expected_messages)
    assert np.array_equal(book, expected_book)
    assert set(messages[:, 1]) >= {1, 2, 3, 4, 5, 6}


def test_itch_lobster_queue_is_the_place_before_each_row():
    messages, book, queue = limitbook.itch_lobster(DAY, "AAAA", levels=1, queue=True)
    assert queue.shape == (len(messages), 2) and queue.dtype == np.int64
    kinds = messages[:, 1]
    assert (queue[kinds >= 5] == -1).all()
    assert (queue[kinds <= 4] >= 0).all()
    # An order at the best bid or ask with nothing ahead is at the front.
    assert ((queue[:, 0] == 0) == (queue[:, 1] == 0)).all()
    # An execution at level 1 takes the front of the queue.
    executions = (kinds == 4)
    assert (queue[executions] == 0).all()
    # A new order at the best level arrives behind the level's volume.
    for row in np.flatnonzero(kinds == 1)[:50]:
        side = 2 if messages[row, 5] == 1 else 0
        if book[row, side] == messages[row, 4]:
            assert queue[row, 0] == book[row, side + 1] - messages[row, 3]


def test_itch_lobster_keeps_to_the_window_and_refuses_what_it_cannot_use(tmp_path):
    messages, _ = limitbook.itch_lobster(DAY, "BAAA", start="10:00:00", end="11:00:00")
    assert len(messages) > 0
    assert messages[:, 0].min() >= 36000 and messages[:, 0].max() < 39600
    with pytest.raises(ValueError, match="no stock NOPE in the directory"):
        limitbook.itch_lobster(DAY, "NOPE")
    for arguments in ({"levels": 0}, {"start": "9:30"}, {"end": "24:00:01"},
                      {"start": "11:00:00", "end": "10:00:00"}):
        with pytest.raises(ValueError):
            limitbook.itch_lobster(DAY, "AAAA", **arguments)
    cut = tmp_path / "cut"
    cut.write_bytes(DAY.read_bytes()[:5000])
    with pytest.raises(ValueError, match=r"cut: byte \d+: the file ends inside a message"):
        limitbook.itch_lobster(cut, "AAAA")
    with pytest.raises(FileNotFoundError):
        limitbook.itch_lobster(tmp_path / "missing", "AAAA")


def itch_message(kind, locate, body):
    """One framed ITCH message: its length, then the 11-byte header and `body`."""
    message = kind.encode() + struct.pack(">HH", locate, 0) + (1).to_bytes(6, "big") + body
    return struct.pack(">H", len(message)) + message


def directory_entry(locate, code):
    """An R message naming `code` (bytes) for `locate`."""
    body = (code.ljust(8) + b"NQ" + struct.pack(">I", 100) + b"NC  PNN1N"
            + struct.pack(">I", 0) + b"N")
    return itch_message("R", locate, body)


def add_order(locate, reference):
    """An A message: a bid for 100 shares at $10."""
    return itch_message("A", locate, struct.pack(">Q", reference) + b"B"
                        + struct.pack(">I", 100) + b"ABC     " + struct.pack(">I", 100000))


@pytest.mark.parametrize("call", [
    lambda day, out: limitbook.itch_stocks(day),
    lambda day, out: limitbook.itch_lobster(day, "AAAA"),
    lambda day, out: limitbook.itch_lobster_files(day, out, ["AAAA"]),
    lambda day, out: limitbook.itch_fills(day, "AAAA", np.zeros((0, 5))),
], ids=["itch_stocks", "itch_lobster", "itch_lobster_files", "itch_fills"])
def test_ctrl_c_is_heard_while_messages_are_skipped(endless_unknown_messages, tmp_path, call):
    timer = threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call(endless_unknown_messages, tmp_path)
    finally:
        timer.cancel()
    assert os.listdir(tmp_path) == []


def test_paths_with_an_embedded_null_byte_are_refused(tmp_path):
    bad = str(DAY) + "\0junk"
    pair = ROOT / "data" / "lobster" / "AAAA_2026-01-05_34200000_36000000_message_1.csv"
    for call in (lambda: limitbook.itch_stocks(bad),
                 lambda: limitbook.itch_stocks(os.fsencode(bad)),
                 lambda: limitbook.itch_lobster(bad, "AAAA"),
                 lambda: limitbook.itch_fills(bad, "AAAA", np.zeros((0, 5))),
                 lambda: limitbook.itch_lobster_files(bad, tmp_path, ["AAAA"]),
                 lambda: limitbook.itch_lobster_files(DAY, str(tmp_path) + "\0x", ["AAAA"]),
                 lambda: limitbook.lobster_book(str(pair) + "\0x"),
                 lambda: limitbook.lobster_queue(pair, str(pair) + "\0x")):
        with pytest.raises(ValueError, match="embedded null byte"):
            call()
    assert os.listdir(tmp_path) == []


def test_itch_lobster_files_checks_its_date(tmp_path):
    for date in ("not a date", "2026/01/02", "2026-13-02", "2026-01-02/x"):
        with pytest.raises(ValueError, match="date must be YYYY-MM-DD"):
            limitbook.itch_lobster_files(DAY, tmp_path, ["AAAA"], date=date)
    for date in (20260102, b"2026-01-02"):
        with pytest.raises(TypeError, match="date must be a str"):
            limitbook.itch_lobster_files(DAY, tmp_path, ["AAAA"], date=date)
    assert os.listdir(tmp_path) == []
    rows = limitbook.itch_lobster_files(DAY, tmp_path, ["AAAA"], date="2026-01-03", levels=1)
    assert rows["AAAA"] > 0
    assert sorted(os.listdir(tmp_path)) == [
        "AAAA_2026-01-03_34200000_57600000_message_1.csv",
        "AAAA_2026-01-03_34200000_57600000_orderbook_1.csv"]


def test_itch_stocks_shows_every_code_and_keeps_one_named_twice(tmp_path):
    day = tmp_path / "day"
    day.write_bytes(directory_entry(1, b"\xff\xfeAB") + directory_entry(2, b"AAA")
                    + directory_entry(3, b"AAA") + add_order(2, 1) + add_order(3, 2)
                    + add_order(3, 3))
    with pytest.warns(RuntimeWarning, match="names AAA again, for locate 3: its entry is AAA@3"):
        stocks = limitbook.itch_stocks(day)
    assert stocks == {"\\xff\\xfeAB": 0, "AAA": 1, "AAA@3": 2}


@pytest.mark.skipif(not ITCH_TOOL, reason="LIMITBOOK_ITCH is not set")
@pytest.mark.parametrize("on_terminal", [True, False], ids=["terminal", "pipe"])
def test_limitbook_itch_shows_progress_on_a_terminal_only(tmp_path, on_terminal):
    """The day arrives through a FIFO in two parts, a second apart: a
    progress line on a terminal, nothing else anywhere."""
    fifo = tmp_path / "day"
    os.mkfifo(fifo)
    controller, terminal = os.openpty() if on_terminal else os.pipe()
    process = subprocess.Popen([ITCH_TOOL, str(fifo), "--final-books", "1"],
                               stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    data = DAY.read_bytes()
    with open(fifo, "wb") as out:
        out.write(data[:len(data) // 2])
        out.flush()
        time.sleep(1)
        out.write(data[len(data) // 2:])
    shown = read_until_closed(controller)
    assert process.wait() == 0
    if on_terminal:
        assert re.search(rb"\r\x1b\[K0 MB, [0-9.]+M messages/s", shown), shown
        assert shown.endswith(b"\r\x1b[K"), shown
    else:
        assert shown == b""


EVENTS = ["take", "queue", "through", "cross", "cancel", "end"]


def seconds_text(seconds):
    """Seconds as the nanosecond itch_fills takes them to, in nine decimals."""
    nanoseconds = round(seconds * 1e9)
    return f"{nanoseconds // 10**9}.{nanoseconds % 10**9:09d}"


@pytest.mark.skipif(not ITCH_TOOL, reason="LIMITBOOK_ITCH is not set")
def test_itch_fills_gives_the_rows_of_the_tool(tmp_path):
    rng = np.random.default_rng(5)
    orders = np.column_stack([
        rng.uniform(34200, 57600, 300), rng.choice([1.0, -1.0], 300),
        rng.integers(7480, 7520, 300) * 100.0, rng.integers(1, 2000, 300),
        np.where(rng.random(300) < 0.5, np.nan, 57600.0)])
    orders[:, 4] = np.where(np.isnan(orders[:, 4]), np.nan, orders[:, 0] + 600)
    fills = limitbook.itch_fills(DAY, "AAAA", orders)
    assert fills.shape[1] == 6 and len(fills) > len(orders)
    assert set(fills[:, 2].astype(int)) == {1, 2, 3, 4, 5, 6}
    csv = tmp_path / "orders.csv"
    with open(csv, "w", encoding="utf-8") as out:
        out.write("stock,time,side,price,shares,cancel\n")
        for time, side, price, shares, cancel in orders:
            cancel_text = "" if np.isnan(cancel) else seconds_text(cancel)
            out.write(f"AAAA,{seconds_text(time)},{int(side)},{int(price)},{int(shares)},"
                      f"{cancel_text}\n")
    printed = subprocess.run([ITCH_TOOL, str(DAY), "--fills", str(csv)], check=True,
                             capture_output=True, text=True).stdout.splitlines()
    assert printed[0] == "order,time,event,shares,price,ahead"
    assert len(printed) == len(fills) + 1
    for line, row in zip(printed[1:], fills):
        order, time, event, shares, price, ahead = line.split(",")
        assert (int(order), EVENTS.index(event) + 1, int(shares), int(price), int(ahead)) == (
            row[0], row[2], row[3], row[4], row[5])
        # float64 seconds hold a time of day to within a nanosecond.
        assert abs(float(time) - row[1]) <= 1.5e-9


def test_itch_fills_refuses_what_it_cannot_use():
    good = [36000.0, 1.0, 750000.0, 100.0, np.nan]
    for bad, reason in (([36000.0, 2.0, 750000.0, 100.0, np.nan], "the side"),
                        ([36000.0, 1.0, 0.0, 100.0, np.nan], "the price"),
                        ([36000.0, 1.0, 749400.5, 100.0, np.nan], "the price"),
                        ([36000.0, 1.0, 0.6, 100.0, np.nan], "the price"),
                        ([36000.0, 1.0, 750000.0, 0.5, np.nan], "the shares"),
                        ([-1.0, 1.0, 750000.0, 100.0, np.nan], "the time"),
                        ([36000.0, 1.0, 750000.0, 100.0, 35999.0], "the cancel time")):
        with pytest.raises(ValueError, match=f"orders row 1: {reason}"):
            limitbook.itch_fills(DAY, "AAAA", np.array([good, bad]))
    with pytest.raises(ValueError, match=r"a \(n, 5\) array"):
        limitbook.itch_fills(DAY, "AAAA", np.zeros((2, 4)))
    for orders in (np.array([good]), np.zeros((0, 5))):
        with pytest.raises(ValueError, match="no stock NOPE in the directory"):
            limitbook.itch_fills(DAY, "NOPE", orders)
    assert limitbook.itch_fills(DAY, "AAAA", np.zeros((0, 5))).shape == (0, 6)


def book_at(times, books, grid):
    """The row of `books` of the last time at or before each grid time."""
    at = np.searchsorted(np.round(times * 1e9), np.round(grid * 1e9), side="right") - 1
    return at, books[np.maximum(at, 0)]


def test_itch_snapshots_sample_the_books_the_lobster_rows_show(tmp_path):
    for levels in (1, 10):
        chosen = limitbook.itch_snapshots(DAY, every=60, levels=levels)
        assert list(chosen) == list(limitbook.itch_stocks(DAY))
        for code in ("AAAA", "BAAA"):
            rows = chosen[code]
            assert rows.shape == (391, 1 + 4 * levels)
            assert rows[0, 0] == 34200 and rows[-1, 0] == 57600
            messages, book = limitbook.itch_lobster(DAY, code, levels=levels,
                                                    start="09:30:00", end="16:00:00")
            at, expected = book_at(messages[:, 0], book, rows[:, 0])
            seen = at >= 0  # before the first row the pair shows no book
            assert seen[-1] and np.array_equal(rows[seen, 1:], expected[seen])
    snapshots = chosen
    # The same rows from the .gz, and from a pair written from the day.
    zipped = tmp_path / "01022026.day.gz"
    zipped.write_bytes(gzip.compress(DAY.read_bytes()))
    chosen = limitbook.itch_snapshots(zipped, ["BAAA"], every=60, levels=10)
    assert list(chosen) == ["BAAA"] and np.array_equal(chosen["BAAA"], snapshots["BAAA"])
    limitbook.itch_lobster_files(DAY, tmp_path, ["BAAA"], levels=10)
    stem = tmp_path / "BAAA_2026-01-02_34200000_57600000_"
    pair = limitbook.lobster_snapshots(f"{stem}message_10.csv", f"{stem}orderbook_10.csv",
                                       every=60)
    first = limitbook.lobster_book(f"{stem}message_10.csv", f"{stem}orderbook_10.csv")
    assert pair.shape == snapshots["BAAA"].shape and len(first) > 0
    shown = pair[:, 1] != 9999999999  # from the pair's first row on
    assert np.array_equal(pair[shown], snapshots["BAAA"][shown])


@pytest.mark.skipif(not ITCH_TOOL, reason="LIMITBOOK_ITCH is not set")
def test_itch_snapshots_end_with_the_final_books_and_write_the_tools_csv(tmp_path):
    snapshots = limitbook.itch_snapshots(DAY, every=3600, levels=3, end="23:59:59")
    final = subprocess.run([ITCH_TOOL, str(DAY), "--final-books", "3"], check=True,
                           capture_output=True, text=True).stdout.splitlines()
    for line in final:
        code, _, *cells = line.split(",")
        assert snapshots[code][-1, 1:].tolist() == [float(cell) for cell in cells]
    out = tmp_path / "books.csv"
    subprocess.run([ITCH_TOOL, str(DAY), "--snapshots", "3600", "--levels", "3", "--to",
                    "23:59:59", "--out", str(out)], check=True)
    lines = out.read_text(encoding="utf-8").splitlines()
    assert lines[0].startswith("stock,time,ask_price_1,ask_size_1,bid_price_1,bid_size_1,")
    assert len(lines) == 1 + sum(len(rows) for rows in snapshots.values())
    for line in lines[1:]:
        code, time_text, *cells = line.split(",")
        row = snapshots[code][round((float(time_text) - 34200) / 3600)]
        assert [float(time_text)] + [float(cell) for cell in cells] == row.tolist()


def test_snapshots_refuse_what_they_cannot_use():
    for arguments, reason in ((dict(every=0), "every must be"), (dict(every=-1.0), "every must"),
                              (dict(levels=0), "levels must"),
                              (dict(start="10:00:00", end="09:00:00"),
                               r"start \('10:00:00'\) must not come after end \('09:00:00'\)"),
                              (dict(start="9:30"), "start must be a time of day"),
                              (dict(stocks=["NOPE"]), "no stock NOPE")):
        with pytest.raises(ValueError, match=reason):
            limitbook.itch_snapshots(DAY, **arguments)
    pair = ROOT / "data" / "lobster" / "AAAA_2026-01-05_34200000_36000000_message_1.csv"
    book = str(pair).replace("message", "orderbook")
    for arguments, reason in ((dict(every=0), "every must be"),
                              (dict(start=40000, end=30000), r"start \(40000\) must not"),
                              (dict(end="25:00:00"), "end must be a time of day")):
        with pytest.raises(ValueError, match=reason):
            limitbook.lobster_snapshots(pair, book, **arguments)


def test_itch_measures_agree_with_the_snapshots_and_sum_on_the_clock():
    measures = limitbook.itch_measures(DAY, ["AAAA"], levels=3, every=60)["AAAA"]
    assert set(measures) == {"touch", "ofi_levels", "clock", "trades", "orders", "fleeting"}
    touch, clock = measures["touch"], measures["clock"]
    snapshots = limitbook.itch_snapshots(DAY, ["AAAA"], every=60, levels=1)["AAAA"]
    at, top = book_at(touch[:, 0], touch[:, 1:5], snapshots[:, 0])
    shown = np.where(np.isnan(top), np.array([-9999999999, 0, 9999999999, 0]), top)
    assert np.array_equal(shown[at >= 0][:, [2, 3, 0, 1]], snapshots[at >= 0, 1:])
    # The clock's e is the touch rows' e over each interval (t_k-1, t_k].
    edges = np.round(snapshots[:, 0] * 1e9)
    which = np.searchsorted(edges, np.round(touch[:, 0] * 1e9), side="left")
    inside = (which >= 1) & (which < len(edges))
    sums = np.bincount(which[inside], weights=touch[inside, 8], minlength=len(edges))[1:]
    assert clock.shape == (390, 7) and np.allclose(clock[:, 1], sums)
    assert np.allclose(clock[1:, 6], np.diff(clock[:, 5]), equal_nan=True)
    trades, orders = measures["trades"], measures["orders"]
    assert trades.shape[1] == 7 + 2 * 4 and set(trades[:, 1]) <= {ord("E"), ord("C"), ord("P")}
    assert set(orders[:, 3]) <= {1, 2, 3, 4} and 0 <= measures["fleeting"] <= 1
    assert np.all(np.isnan(orders[orders[:, 3] == 4, 2]))


def test_itch_measures_refuse_what_they_cannot_use():
    for arguments, reason in ((dict(stocks=["NOPE"]), "no stock NOPE"),
                              (dict(stocks=[]), "stocks must name"),
                              (dict(levels=0), "levels must"), (dict(every=0), "every must"),
                              (dict(horizons=(1, 0)), "horizons must")):
        with pytest.raises(ValueError, match=reason):
            limitbook.itch_measures(DAY, **{"stocks": ["AAAA"], **arguments})
