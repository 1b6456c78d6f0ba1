"""Tests of limitbook.Backtest on the bundled ITCH day and LOBSTER pair: a
fixed list replayed on timers fills as itch_fills and lobster_fills, the
view at a timer is the book the feed has delivered, the accounts follow
the fills, and bad requests and arguments are refused (the C++ suite has a
small day for each rule of the two clocks)."""

import os
import pathlib
import signal
import threading

import numpy as np
import pytest

import limitbook

ROOT = pathlib.Path(__file__).parents[2]
LOBSTER = pathlib.Path(os.environ.get("LIMITBOOK_DATA", ROOT / "data" / "lobster"))
DAY = LOBSTER.parent / "itch" / "01022026.SIMULATED_ITCH50"
STEM = str(LOBSTER / "AAAA_2026-01-05_34200000_36000000_")
SECOND = 10**9


def planned(first, last, count, seed=3):
    """Orders as itch_fills takes them, but in nanoseconds: request time,
    side, price, shares, cancel request time (-1: none), by request time."""
    chance = np.random.default_rng(seed)
    requests = np.sort(chance.integers(first * SECOND, last * SECOND, count))
    cancels = np.where(chance.random(count) < 0.6,
                       requests + chance.integers(1, 900 * SECOND, count), -1)
    sides = chance.choice([1, -1], count)
    prices = 100 * chance.integers(7450, 7550, count)
    shares = chance.integers(1, 400, count)
    return list(zip(requests.tolist(), sides.tolist(), prices.tolist(), shares.tolist(),
                    cancels.tolist()))


def replay_on_timers(bt, stock, orders):
    """Sets a timer for every request and cancel, and at each does what the
    list says; returns the orders requested (those whose timers came)."""
    actions = sorted([(o[0], 0, i) for i, o in enumerate(orders)]
                     + [(o[4], 1, i) for i, o in enumerate(orders) if o[4] >= 0])
    for time, _, _ in actions:
        bt.timer(time)
    ids, upcoming = {}, iter(actions)
    for d in bt:
        if d.kind != "timer":
            continue
        _, cancel, index = next(upcoming)
        if cancel:
            bt.cancel(ids[index])
        else:
            request, side, price, shares, _ = orders[index]
            ids[index] = (bt.buy if side == 1 else bt.sell)(stock, price, shares)
    return [orders[index] for index in sorted(ids)]


def as_fills_orders(orders, entry):
    """The list as itch_fills' orders: arrival and cancel at the request
    plus entry, in seconds taken to the nanosecond."""
    return np.array([[(request + entry) / 1e9, side, price, shares,
                      (cancel + entry) / 1e9 if cancel >= 0 else np.nan]
                     for request, side, price, shares, cancel in orders], dtype=np.float64)


@pytest.mark.parametrize("feed, entry, response",
                         [(0, 0, 0), (0, 250_000, 0), (4_000, 30_000, 9_000),
                          (SECOND, 3 * SECOND, 2 * SECOND)])
def test_a_fixed_list_on_timers_fills_as_the_fills_model(feed, entry, response):
    orders = planned(34000, 58000, 250)
    bt = limitbook.Backtest(DAY, ["AAAA", "CAAA"], feed=feed, entry=entry, response=response)
    made = replay_on_timers(bt, "AAAA", orders)
    assert len(made) < len(orders)  # some requests come after the run
    np.testing.assert_array_equal(bt.fills(),
                                  limitbook.itch_fills(DAY, "AAAA", as_fills_orders(made, entry)))

    pair = limitbook.Backtest.lobster(STEM + "message_1.csv", STEM + "orderbook_1.csv",
                                      feed=feed, entry=entry, response=response)
    assert pair.stocks == ["AAAA"]
    orders = planned(34150, 36100, 150)
    made = replay_on_timers(pair, "AAAA", orders)
    np.testing.assert_array_equal(
        pair.fills(), limitbook.lobster_fills(STEM + "message_1.csv", STEM + "orderbook_1.csv",
                                              as_fills_orders(made, entry)))


@pytest.mark.parametrize("feed", [0, 7 * SECOND])
def test_the_view_at_a_timer_is_the_book_the_feed_has_delivered(feed):
    bt = limitbook.Backtest(DAY, ["BAAA"], feed=feed, levels=10)
    times = [(34200 + 1800 * k) * SECOND for k in range(14)]
    for time in times:
        bt.timer(time)
    checked = 0
    for d in bt:
        if d.kind == "timer":
            seen = (d.time - feed) / 1e9
            book = limitbook.itch_snapshots(DAY, ["BAAA"], levels=10, start=seen,
                                            end=seen)["BAAA"][0, 1:]
            np.testing.assert_array_equal(bt.depth("BAAA"), book.astype(np.int64))
            bid_price, bid_shares, ask_price, ask_shares = bt.top("BAAA")
            assert (ask_price, ask_shares, bid_price, bid_shares) == tuple(
                int(x) if abs(x) < 9999999999 else 0 for x in book[:4])
            checked += 1
    assert checked == len(times)


def test_deliveries_name_their_fields_and_the_accounts_follow_the_fills():
    bt = limitbook.Backtest(DAY, ["AAAA"], response=1000, taker=0.003, maker=-0.002)
    bt.timer(36000 * SECOND)
    kinds = set()
    for d in bt:
        kinds.add(d.kind)
        if d.kind == "market":
            assert d.stock == "AAAA" and d.message in ("add", "execute", "cancel", "delete",
                                                       "replace")
            assert d.side in (1, -1) and d.price > 0 and d.shares > 0 and d.order is None
        elif d.kind == "timer":
            assert d.stock is None and d.time == 36000 * SECOND
            bid, _, ask, _ = bt.top("AAAA")
            taker = bt.buy("AAAA", ask, 50)        # takes at the ask
            maker = bt.sell("AAAA", ask + 100, 60)  # rests above it
        elif d.kind == "accepted":
            assert d.order in (taker, maker)
        elif d.kind == "fill":
            assert d.event in ("take", "queue", "through", "cross")
        elif d.kind == "done":
            assert d.reason in ("filled", "cancel", "end") and d.left >= 0
    assert kinds == {"market", "timer", "accepted", "fill", "done"}
    fills = bt.fills()
    bought = fills[(fills[:, 0] == taker) & (fills[:, 2] <= 4)]
    sold = fills[(fills[:, 0] == maker) & (fills[:, 2] <= 4)]
    position = bought[:, 3].sum() - sold[:, 3].sum()
    fees = 0.003 * bought[:, 3].sum() - 0.002 * sold[:, 3].sum()
    cash = (-(bought[:, 3] * bought[:, 4]).sum() + (sold[:, 3] * sold[:, 4]).sum()) / 1e4 - fees
    assert bt.position("AAAA") == position
    account = bt.account("AAAA")
    assert account["cash"] == pytest.approx(cash) and account["fees"] == pytest.approx(fees)
    ledger = bt.ledger()
    assert ledger.shape[1] == 7 and ledger[-1, 2] == -1
    assert ledger[-1, 3] == position and ledger[-1, 4] == pytest.approx(cash)
    assert np.isnan(ledger[:-1, 6]).all() and not np.isnan(ledger[-1, 6])


def test_on_top_delivers_only_what_changes_the_top():
    every = sum(1 for d in limitbook.Backtest(DAY, ["AAAA"]) if d.kind == "market")
    top = limitbook.Backtest(DAY, ["AAAA"], on="top")
    changes, last = 0, None
    for d in top:
        now = top.top("AAAA")
        assert now != last
        last = now
        changes += 1
    assert 0 < changes < every


@pytest.mark.parametrize("request_, says", [
    (lambda bt: bt.buy("ZZZZ", 100, 1), "the stock 'ZZZZ' is not watched"),
    (lambda bt: bt.buy("AAAA", 0, 1), "the price must be from 1"),
    (lambda bt: bt.buy("AAAA", 100.5, 1), "price must be an integer, not 100.5"),
    (lambda bt: bt.sell("AAAA", 100, 0), "the shares must be from 1"),
    (lambda bt: bt.sell("AAAA", 100, True), "shares must be an integer, not True"),
    (lambda bt: bt.cancel(3), "no order 3"),
    (lambda bt: bt.timer(-1), "at least 0"),
    (lambda bt: bt.depth("AAAA", 0), "levels must be from 1 to 1000"),
])
def test_a_bad_request_names_its_value_and_takes_no_id(request_, says):
    bt = limitbook.Backtest(DAY, ["AAAA"])
    with pytest.raises(ValueError, match=says):
        request_(bt)
    assert bt.buy("AAAA", 100, 1) == 0


def test_a_timer_in_the_past_is_refused():
    bt = limitbook.Backtest(DAY, ["AAAA"])
    d = next(iter(bt))
    with pytest.raises(ValueError, match="is before now"):
        bt.timer(d.time - 1)


@pytest.mark.parametrize("arguments, error, says", [
    (dict(stocks=[]), ValueError, "at least one stock"),
    (dict(stocks=["AAAA", "AAAA"]), ValueError, "watched twice"),
    (dict(stocks=["AAAA"], feed=-1), ValueError, "feed must be from 0"),
    (dict(stocks=["AAAA"], entry=1.5), TypeError, "entry must be an int"),
    (dict(stocks=["AAAA"], on="some"), ValueError, "on must be 'all' or 'top'"),
    (dict(stocks=["AAAA"], levels=0), ValueError, "levels must be from 1"),
])
def test_bad_arguments_are_refused(arguments, error, says):
    with pytest.raises(error, match=says):
        limitbook.Backtest(DAY, **arguments)


def test_a_file_that_cannot_be_read_or_is_not_itch_is_refused(tmp_path):
    with pytest.raises(OSError):
        limitbook.Backtest(tmp_path / "none", ["AAAA"])
    (tmp_path / "notes").write_bytes(b"\x00\x05hello" * 3)
    with pytest.raises(ValueError, match="notes"):
        list(limitbook.Backtest(tmp_path / "notes", ["AAAA"]))


def test_ctrl_c_stops_the_replay_between_deliveries(endless_unknown_messages):
    bt = limitbook.Backtest(endless_unknown_messages, ["AAAA"])
    timer = threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            next(iter(bt))
    finally:
        timer.cancel()
