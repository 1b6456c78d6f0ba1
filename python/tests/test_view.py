"""Tests of the browser view's history, server and command line, without a
browser (test_view_page.py drives the page in one)."""

import csv
import os
import pathlib
import socket
import subprocess
import sys

import numpy as np
import pytest

import limitbook

starlette = pytest.importorskip("starlette", reason="python3-starlette is not installed")
pytest.importorskip("httpx", reason="python3-httpx (Starlette's test client) is not installed")

from starlette.testclient import TestClient  # noqa: E402

from limitbook.view.history import StockHistory  # noqa: E402
from limitbook.view.server import HEADER, make_app  # noqa: E402
from limitbook.view.sources import Library, ViewError, open_source, read_orders  # noqa: E402

ROOT = pathlib.Path(__file__).parents[2]
LOBSTER = pathlib.Path(os.environ.get("LIMITBOOK_DATA", ROOT / "data" / "lobster"))
DAY = LOBSTER.parent / "itch" / "01022026.SIMULATED_ITCH50"
MESSAGES = LOBSTER / "AAAA_2026-01-05_34200000_36000000_message_10.csv"
PAIR = LOBSTER / "AAAA_2026-01-05_34200000_36000000_message_1.csv"
LEVELS = 20


def snapshot(stock, seconds, levels=LEVELS):
    """limitbook.itch_snapshots' book of `stock` at one time, as ladders."""
    row = limitbook.itch_snapshots(DAY, [stock], levels=levels, start=seconds,
                                   end=seconds)[stock][0, 1:].reshape(levels, 4)
    asks = [[int(p), int(s)] for p, s, _, _ in row if s > 0]
    bids = [[int(p), int(s)] for _, _, p, s in row if s > 0]
    return bids, asks


def write_orders(path, rows):
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file)
        writer.writerow(["stock", "time", "side", "price", "shares", "cancel"])
        writer.writerows(rows)


ORDERS = [["AAAA", "34300", "1", "749400", "100", ""],
          ["AAAA", "36000", "-1", "750300", "200", "45000"],
          ["BAAA", "40000", "1", "1", "100", ""]]


@pytest.fixture(name="client")
def fixture_client(tmp_path):
    write_orders(tmp_path / "orders.csv", ORDERS)
    sources = [open_source(str(DAY)), open_source(str(MESSAGES))]
    orders = read_orders(tmp_path / "orders.csv")
    sources[0].orders = {code: rows for code, rows in orders.items() if code in sources[0].stocks}
    return TestClient(make_app(Library(sources)), raise_server_exceptions=False)


def test_the_history_rebuilds_the_book_at_every_time():
    history = StockHistory(limitbook.itch_histories(DAY, ["AAAA"])["AAAA"])
    # Checkpoints every few changes, so that the sums cross several.
    history_small = StockHistory(limitbook.itch_histories(DAY, ["AAAA"])["AAAA"], span=50)
    for seconds in (10800, 34200, 34300.5, 37800, 45000.000000001, 57600):
        bids, asks = snapshot("AAAA", seconds)
        for each in (history, history_small):
            ladder = each.ladder(round(seconds * 1e9), LEVELS)
            assert [level[:2] for level in ladder["bids"]] == bids, seconds
            assert [level[:2] for level in ladder["asks"]] == asks, seconds
            assert all(level[2] >= 1 for level in ladder["bids"] + ladder["asks"])
        touch = history.touch(np.array([round(seconds * 1e9)]))
        assert (int(touch[0][0]), int(touch[1][0])) == (bids[0][0] if bids else 0,
                                                         asks[0][0] if asks else 0)


def test_order_counts_follow_the_orders():
    """A LOBSTER file alone, replayed by hand: every level's orders."""
    history = StockHistory(limitbook.lobster_history(MESSAGES))
    resting = {}
    rows = np.loadtxt(MESSAGES, delimiter=",")
    checked = 0
    for index, (time, kind, order, size, price, direction) in enumerate(rows):
        kind, order, size, price = int(kind), int(order), int(size), int(price)
        if kind == 1:
            resting[order] = [int(direction), price, size]
        elif kind in (2, 3, 4) and order in resting:
            resting[order][2] -= size if kind != 3 else resting[order][2]
            if resting[order][2] <= 0:
                del resting[order]
        if index % 997 == 0 and (index + 1 == len(rows) or rows[index + 1][0] != time):
            expected = {}
            for side, level_price, _ in resting.values():
                expected[(side, level_price)] = expected.get((side, level_price), 0) + 1
            ladder = history.ladder(round(time * 1e9), 1000)
            got = {(1, p): o for p, _, o in ladder["bids"]}
            got.update({(-1, p): o for p, _, o in ladder["asks"]})
            assert got == expected, time
            checked += 1
    assert checked > 5


def test_the_heatmap_holds_the_volume_and_the_touch_of_each_column():
    history = StockHistory(limitbook.itch_histories(DAY, ["AAAA"])["AAAA"])
    start, end, low, high = 34200 * 10**9, 36000 * 10**9, 749000, 751000
    columns, rows = 30, 20
    bids, asks = history.heatmap(start, end, low, high, columns, rows)
    times = history.column_times(start, end, columns)
    best_bids, best_asks = history.touch(times)
    for column, time in enumerate(times):
        expected_bids, expected_asks = snapshot("AAAA", time / 1e9, levels=100)
        assert bids[column].sum() == sum(s for p, s in expected_bids if low <= p < high)
        assert asks[column].sum() == sum(s for p, s in expected_asks if low <= p < high)
        if expected_bids:
            band = (expected_bids[0][0] - low) * rows // (high - low)
            assert bids[column, band] >= expected_bids[0][1]
        assert best_bids[column] == (expected_bids[0][0] if expected_bids else 0)
        assert best_asks[column] == (expected_asks[0][0] if expected_asks else 0)


def test_every_endpoint_answers(client):
    days = client.get("/api/days").json()["days"]
    assert [day["kind"] for day in days] == ["itch", "lobster"]
    assert dict(days[0]["stocks"]) == limitbook.itch_stocks(DAY)
    assert days[0]["fills"] == ["AAAA", "BAAA"]
    stock = client.get("/api/stock", params={"stock": "AAAA"}).json()
    assert stock["start"] <= 34200 < 57600 <= stock["end"]

    ladder = client.get("/api/ladder",
                        params={"stock": "AAAA", "time": "10:30:00.000", "levels": 5}).json()
    bids, asks = snapshot("AAAA", 37800, levels=5)
    assert ([level[:2] for level in ladder["bids"]], [level[:2] for level in ladder["asks"]]) \
        == (bids, asks)

    answer = client.get("/api/heatmap", params={
        "stock": "AAAA", "from": "34200", "to": "10:00:00", "low": 749000, "high": 751000,
        "columns": 40, "rows": 10})
    assert answer.headers["content-type"] == "application/octet-stream"
    header = HEADER.unpack_from(answer.content)
    assert header[:6] == (34200.0, 36000.0, 749000.0, 751000.0, 40.0, 10.0)
    cells = 40 * 10
    body = np.frombuffer(answer.content, "<f4", 2 * cells, HEADER.size)
    assert body[:cells].sum() > 0 and body[cells:].sum() > 0
    trades = np.frombuffer(answer.content, "<f8", offset=HEADER.size + 8 * cells + 16 * 40)
    assert len(trades) == 4 * header[6]

    lobster = client.get("/api/ladder", params={"day": 1, "stock": "AAAA", "time": "34300"})
    assert lobster.status_code == 200 and lobster.json()["asks"]

    orders = client.get("/api/fills", params={"stock": "AAAA"}).json()["orders"]
    rows = limitbook.itch_fills(DAY, "AAAA", np.array(
        [[34300, 1, 749400, 100, np.nan], [36000, -1, 750300, 200, 45000]]))
    assert [len(order["rows"]) for order in orders] == [
        int((rows[:, 0] == index).sum()) for index in range(2)]
    assert orders[1]["rows"][-1][1] in ("cancel", "queue", "through", "cross")
    assert client.get("/").text.startswith("<!DOCTYPE html>")
    assert "limitbookView" in client.get("/static/view.js").text


@pytest.mark.parametrize("path, params, says", [
    ("/api/stock", {"stock": "ZZZZ"}, "no stock 'ZZZZ'"),
    ("/api/stock", {}, "stock is missing"),
    ("/api/stock", {"stock": "AAAA", "day": "7"}, "day must be from 0 to 1"),
    ("/api/stock", {"stock": "AAAA", "day": "x"}, "day must be an integer"),
    ("/api/ladder", {"stock": "AAAA", "time": "23:59:59"}, "outside the day"),
    ("/api/ladder", {"stock": "AAAA", "time": "25:00:00"}, "must be a time of day"),
    ("/api/ladder", {"stock": "AAAA", "time": "10:3:00"}, "HH:MM:SS.mmm"),
    ("/api/ladder", {"stock": "AAAA", "time": "nan"}, "HH:MM:SS.mmm"),
    ("/api/ladder", {"stock": "AAAA", "time": "36000", "levels": "0"}, "levels must be from 1"),
    ("/api/heatmap", {"stock": "AAAA", "from": "36000", "to": "35000", "low": 1, "high": 2,
                      "columns": 1, "rows": 1}, "from must come before to"),
    ("/api/heatmap", {"stock": "AAAA", "from": "35000", "to": "36000", "low": 5, "high": 5,
                      "columns": 1, "rows": 1}, "low must be below high"),
    ("/api/heatmap", {"stock": "AAAA", "from": "35000", "to": "36000", "low": 1, "high": 5,
                      "columns": 100000, "rows": 1}, "columns must be from 1 to"),
    ("/api/heatmap", {"stock": "AAAA", "from": "35000", "to": "36000", "low": 1, "high": 5,
                      "columns": 10, "rows": 10**6}, "rows must be from 1 to"),
])
def test_a_bad_request_gets_400_and_the_server_goes_on(client, path, params, says):
    answer = client.get(path, params=params)
    assert answer.status_code == 400
    assert says in answer.text and "Traceback" not in answer.text
    assert client.get("/api/stock", params={"stock": "AAAA"}).status_code == 200


@pytest.mark.parametrize("path", ["/static/../server.py", "/static/%2e%2e/server.py",
                                  "/static//etc/passwd", "/" + str(DAY), "/api/file"])
def test_no_address_reaches_another_file(client, path):
    assert client.get(path).status_code == 404


def test_orders_files_are_checked(tmp_path):
    write_orders(tmp_path / "good.csv", ORDERS)
    assert sorted(read_orders(tmp_path / "good.csv")) == ["AAAA", "BAAA"]
    for rows, says in [([["AAAA", "x", "1", "1", "1", ""]], ":2: not an order"),
                       ([["AAAA", "1", "2", "1", "1", ""]], ":2: side 1 or -1"),
                       ([["AAAA", "1"]], ":2: 6 fields")]:
        write_orders(tmp_path / "bad.csv", rows)
        with pytest.raises(ViewError, match=says):
            read_orders(tmp_path / "bad.csv")


def view(*arguments):
    return subprocess.Popen([sys.executable, "-m", "limitbook.view", *map(str, arguments)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def test_the_command_serves_on_loopback_and_says_where():
    server = view(DAY, PAIR, "--port", 0)
    try:
        line = server.stdout.readline()
        assert line.startswith("limitbook-view: serving 2 day(s) on http://127.0.0.1:")
        port = int(line.rsplit(":", 1)[1].strip("/\n"))
        with socket.create_connection(("127.0.0.1", port)) as connection:
            connection.sendall(b"GET /api/days HTTP/1.0\r\n\r\n")
            assert b"AAAA" in connection.makefile("rb").read()
    finally:
        server.terminate()
        server.communicate(timeout=10)


def test_the_command_warns_off_loopback_and_refuses_what_it_cannot_serve(tmp_path):
    server = view(DAY, "--host", "0.0.0.0", "--port", 0)
    try:
        assert "warning: serving on 0.0.0.0" in server.stderr.readline()
    finally:
        server.terminate()
        server.communicate(timeout=10)
    (tmp_path / "notes.txt").write_text("not a day\n", encoding="utf-8")
    for arguments, says in [([tmp_path / "none"], "No such file"),
                            ([tmp_path / "notes.txt"], "notes.txt"),
                            ([DAY, "--port", 70000], "--port must be from 0 to 65535"),
                            ([DAY, "--fills", tmp_path / "none.csv"], "No such file")]:
        done = subprocess.run([sys.executable, "-m", "limitbook.view", *map(str, arguments)],
                              capture_output=True, text=True, timeout=60, check=False)
        assert done.returncode != 0 and says in done.stderr, done.stderr
        assert "Traceback" not in done.stderr
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        done = subprocess.run(
            [sys.executable, "-m", "limitbook.view", str(DAY), "--port",
             str(taken.getsockname()[1])], capture_output=True, text=True, timeout=60,
            check=False)
        assert done.returncode == 1 and "cannot serve on 127.0.0.1" in done.stderr


def test_the_busiest_stocks_are_read_before_any_page_asks(monkeypatch):
    library = Library([open_source(str(DAY)), open_source(str(MESSAGES))])
    assert list(library.read_ahead()) == [DAY.name, MESSAGES.name]
    for source in library.sources:
        monkeypatch.setattr(source, "load", lambda codes: pytest.fail(f"read {codes} again"))
    busiest = max(library.sources[0].stocks, key=library.sources[0].stocks.get)
    assert library.stock(0, busiest).changes.shape[1] == 7
    assert library.stock(1, "AAAA").start > 0
