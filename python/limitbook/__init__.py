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
from ._limitbook import Exchange, Result, itch_lobster_files, itch_stocks, run  # noqa: E402,F401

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


def lobster_fills(*args, **kwargs):  # noqa: D103 (the compiled function's text)
    _need_numpy("lobster_fills")
    return _limitbook.lobster_fills(*args, **kwargs)


lobster_book.__doc__ = _limitbook.lobster_book.__doc__
lobster_queue.__doc__ = _limitbook.lobster_queue.__doc__
itch_lobster.__doc__ = _limitbook.itch_lobster.__doc__
itch_fills.__doc__ = _limitbook.itch_fills.__doc__
lobster_fills.__doc__ = _limitbook.lobster_fills.__doc__
