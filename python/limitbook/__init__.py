"""The limitbook exchange, in-process; help(limitbook) tells all.

The compiled part is built for one version of Python (limitbook._build
says which, and for which interpreter): another version gets one line that
names the interpreter to use.
"""

import sys as _sys

from ._build import BUILT_FOR as _BUILT_FOR
from ._build import PYTHON_VERSION as _VERSION
from ._build import VERSION as __version__

if _sys.version_info[:2] != _VERSION:
    raise ImportError(
        f"limitbook was built for Python {_VERSION[0]}.{_VERSION[1]}: run it with "
        f"{_BUILT_FOR}, not {_sys.executable} (Python {_sys.version.split()[0]})")

# pylint: disable=wrong-import-position
from . import _limitbook  # noqa: E402
from ._limitbook import (  # noqa: E402,F401
    Backtest, Delivery, Exchange, Result, itch_lobster_files, itch_stocks, run)

from .queues import queue_odds, queue_scoreboard  # noqa: E402,F401

__doc__ = _limitbook.__doc__


def _need_numpy(name):
    try:
        import numpy  # noqa: F401  pylint: disable=import-outside-toplevel,unused-import
    except ImportError:
        raise ImportError(
            f"limitbook.{name} needs NumPy, which {_sys.executable} cannot import: "
            f"run it with {_BUILT_FOR}") from None


def lobster_book(*args, **kwargs):  # noqa: D103 (the compiled function's text)
    _need_numpy("lobster_book")
    return _limitbook.lobster_book(*args, **kwargs)


def lobster_queue(*args, **kwargs):  # noqa: D103 (the compiled function's text)
    _need_numpy("lobster_queue")
    return _limitbook.lobster_queue(*args, **kwargs)


def itch_lobster(*args, **kwargs):  # noqa: D103 (the compiled function's text)
    _need_numpy("itch_lobster")
    return _limitbook.itch_lobster(*args, **kwargs)


def itch_fills(*args, **kwargs):  # noqa: D103 (the compiled function's text)
    _need_numpy("itch_fills")
    return _limitbook.itch_fills(*args, **kwargs)


def itch_measures(*args, **kwargs):  # noqa: D103 (the compiled function's text)
    _need_numpy("itch_measures")
    return _limitbook.itch_measures(*args, **kwargs)


def itch_snapshots(*args, **kwargs):  # noqa: D103 (the compiled function's text)
    _need_numpy("itch_snapshots")
    return _limitbook.itch_snapshots(*args, **kwargs)


def lobster_fills(*args, **kwargs):  # noqa: D103 (the compiled function's text)
    _need_numpy("lobster_fills")
    return _limitbook.lobster_fills(*args, **kwargs)


def itch_histories(*args, **kwargs):  # noqa: D103 (the compiled function's text)
    _need_numpy("itch_histories")
    return _limitbook.itch_histories(*args, **kwargs)


def lobster_history(*args, **kwargs):  # noqa: D103 (the compiled function's text)
    _need_numpy("lobster_history")
    return _limitbook.lobster_history(*args, **kwargs)


lobster_book.__doc__ = _limitbook.lobster_book.__doc__
lobster_queue.__doc__ = _limitbook.lobster_queue.__doc__
itch_lobster.__doc__ = _limitbook.itch_lobster.__doc__
itch_fills.__doc__ = _limitbook.itch_fills.__doc__
itch_snapshots.__doc__ = _limitbook.itch_snapshots.__doc__
itch_measures.__doc__ = _limitbook.itch_measures.__doc__
lobster_fills.__doc__ = _limitbook.lobster_fills.__doc__
itch_histories.__doc__ = _limitbook.itch_histories.__doc__
lobster_history.__doc__ = _limitbook.lobster_history.__doc__


def lobster_snapshots(messages, orderbook, every=1.0, levels=None, start=None, end=None):
    """The book of a LOBSTER pair on a clock, as itch_snapshots gives a day's.

    lobster_snapshots(messages, orderbook, every=1.0, levels=None, start=None, end=None)
        -> numpy.ndarray

    A float64 array (n, 1 + 4 * levels): the grid time in seconds after
    midnight, then per level ask price, ask size, bid price, bid size, the
    book (as lobster_book replays it) after every message at or before that
    time; an empty level as LOBSTER shows one, and the whole book empty
    before the first message. The grid is start + k * every up to end (end
    included), in whole nanoseconds; start and end are seconds after
    midnight or "HH:MM:SS", by default 09:30:00 and 16:00:00; message times
    are taken to the nanosecond. levels defaults to the orderbook file's
    (10 without one). The message file is read twice (its times, then the
    replay): a regular file, not a pipe.

    Raises ValueError for every <= 0, start after end, and as lobster_book
    does; OSError for a file that cannot be read.
    """
    _need_numpy("lobster_snapshots")
    import numpy as np  # pylint: disable=import-outside-toplevel

    step = _nanoseconds_of(every, "every")
    if step < 1:
        raise ValueError(f"every must be a number of seconds above 0, not {every!r}")
    first = _grid_time(start, "start", 34200)
    last = _grid_time(end, "end", 57600)
    if first > last:
        raise ValueError(f"start ({start!r}) must not come after end ({end!r})")
    book = lobster_book(messages, orderbook, levels)
    times = np.loadtxt(messages, delimiter=",", usecols=0, ndmin=1, dtype=np.float64)
    if len(times) != len(book):
        raise ValueError(f"{messages}: {len(times)} times for {len(book)} messages")
    nanoseconds = np.round(times * 1e9).astype(np.int64)
    grid = np.arange(first, last + 1, step, dtype=np.int64)
    # The last message at or before each grid time; -1 before the first.
    at = np.searchsorted(nanoseconds, grid, side="right") - 1
    empty = np.tile(np.array([9999999999, 0, -9999999999, 0], dtype=np.float64),
                    book.shape[1] // 4)
    rows = np.empty((len(grid), 1 + book.shape[1]), dtype=np.float64)
    rows[:, 0] = grid / 1e9
    rows[:, 1:] = np.where((at >= 0)[:, None], book[np.maximum(at, 0)], empty)
    return rows


def _nanoseconds_of(seconds, name):
    """Seconds (a number) as whole nanoseconds."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"{name} must be a number of seconds, not {type(seconds).__name__}")
    if not seconds == seconds or seconds in (float("inf"), float("-inf")):
        raise ValueError(f"{name} must be a number of seconds, not {seconds!r}")
    return round(seconds * 1e9)


def _grid_time(value, name, otherwise):
    """A grid time in nanoseconds: None for `otherwise` seconds, seconds
    after midnight, or "HH:MM:SS"."""
    if value is None:
        return otherwise * 10**9
    if isinstance(value, str):
        parts = value.split(":")
        if (len(parts) != 3 or not all(len(part) == 2 and part.isdigit() for part in parts)
                or int(parts[1]) > 59 or int(parts[2]) > 59):
            raise ValueError(f"{name} must be a time of day, HH:MM:SS, not {value!r}")
        seconds = int(parts[0]) * 3600 + int(parts[1]) * 60 + int(parts[2])
    else:
        seconds = value
        _nanoseconds_of(value, name)
    if not 0 <= seconds <= 86400:
        raise ValueError(f"{name} must be a time of day, up to 24:00:00, not {value!r}")
    return _nanoseconds_of(seconds, name)
