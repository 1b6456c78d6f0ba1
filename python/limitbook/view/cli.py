"""limitbook-view: a day's books in the browser.

    limitbook-view DAY [DAY...] [--port N] [--host ADDRESS] [--fills ORDERS.csv]
"""

import argparse
import ipaddress
import socket
import sys

from .sources import Library, open_source, read_orders


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="limitbook-view",
        description="Serve a page that shows the books of ITCH days (plain or .gz) and "
                    "LOBSTER pairs (their message files): the depth ladder, a heatmap of "
                    "resting liquidity with the touch and the trades, on a time slider.")
    parser.add_argument("days", nargs="+", metavar="DAY",
                        help="an ITCH file, or a LOBSTER message file (its orderbook file "
                             "is found beside it)")
    parser.add_argument("--port", type=int, default=8050,
                        help="the port to serve on (default 8050; 0 for any free one)")
    parser.add_argument("--host", default="127.0.0.1",
                        help="the address to serve on (default 127.0.0.1, this machine only)")
    parser.add_argument("--fills", metavar="ORDERS.csv",
                        help="hypothetical orders (stock,time,side,price,shares,cancel) "
                             "whose lives the page draws")
    return parser.parse_args(argv)


def _is_loopback(host):
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


def main(argv=None):
    """Runs the view until interrupted; returns the exit status."""
    arguments = _arguments(argv)
    if not 0 <= arguments.port <= 65535:
        print(f"limitbook-view: --port must be from 0 to 65535, not {arguments.port}",
              file=sys.stderr)
        return 2
    try:
        # Imported here, so that --help works without them.
        import uvicorn  # pylint: disable=import-outside-toplevel

        from .server import make_app  # pylint: disable=import-outside-toplevel
    except ImportError as missing:
        print(f"limitbook-view: {missing.name} is missing "
              "(apt-get install python3-starlette python3-uvicorn)", file=sys.stderr)
        return 1
    try:
        sources = [open_source(path) for path in arguments.days]
        if arguments.fills:
            orders = read_orders(arguments.fills)
            for source in sources:
                source.orders = {code: rows for code, rows in orders.items()
                                 if code in source.stocks}
    except (OSError, ValueError) as error:
        print(f"limitbook-view: {error}", file=sys.stderr)
        return 1
    library = Library(sources)
    try:
        for name in library.read_ahead():
            if sys.stderr.isatty():
                print(f"limitbook-view: reading the busiest stocks of {name}...",
                      file=sys.stderr, flush=True)
    except (OSError, ValueError) as error:
        print(f"limitbook-view: {error}", file=sys.stderr)
        return 1
    if not _is_loopback(arguments.host):
        print(f"limitbook-view: warning: serving on {arguments.host}: anyone who can reach "
              "it sees these days", file=sys.stderr)
    listening = socket.socket(
        socket.AF_INET6 if ":" in arguments.host else socket.AF_INET, socket.SOCK_STREAM)
    listening.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Inherited by every connection: an answer's headers and body go out
    # at once, not 40 ms apart (Nagle's wait for the browser's delayed ACK).
    listening.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        listening.bind((arguments.host, arguments.port))
        # Listening before the address is printed: whoever reads it can
        # connect at once, and is answered once the server has started.
        listening.listen(128)
    except OSError as error:
        print(f"limitbook-view: cannot serve on {arguments.host}:{arguments.port}: "
              f"{error.strerror}", file=sys.stderr)
        return 1
    host, port = listening.getsockname()[:2]
    shown = f"[{host}]" if ":" in host else host
    print(f"limitbook-view: serving {len(sources)} day(s) on http://{shown}:{port}/",
          flush=True)
    config = uvicorn.Config(make_app(library), log_level="warning")
    try:
        uvicorn.Server(config).run(sockets=[listening])
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
