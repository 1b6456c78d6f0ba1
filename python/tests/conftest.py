"""Fixtures shared by the limitbook test modules."""

import gzip
import os
import signal
import threading
import time

import pytest


@pytest.fixture
def check_stops_at_ctrl_c():
    """Returns check(call): `call` stops soon after a Ctrl-C.

    The call runs once uninterrupted to time it, then again with SIGINT sent
    a tenth of the way in: it must raise KeyboardInterrupt before half its
    time has passed.
    """
    def check(call):
        started = time.monotonic()
        call()
        whole = time.monotonic() - started
        timer = threading.Timer(
            whole / 10, lambda: os.kill(os.getpid(), signal.SIGINT))
        started = time.monotonic()
        timer.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                call()
        finally:
            timer.cancel()
        assert time.monotonic() - started < whole / 2

    return check


@pytest.fixture(scope="session")
def endless_unknown_messages(tmp_path_factory):
    """A .gz day of a system event, then 8 GiB of 3-byte messages of a type no
    reader knows, ending in trailing garbage: a call that reads it to the end
    raises ValueError."""
    member = gzip.compress(b"\x00\x01z" * ((64 << 20) // 3), compresslevel=9)
    path = tmp_path_factory.mktemp("unknown") / "01022026.unknown.gz"
    with open(path, "wb") as out:
        out.write(gzip.compress(b"\x00\x0cS" + bytes(10) + b"O"))
        for _ in range(128):
            out.write(member)
        out.write(b"garbage!")
    return path



def pytest_sessionstart(session):  # pylint: disable=unused-argument
    """With LIMITBOOK_INSTALLED set to an environment's prefix, the tests
    run against the limitbook installed there and nothing else."""
    prefix = os.environ.get("LIMITBOOK_INSTALLED")
    if prefix:
        import limitbook  # pylint: disable=import-outside-toplevel

        if not os.path.realpath(limitbook.__file__).startswith(os.path.realpath(prefix)):
            raise pytest.UsageError(f"limitbook imports from {limitbook.__file__}, "
                                    f"not from the installation in {prefix}")
