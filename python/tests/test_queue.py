"""Tests of queue positions: the exchange's queue view and lobster_queue,
measured against a simulated venue that knows every order's place."""

import math
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import limitbook
from venue import Venue

BID, ASK = True, False
PRICE = 2_000_000  # $200, in LOBSTER's units
TICK = 100


def test_the_queue_keeps_priority_through_a_cut():
    exchange = limitbook.Exchange(["AMZN"])
    ids = []
    exchange.on_order_added = lambda exch_id, *_: ids.append(exch_id)
    for qty in (100, 50, 25):
        exchange.add_order("AMZN", True, 200.0, qty, 0)
    assert exchange.reduce_order(ids[0], 60) is limitbook.Result.NO_ERROR
    assert exchange.queue("AMZN", True, 200.0) == [(ids[0], 40), (ids[1], 50), (ids[2], 25)]
    assert exchange.queue_position(ids[2]) == (2, 90)
    assert exchange.reduce_order(ids[0], 0) is limitbook.Result.INVALID_ORDER_VOLUME
    assert exchange.reduce_order(-5, 1) is limitbook.Result.NONEXISTENT_ORDER
    removed = []
    exchange.on_order_removed = lambda *args: removed.append(args)
    assert exchange.reduce_order(ids[1], 80) is limitbook.Result.NO_ERROR
    assert removed == [(ids[1], limitbook.Result.NO_ERROR)]
    assert exchange.queue_position(ids[1]) is None
    assert exchange.queue("AMZN", True, 199.0) == []
    assert exchange.queue("XYZ", True, 200.0) == []
    # A price no order can have names no level.
    for price in (math.nan, -math.nan, 0.0, -200.0, math.inf):
        assert exchange.queue("AMZN", True, price) == []


def front_executed_in_part(venue):
    """A partial fill keeps the front order in front."""
    venue.new(ASK, PRICE + TICK, 100)
    first = venue.new(BID, PRICE, 100)
    second = venue.new(BID, PRICE, 200)
    venue.new(BID, PRICE, 300)
    venue.execute(BID, 40)
    venue.delete(second)
    venue.execute(BID, 60)
    assert first not in venue.orders


def cut_in_the_middle(venue):
    """A partial cancel keeps its order ahead of those behind it."""
    venue.new(ASK, PRICE + TICK, 100)
    venue.new(BID, PRICE, 100)
    middle = venue.new(BID, PRICE, 200)
    last = venue.new(BID, PRICE, 300)
    venue.cut(middle, 150)
    venue.cut(last, 100)
    venue.execute(BID)
    venue.execute(BID)
    venue.delete(last)


def orders_from_before_the_file(venue):
    """Volume that was there before the file stays ahead of the first
    message's order, and executions take it first."""
    venue.new(ASK, PRICE + TICK, 100, write=False)
    venue.new(BID, PRICE, 100, write=False)
    venue.new(BID, PRICE, 200, write=False)
    mine = venue.new(BID, PRICE, 50)
    venue.execute(BID, 60)
    venue.cut(mine, 10)
    venue.execute(BID)
    venue.execute(BID)
    venue.delete(mine)


def leaving_and_reentering_the_window(venue):
    """Orders that came while a level was beyond the file's levels queue
    behind those it held."""
    venue.new(ASK, PRICE + 2 * TICK, 100)
    held = venue.new(BID, PRICE, 100)
    better = venue.new(BID, PRICE + TICK, 100)
    venue.new(BID, PRICE, 200)  # beyond the one level: no message
    venue.delete(better)
    late = venue.new(BID, PRICE, 50)
    venue.cut(held, 30)
    venue.execute(BID)
    venue.delete(late)


@pytest.mark.parametrize("scenario", [
    front_executed_in_part, cut_in_the_middle, orders_from_before_the_file,
    leaving_and_reentering_the_window])
def test_volume_ahead_is_the_venues(tmp_path, scenario):
    venue = Venue(levels=1, before=0)
    scenario(venue)
    messages, orderbook = tmp_path / "messages.csv", tmp_path / "orderbook.csv"
    venue.write(messages, orderbook)
    queue = limitbook.lobster_queue(messages, orderbook)
    truth = venue.truth_array()
    assert queue.shape == truth.shape
    named = [i for i, t in enumerate(venue.truth) if t.known and t.kind in (2, 3, 4)]
    assert named, "the scenario names no order of the file"
    assert queue[named, 0].tolist() == truth[named, 0].tolist()


@pytest.mark.parametrize("levels", [1, 5, 10])
def test_every_execution_of_an_order_that_stayed_in_view_is_exact(tmp_path, levels):
    venue = Venue(levels, seed=levels)
    venue.run(4000)
    messages, orderbook = tmp_path / "messages.csv", tmp_path / "orderbook.csv"
    venue.write(messages, orderbook)
    queue = limitbook.lobster_queue(messages, orderbook)
    truth = venue.truth_array()
    clean = [i for i, t in enumerate(venue.truth) if t.clean and t.kind in (2, 3, 4)]
    assert len(clean) > 100
    assert np.array_equal(queue[clean, 0], truth[clean, 0])
    # Unknown orders and messages about none show -1 in both columns.
    unknown = queue[:, 0] == -1
    assert np.all(queue[unknown, 1] == -1)
    kinds = np.array([t.kind for t in venue.truth])
    assert np.all(unknown[kinds >= 5])


def test_without_the_orderbook_file_new_orders_show_their_place(tmp_path):
    venue = Venue(levels=3, before=0)
    venue.new(ASK, PRICE + TICK, 100)
    venue.new(BID, PRICE, 100)
    venue.new(BID, PRICE, 200)
    venue.other(5)
    messages, _ = tmp_path / "messages.csv", tmp_path / "orderbook.csv"
    venue.write(messages, tmp_path / "orderbook.csv")
    queue = limitbook.lobster_queue(messages)
    assert queue.tolist() == [[0, 0], [0, 0], [100, 1], [-1, -1]]
    assert queue.dtype == np.int64


def test_the_agreement_benchmark_finds_the_venue_and_runs():
    script = pathlib.Path(__file__).resolve().parents[2] / "bench" / "replay" / "queue-agreement.py"
    done = subprocess.run([sys.executable, str(script), "--steps", "300", "--levels", "1"],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[1].split()[0] == "1"
