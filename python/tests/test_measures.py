"""Tests of the fill odds by queue place and of the queue models' scoreboard."""

import math
import os
import pathlib

import numpy as np
import pytest

import limitbook
from limitbook import queues

ROOT = pathlib.Path(__file__).parents[2]
DATA = pathlib.Path(os.environ.get("LIMITBOOK_DATA", ROOT / "data" / "lobster")).parent / "itch"
DAY = DATA / "01022026.SIMULATED_ITCH50"


@pytest.mark.parametrize("model, ahead_after", [
    ("risk-averse", 300.0),
    ("power1", 300 - 50 * 300 / 400),
    ("power2", 300 - 50 * 300**2 / (300**2 + 100**2)),
    ("power3", 300 - 50 * 300**3 / (300**3 + 100**3)),
    ("log", 300 - 50 * math.log1p(300) / (math.log1p(300) + math.log1p(100))),
])
def test_each_model_moves_a_joiner_by_its_share_of_a_cancel(model, ahead_after):
    # 300 shares ahead of a joiner of 100 in a level of 500: 100 behind it.
    estimate = queues._Estimate(model, 300, 100)  # pylint: disable=protected-access
    estimate.message(1.0, 2, 50, True, True, False, False, 500)
    assert estimate.ahead == pytest.approx(ahead_after)
    # An execution at its price moves every model by the shares executed,
    # and what goes beyond its place fills it.
    estimate.message(2.0, 4, ahead_after + 30, True, True, False, False, 450)
    assert estimate.ahead == 0 and estimate.left == pytest.approx(70)
    assert estimate.first == 2.0
    # A cancel behind it, once nothing is ahead, leaves it at the front.
    estimate.message(3.0, 3, 40, True, True, False, False, 400)
    assert estimate.ahead == 0


def test_a_joiner_fills_through_and_by_a_crossing_arrival():
    through = queues._Estimate("power2", 500, 100)  # pylint: disable=protected-access
    through.message(4.0, 4, 30, False, True, True, False, 0)
    assert through.left == 70 and through.first == 4.0 and through.ahead == 500
    crossed = queues._Estimate("log", 500, 100)  # pylint: disable=protected-access
    crossed.message(5.0, 1, 250, False, False, False, True, 0)
    assert crossed.left == 0 and crossed.first == 5.0


def test_kaplan_meier_censors_what_did_not_fill():
    curve = queues.kaplan_meier([1.0, 2.0, 2.0, 5.0, 5.0], [True, True, False, True, False])
    # At 1: 1 of 5; at 2: 1 of 4 (one censored there); at 5: 1 of 2.
    assert np.allclose(curve, [[1.0, 0.8], [2.0, 0.6], [5.0, 0.3]])


def test_queue_odds_follow_the_joiners_at_the_touch():
    odds = limitbook.queue_odds(DAY, "AAAA", every=60, horizon=1800)
    orders = odds["orders"]
    books = limitbook.itch_snapshots(DAY, ["AAAA"], every=60, levels=1,
                                     end=57600 - 1800)["AAAA"]
    buys, sells = orders[orders[:, 1] == 1], orders[orders[:, 1] == -1]
    assert np.array_equal(buys[:, [0, 2, 3]], books[books[:, 3] > 0][:, [0, 3, 4]])
    assert np.array_equal(sells[:, [0, 2, 3]], books[books[:, 1] < 9999999999][:, [0, 1, 2]])
    filled = ~np.isnan(orders[:, 5])
    assert np.all(orders[filled, 4] <= orders[filled, 5])
    assert np.all(np.isnan(orders[:, 4]) | (orders[:, 4] <= 1800))
    assert odds["edges"][0] == orders[:, 3].min() and odds["edges"][-1] == orders[:, 3].max()
    within, grid = odds["within"], odds["grid"]
    assert grid[0] == 0 and grid[-1] == 1800 and np.all(np.diff(within, axis=1) >= 0)
    # Every joiner is censored at the horizon or filled before: the curve is
    # one less the share filled within each time.
    for decile, curve in enumerate(odds["km"]):
        for time, surviving in curve:
            waited = orders[odds["decile"] == decile, 4]
            assert surviving == pytest.approx(1 - np.mean(waited <= time))


def test_the_scoreboard_scores_every_model_and_refuses_what_it_cannot_use():
    board = limitbook.queue_scoreboard(DAY, "AAAA", horizon=600)
    assert list(board) == list(queues.MODELS)
    for scores in board.values():
        assert set(scores) == {"mae", "mae_0_1", "mae_1_10", "mae_10_60", "agree",
                               "first_fill_error", "joiners"}
        assert scores["mae"] >= 0 and 0 <= scores["agree"] <= 1 and scores["joiners"] > 0
    for arguments, reason in ((dict(every=0), "every must"), (dict(horizon=-1), "horizon must"),
                              (dict(shares=0), "shares must"), (dict(stock="NOPE"), "NOPE")):
        for call in (limitbook.queue_odds, limitbook.queue_scoreboard):
            with pytest.raises(ValueError, match=reason):
                call(DAY, **{"stock": "AAAA", **arguments})


def test_the_exact_queue_moves_for_orders_ahead_only():
    # A joiner of the bid at 100000 with 300 shares ahead: an order ahead
    # cancels 50, an order added behind it is deleted (80 shares), an
    # order ahead executes 100, another price's deletion changes nothing.
    rows = [(1.0, 2, 11, 50, 100000, 1), (2.0, 1, 99, 80, 100000, 1),
            (3.0, 3, 99, 80, 100000, 1), (4.0, 4, 12, 100, 100000, 1),
            (5.0, 3, 13, 70, 99900, 1), (6.0, 4, 14, 500, 100000, 1)]
    assert queues.exact_ahead(rows, 1, 100000, 300) == [250, 250, 250, 150, 150, 0]
