"""Tests of limitbook.itch_stocks on the bundled simulated ITCH day."""

import gzip
import os
import pathlib
import struct

import pytest

import limitbook

ROOT = pathlib.Path(__file__).parents[2]
DATA = pathlib.Path(os.environ.get("LIMITBOOK_DATA", ROOT / "data" / "lobster")).parent / "itch"
DAY = DATA / "01022026.SIMULATED_ITCH50"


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
