"""Tests of the limitbook Python module.

CTest runs them with the built module on PYTHONPATH, the console program in
LIMITBOOK_PROGRAM and the end-to-end cases in LIMITBOOK_E2E.
"""

import gc
import os
import pathlib
import platform
import subprocess
import sys
import weakref

import pytest

import limitbook

Result = limitbook.Result
E2E = pathlib.Path(os.environ.get(
    "LIMITBOOK_E2E", pathlib.Path(__file__).parents[2] / "tests" / "e2e"))
PROGRAM = os.environ.get("LIMITBOOK_PROGRAM")


class Recorder:
    """Attaches to an exchange and records every callback as a tuple."""

    def __init__(self, exchange):
        self.events = []
        exchange.on_order_added = (
            lambda *args: self.events.append(("added",) + args))
        exchange.on_order_removed = (
            lambda *args: self.events.append(("removed",) + args))
        exchange.on_best_price = (
            lambda *args: self.events.append(("best",) + args))

    def take(self):
        events, self.events = self.events, []
        return events


@pytest.fixture
def exchange():
    return limitbook.Exchange()


def next_id(exchange):
    """The id the shared counter hands out next (uses one id)."""
    taken = []
    exchange.on_order_added = lambda exch_id, *_: taken.append(exch_id)
    exchange.add_order("NONE", True, 1.0, 1, 0)
    exchange.on_order_added = None
    return taken[0] + 1


def test_readme_example_through_the_callbacks(exchange):
    base = next_id(exchange)
    recorder = Recorder(exchange)
    exchange.add_order("BHP", True, 10.5, 100, 1)
    exchange.add_order("BHP", False, 11.0, 50, 2)
    exchange.add_order("BHP", True, 10.5, 25, 3)
    exchange.remove_order(base)
    exchange.remove_order(base + 42)
    assert recorder.take() == [
        ("best", "BHP", 10.5, 100, 0.0, 0),
        ("added", base, 1, Result.NO_ERROR),
        ("best", "BHP", 10.5, 100, 11.0, 50),
        ("added", base + 1, 2, Result.NO_ERROR),
        ("best", "BHP", 10.5, 125, 11.0, 50),
        ("added", base + 2, 3, Result.NO_ERROR),
        ("best", "BHP", 10.5, 25, 11.0, 50),
        ("removed", base, Result.NO_ERROR),
        ("removed", base + 42, Result.NONEXISTENT_ORDER),
    ]


def test_codes_arrive_as_result_members(exchange):
    codes = []
    exchange.on_order_added = lambda _id, _client, code: codes.append(code)
    exchange.add_order("XYZ", True, 1.0, 1, 0)
    exchange.add_order("BHP", True, 0.0, 1, 0)
    exchange.add_order("BHP", True, 1.0, 0, 0)
    assert codes == [Result.UNKNOWN_STOCK_CODE, Result.INVALID_ORDER_PRICE,
                     Result.INVALID_ORDER_VOLUME]
    assert all(type(code) is Result for code in codes)
    assert codes[0] == 3


def test_result_is_an_int_enum_of_the_six_codes():
    assert [(member.name, int(member)) for member in Result] == [
        ("NO_ERROR", 0), ("INTERNAL_SYSTEM_FAILURE", 1),
        ("NONEXISTENT_ORDER", 2), ("UNKNOWN_STOCK_CODE", 3),
        ("INVALID_ORDER_PRICE", 4), ("INVALID_ORDER_VOLUME", 5)]
    assert Result.INVALID_ORDER_PRICE == 4
    assert Result.__module__ == "limitbook"


def test_none_silences_a_callback(exchange):
    recorder = Recorder(exchange)
    exchange.on_best_price = None
    exchange.add_order("RIO", True, 5.0, 1, 9)
    assert [event[0] for event in recorder.take()] == ["added"]


@pytest.mark.parametrize("orders, side, levels, expected", [
    ([], True, 5, []),
    ([(True, 10.0, 5), (True, 10.5, 1), (True, 10.0, 7), (False, 11.0, 2)],
     True, 5, [(10.5, 1, 1), (10.0, 12, 2)]),
    ([(False, 11.0, 2), (False, 10.75, 3), (False, 12.0, 4), (True, 9.0, 1)],
     False, 2, [(10.75, 3, 1), (11.0, 2, 1)]),
    ([(True, 10.0, 5)], True, 0, []),
    ([(False, 1.0, 2**62), (False, 1.0, 2**62), (False, 1.0, 2**62)],
     False, 1, [(1.0, 2**63 - 1, 3)]),
])
def test_depth_of_hand_worked_books(orders, side, levels, expected):
    exchange = limitbook.Exchange(["ABC"])
    for bid_side, price, qty in orders:
        exchange.add_order("ABC", bid_side, price, qty, 0)
    assert exchange.depth("ABC", side, levels) == expected
    assert exchange.depth("XYZ", side, levels) == []
    assert exchange.order_count("ABC") == len(orders)


def test_depth_follows_removals(exchange):
    added = []
    exchange.on_order_added = lambda exch_id, *_: added.append(exch_id)
    exchange.add_order("ANZ", False, 20.0, 4, 0)
    exchange.add_order("ANZ", False, 19.5, 6, 0)
    exchange.remove_order(added[1])
    assert exchange.depth("ANZ", False, 10) == [(20.0, 4, 1)]


def test_own_stock_list(exchange):
    custom = limitbook.Exchange(["ABC", "XYZ"])
    codes = []
    custom.on_order_added = lambda _id, _client, code: codes.append(code)
    custom.add_order("XYZ", True, 1.0, 1, 0)
    custom.add_order("BHP", True, 1.0, 1, 0)
    assert codes == [Result.NO_ERROR, Result.UNKNOWN_STOCK_CODE]


def test_a_raising_callback_propagates_and_the_book_holds(exchange):
    seen = []

    def fail(*_):
        raise KeyError("from the feed")

    exchange.on_best_price = fail
    exchange.on_order_added = lambda *args: seen.append(args)
    with pytest.raises(KeyError, match="from the feed"):
        exchange.add_order("BHP", True, 7.0, 3, 1)
    # The order rests; the result callback after the raising one was skipped.
    assert exchange.depth("BHP", True, 5) == [(7.0, 3, 1)]
    assert seen == []
    exchange.on_best_price = None
    exchange.add_order("BHP", True, 7.0, 2, 2)
    assert exchange.depth("BHP", True, 5) == [(7.0, 5, 2)]
    removed = []
    exchange.on_order_removed = lambda *args: removed.append(args)
    exchange.on_best_price = fail
    with pytest.raises(KeyError):
        exchange.remove_order(seen[0][0] - 1)
    assert exchange.depth("BHP", True, 5) == [(7.0, 2, 1)]
    assert removed == []


def test_a_request_from_its_own_callback_raises_and_changes_nothing(exchange):
    errors = []

    def reenter(exch_id, _client, _code):
        for request in (lambda: exchange.add_order("BHP", True, 1.0, 1, 0),
                        lambda: exchange.remove_order(exch_id)):
            try:
                request()
            except RuntimeError as error:
                errors.append(str(error))

    exchange.on_order_added = reenter
    exchange.add_order("BHP", True, 2.0, 1, 0)
    assert len(errors) == 2
    assert "add_order() called from a callback" in errors[0]
    assert exchange.depth("BHP", True, 5) == [(2.0, 1, 1)]
    # Reading, and requests on another exchange, are allowed.
    other = limitbook.Exchange(["ABC"])
    exchange.on_order_added = lambda *_: (
        exchange.depth("BHP", True, 1), other.add_order("ABC", True, 1, 1, 0))
    exchange.add_order("BHP", True, 2.0, 1, 0)
    assert other.order_count("ABC") == 1


@pytest.mark.parametrize("args", [
    ("BHP", True, 1, 1, 0),            # an int price converts
])
def test_accepted_argument_forms(exchange, args):
    exchange.add_order(*args)
    assert exchange.order_count("BHP") == 1


@pytest.mark.parametrize("args", [
    (1, True, 1.0, 1, 0),
    (b"BHP", True, 1.0, 1, 0),
    (bytearray(b"BHP"), True, 1.0, 1, 0),
    ("BHP", 1, 1.0, 1, 0),
    ("BHP", "yes", 1.0, 1, 0),
    ("BHP", True, "1.0", 1, 0),
    ("BHP", True, 1.0, 1.5, 0),
    ("BHP", True, 1.0, 2**63, 0),
    ("BHP", True, 1.0, -2**63 - 1, 0),
    ("BHP", True, 1.0, 1, 2**31),
    ("BHP", True, 1.0, 1, -2**31 - 1),
    ("BHP", True, 1.0, 1),
])
def test_wrong_or_out_of_range_arguments_raise(exchange, args):
    with pytest.raises((TypeError, OverflowError)):
        exchange.add_order(*args)
    assert exchange.order_count("BHP") == 0


@pytest.mark.parametrize("stocks", [
    [b"\xffX"], ["BHP", b"RIO"], ("BHP", None), ["\udcff"], "BHP", {"BHP"}])
def test_stock_lists_hold_str_only(stocks):
    with pytest.raises((TypeError, UnicodeEncodeError)):
        limitbook.Exchange(stocks)


@pytest.mark.parametrize("read", [
    lambda ex: ex.depth(b"BHP", True, 1), lambda ex: ex.order_count(b"BHP")])
def test_reads_take_str_stock_codes_only(exchange, read):
    with pytest.raises(TypeError):
        read(exchange)


def test_a_code_that_cannot_be_handed_back_never_reaches_a_book(exchange):
    with pytest.raises(UnicodeEncodeError):
        exchange.add_order("\udcff", True, 1.0, 1, 0)
    assert [exchange.order_count(code) for code in ("BHP", "RIO", "ANZ")] == [0, 0, 0]


@pytest.mark.parametrize("exch_id", [2**31, -2**31 - 1, "0", 0.0, None])
def test_remove_rejects_what_is_not_an_id(exchange, exch_id):
    with pytest.raises((TypeError, OverflowError)):
        exchange.remove_order(exch_id)


def test_extreme_values_pass_unchanged(exchange):
    recorder = Recorder(exchange)
    exchange.add_order("BHP", True, 1e300, 2**63 - 1, -2**31)
    assert recorder.take()[0] == ("best", "BHP", 1e300, 2**63 - 1, 0.0, 0)
    exchange.add_order("BHP", True, float("nan"), 1, 0)
    assert recorder.take()[-1][-1] == Result.INVALID_ORDER_PRICE


def test_an_exchange_in_a_cycle_with_its_callback_is_collected():
    def make_cycle():
        # The callback's closure holds the exchange, which holds the callback.
        exchange = limitbook.Exchange()
        exchange.on_order_added = lambda *_: exchange.depth("BHP", True, 1)
        exchange.add_order("BHP", True, 1.0, 1, 0)
        return weakref.ref(exchange)

    alive = make_cycle()
    gc.collect()
    assert alive() is None


def test_docstrings_describe_the_protocol():
    assert "on_best_price" in limitbook.Exchange.__doc__
    for method in ("add_order", "remove_order", "depth"):
        assert getattr(limitbook.Exchange, method).__doc__
    assert limitbook.run.__doc__ and limitbook.__doc__


def test_run_counts_ids_from_zero_and_leaves_other_ids_alone(exchange):
    before = next_id(exchange)
    assert limitbook.run(["buy BHP 10.5 100 1", "remove 0", "remove 0"]) == [
        "[Best Price Updated]: BHP; bid: 10.5; vol: 100; ask: 0; vol: 0",
        "[Added] exch id: 0; client id: 1",
        "[Best Price Updated]: BHP; bid: 0; vol: 0; ask: 0; vol: 0",
        "[Removed] exch id: 0",
        "[Remove failed] nonexistent order",
    ]
    assert limitbook.run(["buy RIO 1 1 1"])[-1] == "[Added] exch id: 0; client id: 1"
    assert next_id(exchange) == before + 1


def test_run_takes_any_iterable_of_str_or_bytes():
    lines = ["buy BHP 10.5 100 1", b"sell BHP 11 5 2", "remove 0\nremove 1"]
    expected = limitbook.run("\n".join(
        line if isinstance(line, str) else line.decode() for line in lines).split("\n"))
    assert limitbook.run(iter(lines)) == expected
    assert limitbook.run(line for line in lines) == expected
    assert limitbook.run([]) == []
    assert limitbook.run(["", "hello world", "buy"]) == []


def test_run_takes_its_own_stock_list():
    lines = ["buy AMZN 223.81 21 7", "sell BHP 1 1 1"]
    assert limitbook.run(lines, stocks=["AMZN"]) == [
        "[Best Price Updated]: AMZN; bid: 223.81; vol: 21; ask: 0; vol: 0",
        "[Added] exch id: 0; client id: 7",
        "[Add failed] unknown stock code",
    ]
    assert limitbook.run(lines)[0] == "[Add failed] unknown stock code"
    with pytest.raises(TypeError):
        limitbook.run(lines, stocks="AMZN")


@pytest.mark.parametrize("lines", [
    [1], ["buy BHP 1 1 1", None], 5,
    # One str or bytes is not a list of lines: it would run by character.
    "buy BHP 1 1 1", b"buy BHP 1 1 1", bytearray(b"buy BHP 1 1 1")])
def test_run_rejects_what_is_not_lines(lines):
    with pytest.raises(TypeError):
        limitbook.run(lines)


def e2e_cases():
    return sorted(E2E.glob("*.in"))


@pytest.mark.parametrize("case", e2e_cases(), ids=lambda path: path.stem)
def test_run_prints_what_the_console_prints(case):
    data = case.read_bytes()
    expected = case.with_suffix(".out").read_bytes()
    if PROGRAM:
        console = subprocess.run([PROGRAM], input=data, stdout=subprocess.PIPE,
                                 check=True).stdout
        assert console == expected
    printed = limitbook.run([data])
    assert "".join(line + "\n" for line in printed).encode() == expected
    # One item per line gives the same.
    assert limitbook.run(data.split(b"\n")) == printed


def test_the_e2e_cases_are_found():
    assert e2e_cases(), f"no *.in files in {E2E}"


def test_a_callback_may_replace_itself(exchange):
    seen = []

    def once(*args):
        exchange.on_order_added = None
        seen.append(args)

    exchange.on_order_added = once
    del once
    exchange.add_order("BHP", True, 1.0, 1, 0)
    exchange.add_order("BHP", True, 1.0, 1, 0)
    assert len(seen) == 1


def test_a_request_from_another_thread_is_refused_as_such(exchange):
    import threading
    inside, release = threading.Event(), threading.Event()

    def slow(*_):
        inside.set()
        release.wait(10)

    exchange.on_order_added = slow
    worker = threading.Thread(
        target=exchange.add_order, args=("BHP", True, 1.0, 1, 0))
    worker.start()
    try:
        assert inside.wait(10)
        for request in (lambda: exchange.add_order("BHP", True, 2.0, 1, 0),
                        lambda: exchange.remove_order(0)):
            with pytest.raises(RuntimeError,
                               match="in use by another thread"):
                request()
    finally:
        release.set()
        worker.join()
    assert exchange.depth("BHP", True, 5) == [(1.0, 1, 1)]


def test_run_stops_at_ctrl_c(check_stops_at_ctrl_c):
    lines = [b"buy BHP 1 1 1\nremove 0\n" * 1_000_000]
    check_stops_at_ctrl_c(lambda: limitbook.run(lines))


def test_run_on_several_threads_at_once():
    import threading
    lines = [f"buy BHP {1 + i % 50} 10 {i}" for i in range(20000)]
    expected = limitbook.run(lines)
    results = [None] * 4

    def work(slot):
        results[slot] = limitbook.run(lines)

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(result == expected for result in results)


def resident_kb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGESIZE") // 1024


def test_reserve_keeps_room_until_trim(exchange):
    before = resident_kb()
    exchange.reserve(200_000, 100_000)
    reserved = resident_kb()
    assert reserved - before > 10_000
    start = next_id(exchange)
    for i in range(1000):
        exchange.add_order("RIO", i % 2 == 0, 10.0 + i, 5, i)
    assert exchange.order_count("RIO") == 1000
    for i in range(1000):
        exchange.remove_order(start + i)
    exchange.trim()
    assert resident_kb() - before < (reserved - before) / 2
    exchange.add_order("RIO", True, 1.0, 1, 0)
    assert exchange.depth("RIO", True, 5) == [(1.0, 1, 1)]


def test_a_reserve_that_cannot_be_met_raises_memory_error(exchange):
    exchange.add_order("BHP", True, 10.0, 5, 1)
    exchange.reserve(1000, 100)
    # As many orders or levels as the machine has bytes: refused at once,
    # not left to the kernel's out-of-memory killer; the reservation before
    # stays.
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    for orders, levels in ((1 << 40, 1), (0, memory), (memory, 0), (memory, memory)):
        with pytest.raises(MemoryError):
            exchange.reserve(orders, levels)
    with pytest.raises(TypeError):
        exchange.reserve(-1, 1)
    assert exchange.depth("BHP", True, 5) == [(10.0, 5, 1)]


def test_reserve_from_a_callback_raises(exchange):
    raised = []

    def reserve_again(*_):
        try:
            exchange.reserve(10, 10)
        except RuntimeError as error:
            raised.append(str(error))

    exchange.on_order_added = reserve_again
    exchange.add_order("BHP", True, 10.0, 5, 1)
    assert raised == ["limitbook.Exchange.reserve() called from a callback "
                      "of the same exchange"]


def test_another_interpreter_is_told_which_to_use(tmp_path):
    """A Python the module was not built for fails with one line naming the
    interpreter to use; so does lobster_book where NumPy is missing."""
    package = tmp_path / "limitbook"
    package.mkdir()
    installed = pathlib.Path(limitbook.__file__).parent
    (package / "__init__.py").write_text(
        (installed / "__init__.py").read_text(encoding="utf-8"), encoding="utf-8")
    build = (installed / "_build.py").read_text(encoding="utf-8")
    (package / "_build.py").write_text(
        build.replace("PYTHON_VERSION = (", "PYTHON_VERSION = (2, 7) or (", 1), encoding="utf-8")
    result = subprocess.run([sys.executable, "-c", "import limitbook"], cwd=tmp_path,
                            env=dict(os.environ, PYTHONPATH=str(tmp_path)),
                            capture_output=True, text=True, check=False)
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1] == (
        f"ImportError: limitbook was built for Python 2.7: run it with {limitbook._BUILT_FOR}, "
        f"not {sys.executable} (Python {platform.python_version()})")

    without_numpy = subprocess.run(
        [sys.executable, "-c",
         "import sys; sys.modules['numpy'] = None; import limitbook; limitbook.lobster_book('x')"],
        env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(limitbook.__file__))),
        capture_output=True, text=True, check=False)
    assert without_numpy.stderr.splitlines()[-1] == (
        f"ImportError: limitbook.lobster_book needs NumPy, which {sys.executable} cannot "
        f"import: run it with {limitbook._BUILT_FOR}")
