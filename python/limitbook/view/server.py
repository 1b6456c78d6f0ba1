"""The view's web application: the page and its static files, and the
book's questions answered as JSON (small answers) or binary arrays (the
heatmap).

Every path that reaches a file is one of the package's own static files or
a day named on the command line; a request names days by their number and
stocks by their code, never by a path.
"""

import logging
import os
import struct

from starlette.applications import Starlette
from starlette.exceptions import HTTPException
from starlette.responses import FileResponse, JSONResponse, PlainTextResponse, Response
from starlette.routing import Mount, Route
from starlette.staticfiles import StaticFiles

from .sources import ViewError

STATIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")

# The largest window the heatmap answers, and the deepest ladder.
MAX_COLUMNS = 4000
MAX_ROWS = 1000
MAX_LEVELS = 100

# The heatmap's answer opens with eight float64: from and to (seconds),
# low and high (ticks), columns, rows, trades, 0.
HEADER = struct.Struct("<8d")

_log = logging.getLogger("limitbook.view")


def parse_time(text, name):
    """A time of day as nanoseconds after midnight: HH:MM:SS[.fff...] or
    seconds after midnight."""
    if text is None:
        raise ViewError(f"{name} is missing")
    try:
        if ":" in text:
            hours, minutes, seconds = text.split(":")
            if not (hours.isdigit() and minutes.isdigit() and len(minutes) == 2
                    and int(minutes) < 60):
                raise ValueError
            whole, _, fraction = seconds.partition(".")
            if not (whole.isdigit() and len(whole) == 2 and int(whole) < 60
                    and (fraction.isdigit() or not fraction) and len(fraction) <= 9):
                raise ValueError
            value = ((int(hours) * 60 + int(minutes)) * 60 + int(whole)) * 10**9 \
                + int(fraction.ljust(9, "0") or 0)
        else:
            seconds = float(text)
            if not seconds == seconds:
                raise ValueError
            value = round(seconds * 1e9)
    except ValueError:
        raise ViewError(f"{name} must be HH:MM:SS.mmm or seconds after midnight, "
                        f"not {text!r}") from None
    if not 0 <= value <= 86400 * 10**9:
        raise ViewError(f"{name} must be a time of day, not {text!r}")
    return value


def parse_int(text, name, low, high, otherwise=None):
    """An integer from `low` to `high`."""
    if text is None:
        if otherwise is None:
            raise ViewError(f"{name} is missing")
        return otherwise
    try:
        value = int(text)
    except ValueError:
        raise ViewError(f"{name} must be an integer, not {text!r}") from None
    if not low <= value <= high:
        raise ViewError(f"{name} must be from {low} to {high}, not {value}")
    return value


def make_app(library):
    """The application serving `library` (a sources.Library)."""

    def stock_of(request):
        query = request.query_params
        day = parse_int(query.get("day"), "day", 0, len(library.sources) - 1, otherwise=0)
        code = query.get("stock")
        if not code:
            raise ViewError("stock is missing")
        return day, code, library.stock(day, code)

    def days(_request):
        return JSONResponse({"days": [{
            "day": index,
            "name": source.name,
            "kind": source.kind,
            "stocks": [[code, count] for code, count in source.stocks.items()],
            "fills": sorted(code for code in source.orders if code in source.stocks),
        } for index, source in enumerate(library.sources)]})

    def stock(request):
        _, code, history = stock_of(request)
        return JSONResponse({
            "stock": code,
            "start": history.start / 1e9,
            "end": history.end / 1e9,
            "changes": len(history.changes),
            "trades": len(history.trades),
            "low": history.low,
            "high": history.high,
        })

    def ladder(request):
        _, _, history = stock_of(request)
        query = request.query_params
        time = parse_time(query.get("time"), "time")
        if not history.start <= time <= history.end:
            raise ViewError(f"time {query['time']} is outside the day "
                            f"({history.start / 1e9:.3f} to {history.end / 1e9:.3f} s)")
        levels = parse_int(query.get("levels"), "levels", 1, MAX_LEVELS, otherwise=10)
        answer = history.ladder(time, levels)
        answer["time"] = time / 1e9
        return JSONResponse(answer)

    def heatmap(request):
        _, _, history = stock_of(request)
        query = request.query_params
        start = parse_time(query.get("from"), "from")
        end = parse_time(query.get("to"), "to")
        if start >= end:
            raise ViewError("from must come before to")
        low = parse_int(query.get("low"), "low", 0, 1 << 52)
        high = parse_int(query.get("high"), "high", 1, 1 << 52)
        if low >= high:
            raise ViewError("low must be below high")
        columns = parse_int(query.get("columns"), "columns", 1, MAX_COLUMNS)
        rows = parse_int(query.get("rows"), "rows", 1, MAX_ROWS)
        bids, asks = history.heatmap(start, end, low, high, columns, rows)
        best_bids, best_asks = history.touch(history.column_times(start, end, columns))
        trades = history.trades_in(start, end, columns)
        header = HEADER.pack(start / 1e9, end / 1e9, low, high, columns, rows, len(trades), 0)
        body = b"".join([header, bids.astype("<f4").tobytes(), asks.astype("<f4").tobytes(),
                         best_bids.astype("<f8").tobytes(), best_asks.astype("<f8").tobytes(),
                         trades.astype("<f8").tobytes()])
        return Response(body, media_type="application/octet-stream")

    def fills(request):
        day, code, _ = stock_of(request)
        return JSONResponse({"orders": library.fills(day, code)})

    def page(_request):
        return FileResponse(os.path.join(STATIC, "index.html"))

    async def refused(_request, error):
        return PlainTextResponse(str(error), status_code=400)

    async def failed(_request, error):
        _log.error("a request failed: %s", error, exc_info=error)
        return PlainTextResponse("the server could not answer: " + str(error)[:200],
                                 status_code=500)

    async def http_error(_request, error):
        return PlainTextResponse(error.detail, status_code=error.status_code)

    return Starlette(
        routes=[
            Route("/", page),
            Route("/api/days", days),
            Route("/api/stock", stock),
            Route("/api/ladder", ladder),
            Route("/api/heatmap", heatmap),
            Route("/api/fills", fills),
            Mount("/static", StaticFiles(directory=STATIC), name="static"),
        ],
        exception_handlers={ViewError: refused, HTTPException: http_error, Exception: failed},
    )
