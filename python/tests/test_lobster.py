"""Tests of limitbook.lobster_book and of the Dask example that uses it.

CTest sets LIMITBOOK_LOBSTER (the replay tool), LIMITBOOK_DATA (the bundled
LOBSTER pair), LIMITBOOK_TEST_LOBSTER (the hand-made pairs) and
LIMITBOOK_EXAMPLES (the examples folder).
"""

import gzip
import os
import pathlib
import runpy
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import limitbook
from terminal import read_until_closed
from venue import Venue

ROOT = pathlib.Path(__file__).parents[2]
DATA = pathlib.Path(os.environ.get("LIMITBOOK_DATA", ROOT / "data" / "lobster"))
HAND = pathlib.Path(
    os.environ.get("LIMITBOOK_TEST_LOBSTER", ROOT / "tests" / "lobster"))
EXAMPLES = pathlib.Path(os.environ.get("LIMITBOOK_EXAMPLES", ROOT / "examples"))
TOOL = os.environ.get("LIMITBOOK_LOBSTER")

MESSAGES = DATA / "AAAA_2026-01-05_34200000_36000000_message_1.csv"
ORDERBOOK = DATA / "AAAA_2026-01-05_34200000_36000000_orderbook_1.csv"
HAND_MESSAGES = HAND / "corrections-messages.csv"
HAND_ORDERBOOK = HAND / "corrections-orderbook.csv"

NO_ASK, NO_BID = 9999999999, -9999999999


def read_book(path):
    return np.loadtxt(path, delimiter=",", dtype=np.int64, ndmin=2)


@pytest.mark.parametrize("messages, orderbook", [
    (MESSAGES, ORDERBOOK), (HAND_MESSAGES, HAND_ORDERBOOK)])
def test_with_the_orderbook_file_the_book_equals_it(messages, orderbook):
    book = limitbook.lobster_book(messages, orderbook)
    expected = read_book(orderbook)
    assert book.dtype == np.int64
    assert book.shape == expected.shape
    assert np.array_equal(book, expected)
    # Fewer levels than the file has: its first columns.
    assert np.array_equal(
        limitbook.lobster_book(str(messages), str(orderbook), levels=1),
        expected[:, :4])


def exchange_depth_rows(commands, levels):
    """Feeds the tool's commands to a limitbook.Exchange; after every prefix
    given in `commands` (a list of lists of lines) returns its depth row."""
    exchange = limitbook.Exchange(["BHP"])
    actual_ids = []
    exchange.on_order_added = lambda exch_id, *_: actual_ids.append(exch_id)
    rows = []
    for message_commands in commands:
        for line in message_commands:
            words = line.split()
            if words[0] == "remove":
                exchange.remove_order(actual_ids[int(words[1])])
            else:
                exchange.add_order(words[1], words[0] == "buy", float(words[2]),
                                   int(words[3]), int(words[4]))
        row = []
        asks = exchange.depth("BHP", False, levels)
        bids = exchange.depth("BHP", True, levels)
        for level in range(levels):
            ask = asks[level] if level < len(asks) else None
            bid = bids[level] if level < len(bids) else None
            row += [round(ask[0] * 10000) if ask else NO_ASK, ask[1] if ask else 0,
                    round(bid[0] * 10000) if bid else NO_BID, bid[1] if bid else 0]
        rows.append(row)
    return np.array(rows, dtype=np.int64)


def tool_commands(messages):
    result = subprocess.run([TOOL, str(messages)], capture_output=True, text=True,
                            check=True)
    return result.stdout.splitlines()


@pytest.mark.skipif(not TOOL, reason="LIMITBOOK_LOBSTER is not set")
def test_the_bundled_pair_replays_under_its_own_ticker():
    def replay(stock):
        commands = subprocess.run(
            [TOOL, str(MESSAGES), "--orderbook", str(ORDERBOOK), "--stock", stock],
            capture_output=True, text=True, check=True).stdout.splitlines()
        return limitbook.run(commands, stocks=[stock])

    own = replay("AAAA")
    assert own[0] == "[Best Price Updated]: AAAA; bid: 0; vol: 0; ask: 379.52; vol: 7918"
    assert not any("failed" in line for line in own)
    assert [line.replace("BHP", "AAAA") for line in replay("BHP")] == own


@pytest.mark.skipif(not TOOL, reason="LIMITBOOK_LOBSTER is not set")
def test_without_the_orderbook_file_the_book_is_the_messages_alone(tmp_path):
    # Message by message on the hand-made file: the tool's commands for each
    # prefix of it, through the exchange.
    lines = HAND_MESSAGES.read_text().splitlines()
    written = []
    for count in range(1, len(lines) + 1):
        prefix = tmp_path / "prefix.csv"
        prefix.write_text("\n".join(lines[:count]) + "\n")
        commands = tool_commands(prefix)
        written.append(commands[sum(len(step) for step in written):])
    expected = exchange_depth_rows(written, 3)
    assert np.array_equal(limitbook.lobster_book(HAND_MESSAGES, levels=3), expected)
    # The bundled file, ten levels by default: its last row.
    book = limitbook.lobster_book(MESSAGES)
    assert book.shape == (4904, 40)
    assert np.array_equal(
        book[-1], exchange_depth_rows([tool_commands(MESSAGES)], 10)[0])


@pytest.mark.parametrize("arguments, error, text", [
    ((MESSAGES, ORDERBOOK, 2), ValueError, "2 levels asked for"),
    ((MESSAGES, ORDERBOOK, 0), ValueError, "at least 1"),
    ((MESSAGES, None, 0), ValueError, "at least 1"),
    ((MESSAGES, None, 1.5), TypeError, "levels is an int"),
    ((HAND / "missing.csv",), FileNotFoundError, "missing.csv"),
    ((MESSAGES, HAND / "missing.csv"), FileNotFoundError, "missing.csv"),
    ((MESSAGES, HAND_ORDERBOOK), ValueError, "no book row for message 16"),
    ((HAND_ORDERBOOK,), ValueError, ":1: expected 6 fields, found 8"),
    ((MESSAGES, None, 2**63), ValueError, "levels is too large"),
    ((MESSAGES, None, True), TypeError, "levels is an int"),
    ((MESSAGES, None, "3"), TypeError, "levels is an int"),
    ((3.5,), TypeError, ""),
])
def test_bad_arguments_and_files_raise(arguments, error, text):
    with pytest.raises(error, match=text):
        limitbook.lobster_book(*arguments)


@pytest.mark.parametrize("arguments, error, text", [
    ((HAND / "missing.csv",), FileNotFoundError, "missing.csv"),
    ((MESSAGES, HAND_ORDERBOOK), ValueError, "no book row for message 16"),
    ((HAND_ORDERBOOK,), ValueError, ":1: expected 6 fields, found 8"),
    ((MESSAGES, ORDERBOOK, 1), TypeError, ""),
    ((3.5,), TypeError, ""),
])
def test_lobster_queue_raises_as_lobster_book_does(arguments, error, text):
    with pytest.raises(error, match=text):
        limitbook.lobster_queue(*arguments)


def test_levels_take_any_integer():
    expected = limitbook.lobster_book(HAND_MESSAGES, levels=3)
    for levels in (np.int64(3), np.uint8(3), 3.0.__int__()):
        assert np.array_equal(limitbook.lobster_book(HAND_MESSAGES, levels=levels), expected)


def test_any_path_the_system_takes(tmp_path):
    """str, bytes and os.PathLike, and names that are not UTF-8."""
    expected = limitbook.lobster_book(HAND_MESSAGES, HAND_ORDERBOOK)
    raw = os.fsencode(tmp_path) + b"/messages-\xff.csv"
    with open(raw, "wb") as out:
        out.write(HAND_MESSAGES.read_bytes())
    for messages in (raw, os.fsdecode(raw), pathlib.Path(os.fsdecode(raw))):
        assert np.array_equal(limitbook.lobster_book(messages, HAND_ORDERBOOK), expected)
    missing = os.fsencode(tmp_path) + b"/missing-\xff.csv"
    with pytest.raises(FileNotFoundError):
        limitbook.lobster_book(missing)
    broken = os.fsencode(tmp_path) + b"/broken-\xff.csv"
    with open(broken, "wb") as out:
        out.write(b"1,1,1,10,10000,1\nnot a row\n")
    with pytest.raises(ValueError, match=r"broken-\\xff\.csv:2: expected 6 fields"):
        limitbook.lobster_book(broken)


def test_a_level_error_names_a_path_that_is_not_utf8(tmp_path):
    orderbook = os.fsencode(tmp_path) + b"/o\xff.csv"
    with open(orderbook, "wb") as out:
        out.write(ORDERBOOK.read_bytes())
    with pytest.raises(ValueError, match=r"2 levels asked for, but .*o\\xff\.csv has 1"):
        limitbook.lobster_book(MESSAGES, orderbook, levels=2)


def stream(data, kind, tmp_path):
    """A path that reads `data` once, as a pipe (/dev/fd/N) or a FIFO,
    written from a thread."""
    if kind == "fifo":
        path = tmp_path / f"fifo-{len(list(tmp_path.iterdir()))}"
        os.mkfifo(path)
        writer = lambda: path.write_bytes(data)  # noqa: E731 -- opens once a reader does
    else:
        read_end, write_end = os.pipe()
        path = f"/dev/fd/{read_end}"

        def writer():
            with open(write_end, "wb") as out:
                out.write(data)
    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    return path


@pytest.mark.parametrize("kind", ["pipe", "fifo"])
def test_a_stream_replays_as_the_file_it_carries(kind, tmp_path):
    messages, orderbook = MESSAGES.read_bytes(), ORDERBOOK.read_bytes()
    book = limitbook.lobster_book(stream(messages, kind, tmp_path),
                                  stream(orderbook, kind, tmp_path))
    assert np.array_equal(book, limitbook.lobster_book(MESSAGES, ORDERBOOK))
    alone = limitbook.lobster_book(stream(messages, kind, tmp_path), levels=3)
    assert np.array_equal(alone, limitbook.lobster_book(MESSAGES, levels=3))
    queue = limitbook.lobster_queue(stream(messages, kind, tmp_path),
                                    stream(orderbook, kind, tmp_path))
    assert np.array_equal(queue, limitbook.lobster_queue(MESSAGES, ORDERBOOK))


@pytest.mark.parametrize("replay", [limitbook.lobster_book, limitbook.lobster_queue])
def test_endless_input_without_newlines_fails_at_once(replay):
    with pytest.raises(ValueError, match=r"^/dev/zero:1: a line longer than 65536 bytes$"):
        replay("/dev/zero")


def test_a_malformed_file_fails_at_its_first_row_in_little_memory(tmp_path):
    """Blank lines cost nothing before the first one fails: the array grows
    with the rows that parsed."""
    blank = tmp_path / "blank.csv"
    blank.write_bytes(b"\n" * 8_000_000)  # 2.5 GB of rows, were the array sized by lines
    script = (
        "import resource, sys, limitbook\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "try:\n"
        "    limitbook.lobster_book(sys.argv[1])\n"
        "except ValueError as error:\n"
        "    print(error)\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n")
    result = subprocess.run([sys.executable, "-c", script, str(blank)], capture_output=True,
                            text=True, check=True, env=dict(os.environ,
                                                            PYTHONPATH=os.pathsep.join(sys.path)))
    error, grown_kb = result.stdout.splitlines()
    assert error == f"{blank}:1: expected 6 fields, found 1"
    assert int(grown_kb) < 32 * 1024


def test_ctrl_c_stops_a_replay_waiting_on_a_silent_stream(tmp_path):
    fifo = tmp_path / "silent"
    os.mkfifo(fifo)
    writer = os.open(fifo, os.O_RDWR)  # a writer that never writes
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            limitbook.lobster_book(fifo)
    finally:
        timer.cancel()
        os.close(writer)


def test_prices_beyond_exact_doubles_raise(tmp_path):
    """Two asks 1 tick apart above 2^52 ticks would merge into one level."""
    messages = tmp_path / "messages.csv"
    messages.write_text(f"1,1,1,1,{10**17},-1\n1,1,2,1,{10**17 + 1},-1\n")
    with pytest.raises(ValueError, match=r"messages\.csv:1: price 100000000000000000 is above"):
        limitbook.lobster_book(messages)
    # The largest price held exactly reads back as it went in.
    messages.write_text(f"1,1,1,1,{2**52},-1\n1,1,2,1,{2**52 - 1},-1\n")
    book = limitbook.lobster_book(messages, levels=2)
    assert book[-1].tolist() == [2**52 - 1, 1, NO_BID, 0, 2**52, 1, NO_BID, 0]


@pytest.fixture(name="many_messages")
def fixture_many_messages(tmp_path):
    """A message file of 800,000 messages, long enough to interrupt."""
    messages = tmp_path / "many.csv"
    with open(messages, "w", encoding="ascii") as out:
        for order in range(1, 400_001):
            out.write(f"34200.0,1,{order},100,{2200000 + order % 500 * 100},1\n"
                      f"34200.0,3,{order},100,{2200000 + order % 500 * 100},1\n")
    return messages


def test_lobster_book_stops_at_ctrl_c(many_messages, check_stops_at_ctrl_c):
    check_stops_at_ctrl_c(lambda: limitbook.lobster_book(many_messages, levels=1))


def test_lobster_queue_stops_at_ctrl_c(many_messages, check_stops_at_ctrl_c):
    check_stops_at_ctrl_c(lambda: limitbook.lobster_queue(many_messages))


def load_example():
    """The Dask example's functions, by name."""
    return runpy.run_path(str(EXAMPLES / "dask" / "replay_pairs.py"))


def cut_pairs(directory, parts, names=None):
    """Cuts the bundled pair into `parts` pairs of consecutive messages.

    `names(part)` gives the relative paths of a part's two files.
    """
    messages = MESSAGES.read_text().splitlines(keepends=True)
    rows = ORDERBOOK.read_text().splitlines(keepends=True)
    bounds = np.linspace(0, len(messages), parts + 1).astype(int)
    names = names or (lambda part: (f"messages-{part}.csv", f"orderbook-{part}.csv"))
    pairs = []
    for part, (begin, end) in enumerate(zip(bounds[:-1], bounds[1:])):
        pair = tuple(directory / name for name in names(part))
        for path, lines in zip(pair, (messages[begin:end], rows[begin:end])):
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("".join(lines))
        pairs.append(tuple(str(path) for path in pair))
    return pairs


@pytest.fixture(scope="module")
def scheduler():
    """The address of a two-worker local cluster."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1,
                                  dashboard_address=None) as cluster:
        yield cluster.scheduler_address


def run_example(arguments, tmp_path, environment=None):
    """Runs the Dask example as a client process of its own, with
    `environment` added to this one's; returns its exit status, output,
    errors and resource usage (ru_maxrss: its peak memory in kB)."""
    command = [sys.executable, str(EXAMPLES / "dask" / "replay_pairs.py")] + arguments
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **(environment or {}))
    output, errors = tmp_path / "example.out", tmp_path / "example.err"
    with open(output, "w", encoding="utf-8") as out, open(errors, "w", encoding="utf-8") as err:
        process = subprocess.Popen(command, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    return (process.returncode, output.read_text(encoding="utf-8"),
            errors.read_text(encoding="utf-8"), usage)


def test_the_dask_example_saves_every_book_and_reports_failures(tmp_path, scheduler):
    pairs = cut_pairs(tmp_path, 2, lambda part: (f"{'ab'[part]}/messages.csv",
                                                 f"{'ab'[part]}/orderbook.csv"))
    pairs += cut_pairs(tmp_path / "lobster", 2, lambda part: (
        f"AMZN_2012-06-21_{part}_1_message_1.csv", f"AMZN_2012-06-21_{part}_1_orderbook_1.csv"))
    broken = (tmp_path / "c" / "messages.csv", tmp_path / "c" / "orderbook.csv")
    broken[0].parent.mkdir()
    broken[0].write_text("34200.1,1,1,10,10000,1\n34200.2,1,2,x,10000,1\n")
    broken[1].write_text("9999999999,0,10000,10\n9999999999,0,10000,20\n")
    books = tmp_path / "books"
    arguments = ["--scheduler", scheduler, "--output", str(books)]
    for pair in pairs + [tuple(map(str, broken))]:
        arguments += ["--pair", *pair]

    status, output, errors, _ = run_example(arguments, tmp_path)
    assert status == 1, errors
    assert errors == ("replay_pairs.py: 1 of 5 pairs failed:\n"
                      f"  {broken[0]}:2: size is not a number: \"x\"\n")
    names = ["a__messages", "b__messages", "AMZN_2012-06-21_0_1_1", "AMZN_2012-06-21_1_1_1"]
    assert sorted(os.listdir(books)) == sorted(name + ".npy" for name in names)
    for name, (messages, orderbook) in zip(names, pairs):
        assert np.array_equal(np.load(books / (name + ".npy")),
                              limitbook.lobster_book(messages, orderbook))
        assert f"{name}: " in output

    # Again: the books made are skipped, only the broken pair runs.
    status, output, errors, _ = run_example(arguments, tmp_path)
    assert status == 1
    assert output.count("skipped") == 4
    assert "1 of 1 pairs failed" in errors
    # With --force every pair runs again.
    status, output, _, _ = run_example(arguments + ["--force"], tmp_path)
    assert status == 1 and "skipped" not in output


def test_the_dask_example_writes_the_pairs_of_itch_days(tmp_path, scheduler):
    day = pathlib.Path(DATA).parent / "itch" / "01022026.SIMULATED_ITCH50"
    days = [tmp_path / "01022026.SIMULATED_ITCH50", tmp_path / "01052026.NASDAQ_ITCH50.gz",
            tmp_path / "01062026.cut"]
    days[0].write_bytes(day.read_bytes())
    with gzip.open(days[1], "wb") as out:
        out.write(day.read_bytes())
    days[2].write_bytes(day.read_bytes()[:5000])
    output = tmp_path / "pairs"
    arguments = ["--scheduler", scheduler, "--output", str(output), "--stock", "AAAA,BAAA",
                 "--levels", "2", "--from", "10:00:00"]
    for path in days:
        arguments += ["--itch", str(path)]

    status, printed, errors, _ = run_example(arguments, tmp_path)
    assert status == 1, errors
    assert errors.startswith("replay_pairs.py: 1 of 3 tasks failed:\n"
                             f"  {days[2]}: byte ")
    names = [f"{code}_2026-01-0{date}_36000000_57600000_{kind}_2.csv"
             for code in ("AAAA", "BAAA") for date in (2, 5) for kind in ("message", "orderbook")]
    assert sorted(os.listdir(output)) == sorted(names)
    messages, book = limitbook.itch_lobster(day, "BAAA", levels=2, start="10:00:00")
    for date in (2, 5):
        stem = output / f"BAAA_2026-01-0{date}_36000000_57600000"
        assert np.array_equal(np.loadtxt(f"{stem}_message_2.csv", delimiter=","), messages)
        assert np.array_equal(
            np.loadtxt(f"{stem}_orderbook_2.csv", delimiter=",", dtype=np.int64), book)
    rows = len(limitbook.itch_lobster(day, "AAAA", levels=2, start="10:00:00")[0])
    assert f"01022026.SIMULATED_ITCH50: AAAA {rows} rows" in printed

    # Again: the days written are skipped.
    status, printed, errors, _ = run_example(arguments, tmp_path)
    assert printed.count("skipped, its 4 LOBSTER files exist") == 2
    assert "1 of 1 tasks failed" in errors
    # Two days of one date would write the same files: refused before any work.
    status, _, errors, _ = run_example(arguments + ["--itch", str(tmp_path / "01022026.other")],
                                       tmp_path)
    assert status == 2 and "would both write" in errors


def test_the_dask_example_checks_days_and_stocks_before_any_work(tmp_path):
    example = load_example()
    arguments = ["--output", str(tmp_path / "pairs"), "--itch", "01022026.day"]
    assert example["parse_arguments"](arguments + ["--stock", "AAAA,BAAA,AAAA"]).stock == [
        "AAAA", "BAAA"]
    for name in ("13452026.rows", "01322026.rows", "day.itch"):
        status, _, errors, _ = run_example(
            ["--output", str(tmp_path / "pairs"), "--itch", str(tmp_path / name),
             "--stock", "AAAA"], tmp_path)
        assert status == 2
        assert errors == (f"replay_pairs.py: {tmp_path / name}: the name does not start "
                          "with the day's date (MMDDYYYY)\n")
    assert not (tmp_path / "pairs").exists()


def test_the_dask_example_refuses_names_that_collide(tmp_path):
    pairs = cut_pairs(tmp_path, 2, lambda part: (
        f"{'ab'[part]}/AMZN_2012-06-21_0_1_message_1.csv",
        f"{'ab'[part]}/AMZN_2012-06-21_0_1_orderbook_1.csv"))
    arguments = ["--output", str(tmp_path / "books")]
    for pair in pairs:
        arguments += ["--pair", *pair]
    status, output, errors, _ = run_example(arguments, tmp_path)
    assert status == 2
    assert "would both save to" in errors and "AMZN_2012-06-21_0_1_1.npy" in errors
    assert output == "" and not (tmp_path / "books").exists()


def test_the_dask_example_prints_names_that_are_not_utf8(tmp_path, scheduler):
    odd = os.fsdecode(b"\xff")
    pairs = cut_pairs(tmp_path, 2, lambda part: (f"{odd}{part}/messages.csv",
                                                 f"{odd}{part}/orderbook.csv"))
    arguments = ["--scheduler", scheduler, "--output", str(tmp_path / "books")]
    for pair in pairs:
        arguments += ["--pair", *pair]
    for _ in range(2):  # the run, then its resume
        status, output, errors, _ = run_example(arguments, tmp_path,
                                                {"PYTHONIOENCODING": "utf-8"})
        assert status == 0, errors
        assert "\\xff0__messages" in output and "\\xff1__messages" in output
    assert output.count("skipped") == 2


def test_the_dask_example_names_a_book_it_cannot_save(tmp_path):
    """A write that fails (here past a file size limit, as on a full disk)
    names the pair, the file and the system's reason."""
    (messages, orderbook), = cut_pairs(tmp_path, 1)
    target = tmp_path / "book.npy"
    script = (
        "import resource, runpy, signal, sys\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (10000, 10000))\n"
        "example = runpy.run_path(sys.argv[1])\n"
        "job = example['Job'](*sys.argv[2:5])\n"
        "print(example['replay_pair'](job)['error'])\n")
    result = subprocess.run(
        [sys.executable, "-c", script, str(EXAMPLES / "dask" / "replay_pairs.py"), messages,
         orderbook, str(target)], capture_output=True, text=True, check=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert result.stdout == f"{messages}: cannot save {target}: File too large\n"
    assert sorted(os.listdir(tmp_path)) == ["messages-0.csv", "orderbook-0.csv"]


def test_the_dask_example_says_when_it_finds_no_pairs(tmp_path):
    (tmp_path / "empty").mkdir()
    status, output, errors, _ = run_example(
        ["--find", str(tmp_path / "empty"), "--output", str(tmp_path / "books")], tmp_path)
    assert status == 1 and output == ""
    assert errors.startswith("replay_pairs.py: no LOBSTER pairs")


def test_the_dask_examples_progress_stays_off_its_summaries(tmp_path, scheduler):
    """On a terminal, each summary line starts at the left margin."""
    pairs = cut_pairs(tmp_path, 3)
    arguments = ["--scheduler", scheduler, "--output", str(tmp_path / "books")]
    for pair in pairs:
        arguments += ["--pair", *pair]
    controller, terminal = os.openpty()
    process = subprocess.Popen(
        [sys.executable, str(EXAMPLES / "dask" / "replay_pairs.py")] + arguments,
        stdout=terminal, stderr=terminal,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    os.close(terminal)
    shown = read_until_closed(controller)
    assert process.wait() == 0
    # What a terminal shows of each line: what follows its last carriage
    # return, with the erasures taken out.
    lines = [line.rstrip(b"\r").split(b"\r")[-1].replace(b"\x1b[K", b"")
             for line in shown.split(b"\n")]
    summaries = [line for line in lines if b" messages, 1 levels" in line]
    assert len(summaries) == 3, shown
    assert all(line.startswith(b"messages-") for line in summaries), shown


def test_the_dask_clients_memory_does_not_grow_with_the_pairs(tmp_path, scheduler):
    peaks = []
    for count in (2, 20):
        folder = tmp_path / str(count)
        pairs = cut_pairs(folder, count)
        arguments = ["--scheduler", scheduler, "--output", str(folder / "books")]
        for pair in pairs:
            arguments += ["--pair", *pair]
        status, _, errors, usage = run_example(arguments, tmp_path)
        assert status == 0, errors
        assert len(os.listdir(folder / "books")) == count
        peaks.append(usage.ru_maxrss)
    assert peaks[1] - peaks[0] < 8 * 1024, peaks


@pytest.mark.parametrize("levels, seed", [(1, 1), (3, 2), (10, 3)])
def test_a_simulated_venue_is_replayed_exactly(tmp_path, levels, seed):
    venue = Venue(levels, seed)
    venue.run(3000)
    messages, orderbook = tmp_path / "messages.csv", tmp_path / "orderbook.csv"
    venue.write(messages, orderbook)
    assert np.array_equal(limitbook.lobster_book(messages, orderbook),
                          read_book(orderbook))
    if TOOL:
        verify = subprocess.run(
            [TOOL, str(messages), "--orderbook", str(orderbook), "--verify"],
            capture_output=True, text=True, check=False)
        assert verify.returncode == 0, verify.stderr
        assert verify.stdout.startswith("verified: ")


def fill_orders(seed, count, start, end, low, high):
    """`count` hypothetical orders over [start, end) s, priced from low to high ticks."""
    rng = np.random.default_rng(seed)
    orders = np.column_stack([
        rng.uniform(start, end, count), rng.choice([1.0, -1.0], count),
        rng.integers(low // 100, high // 100, count) * 100.0, rng.integers(1, 20000, count),
        np.full(count, np.nan)])
    cancelled = rng.random(count) < 0.5
    orders[cancelled, 4] = orders[cancelled, 0] + 300
    return orders


@pytest.mark.skipif(not TOOL, reason="LIMITBOOK_LOBSTER is not set")
def test_lobster_fills_gives_the_rows_of_the_tool(tmp_path):
    orders = fill_orders(9, 200, 34200, 36000, 3793000, 3797000)
    fills = limitbook.lobster_fills(MESSAGES, ORDERBOOK, orders)
    assert fills.shape[1] == 6 and len(fills) > len(orders)
    assert {1, 2, 5, 6} <= set(fills[:, 2].astype(int))
    csv = tmp_path / "orders.csv"
    with open(csv, "w", encoding="utf-8") as out:
        out.write("stock,time,side,price,shares,cancel\n")
        for time, side, price, shares, cancel in orders:
            cancel_text = "" if np.isnan(cancel) else f"{cancel:.9f}"
            out.write(f"AAAA,{time:.9f},{int(side)},{int(price)},{int(shares)},{cancel_text}\n")
    printed = subprocess.run(
        [TOOL, str(MESSAGES), "--orderbook", str(ORDERBOOK), "--fills", str(csv)],
        check=True, capture_output=True, text=True).stdout.splitlines()
    assert printed[0] == "order,time,event,shares,price,ahead"
    events = ["take", "queue", "through", "cross", "cancel", "end"]
    rows = [[float(order), float(time), events.index(event) + 1.0, float(shares), float(price),
             float(ahead)] for order, time, event, shares, price, ahead in
            (line.split(",") for line in printed[1:])]
    assert np.allclose(np.array(rows), fills, rtol=0, atol=2e-9)


def test_lobster_fills_refuses_what_it_cannot_use(tmp_path):
    with pytest.raises(ValueError, match="orders row 0: the side"):
        limitbook.lobster_fills(MESSAGES, ORDERBOOK, np.array([[34300, 0, 3795000, 1, np.nan]]))
    with pytest.raises(FileNotFoundError):
        limitbook.lobster_fills(tmp_path / "missing.csv", ORDERBOOK, np.zeros((0, 5)))
    with pytest.raises(ValueError, match="embedded null byte"):
        limitbook.lobster_fills(MESSAGES, str(ORDERBOOK) + "\0", np.zeros((0, 5)))


def test_lobster_fills_stops_at_ctrl_c(many_messages, check_stops_at_ctrl_c):
    orders = np.array([[0.0, 1.0, 100000.0, 10.0, np.nan]])
    check_stops_at_ctrl_c(lambda: limitbook.lobster_fills(many_messages, None, orders))
