#!/usr/bin/python3
"""Replay many LOBSTER file pairs, or ITCH days, in parallel with Dask's distributed scheduler.

Every pair (a message file and the orderbook file that comes with it) is
one task: the worker that runs it replays the pair with
limitbook.lobster_book and saves the book in the output directory itself,
so the directory must be one every worker can write (shared storage on a
cluster). Every ITCH day (--itch, a NASDAQ TotalView-ITCH 5.0 file, plain
or gzip-compressed) is one task too: its worker replays the day with
limitbook.itch_lobster_files and writes the LOBSTER pair of each --stock
into the output directory. The client receives only a short summary of each pair, keeps a
bounded number of tasks in flight, and so needs the same memory for ten
pairs as for a year of them. The same code runs on a LocalCluster on one
machine, whose workers run the client's own Python and import the limitbook
installed there, and on a cluster of many (--scheduler ADDRESS), whose
workers have limitbook installed, or get it with --wheel WHEEL: the wheel
travels to every worker and is installed there before the first task.

    examples/dask/replay_pairs.py --output DIRECTORY
        (--pair MESSAGES ORDERBOOK ... | --find DIRECTORY ...
         | --itch DAY ... --stock CODE[,CODE...] [--levels N] [--from T] [--to T])
        [--workers N | --scheduler ADDRESS] [--wheel WHEEL] [--force]

Each book is saved as DIRECTORY/<name>.npy, written under a temporary name
and renamed once complete. A pair named as LOBSTER names its files
(TICKER_DATE_START_END_message_LEVEL.csv) saves to
TICKER_DATE_START_END_LEVEL.npy; any other keeps its path below the folder
common to all message files (a/messages.csv to a__messages.npy). A day's
pairs are named as LOBSTER names them
(CODE_DATE_FROMMS_TOMS_message_LEVELS.csv and ..._orderbook_LEVELS.csv), the
date taken from the file's name (NASDAQ's start with MMDDYYYY), and are
written under temporary names and renamed together once the whole day has
been read. Two pairs, or two days, that would write one name stop the run
before any work. A pair whose book exists, or a day whose pairs all exist,
is skipped unless --force is given, so an interrupted run resumes where it
stopped. A pair that fails is reported with its file and line (or,
when its book cannot be saved, the book's file and the system's reason);
the others still finish, and the run then exits with status 1. A --find
DIRECTORY that holds no pair stops the run with status 1. Bytes of a file
name that are not UTF-8 are printed as escapes (\\xff).
"""

import argparse
import os
import re
import sys
import tempfile
import time
from dataclasses import dataclass

import numpy as np
from distributed import Client, LocalCluster, as_completed
from distributed.diagnostics.plugin import PipInstall

LOBSTER_MESSAGES = re.compile(r"^(?P<stem>.+)_message_(?P<levels>\d+)\.csv$")
ITCH_DATE = re.compile(r"^(?P<month>\d\d)(?P<day>\d\d)(?P<year>\d{4})")
TIME_OF_DAY = re.compile(r"^(\d\d):([0-5]\d):([0-5]\d)$")
NO_ASK, NO_BID = 9999999999, -9999999999


@dataclass(frozen=True)
class Job:
    """One pair to replay and where its book goes."""

    messages: str
    orderbook: str
    target: str

    @property
    def name(self):
        return os.path.splitext(os.path.basename(self.target))[0]

    @property
    def source(self):
        return self.messages

    @property
    def targets(self):
        return (self.target,)


@dataclass(frozen=True)
class DayJob:
    """One ITCH day to replay and the LOBSTER pairs it writes."""

    day: str
    output: str
    stocks: tuple
    levels: int
    start: str
    end: str
    targets: tuple

    @property
    def name(self):
        return os.path.basename(self.day)

    @property
    def source(self):
        return self.day


def book_name(messages, common):
    """The name a pair's book is saved under (without .npy)."""
    match = LOBSTER_MESSAGES.match(os.path.basename(messages))
    if match:
        return f"{match['stem']}_{match['levels']}"
    relative = os.path.splitext(os.path.relpath(messages, common))[0]
    return relative.replace(os.sep, "__")


def plan(pairs, output):
    """Return a Job for every (messages, orderbook) pair.

    Raises ValueError when two pairs would save to one file.
    """
    pairs = [(os.path.abspath(m), os.path.abspath(o)) for m, o in pairs]
    common = os.path.commonpath([os.path.dirname(m) for m, _ in pairs]) if pairs else ""
    jobs, owners = [], {}
    for messages, orderbook in pairs:
        target = os.path.join(os.path.abspath(output), book_name(messages, common) + ".npy")
        if target in owners:
            raise ValueError(f"{owners[target]} and {messages} would both save to {target}")
        owners[target] = messages
        jobs.append(Job(messages, orderbook, target))
    return jobs


def seconds_of(text):
    """Seconds after midnight of HH:MM:SS (up to 24:00:00)."""
    match = TIME_OF_DAY.match(text)
    seconds = int(match[1]) * 3600 + int(match[2]) * 60 + int(match[3]) if match else -1
    if not 0 <= seconds <= 86400:
        raise ValueError(f"not a time of day (HH:MM:SS, up to 24:00:00): {text!r}")
    return seconds


def plan_days(days, output, stocks, levels, start, end):
    """Return a DayJob for every ITCH day.

    Raises ValueError for a day whose name does not start with its date
    (MMDDYYYY) and for two days that would write one file.
    """
    window = f"{seconds_of(start) * 1000}_{seconds_of(end) * 1000}"
    jobs, owners = [], {}
    for day in days:
        match = ITCH_DATE.match(os.path.basename(day))
        if not match or not (1 <= int(match["month"]) <= 12 and 1 <= int(match["day"]) <= 31):
            raise ValueError(f"{day}: the name does not start with the day's date (MMDDYYYY)")
        date = f"{match['year']}-{match['month']}-{match['day']}"
        targets = tuple(
            os.path.join(os.path.abspath(output), f"{code}_{date}_{window}_{kind}_{levels}.csv")
            for code in stocks for kind in ("message", "orderbook"))
        for target in targets:
            if target in owners:
                raise ValueError(f"{owners[target]} and {day} would both write {target}")
            owners[target] = day
        jobs.append(DayJob(os.path.abspath(day), os.path.abspath(output), tuple(stocks), levels,
                           start, end, targets))
    return jobs


def find_pairs(directory):
    """Every LOBSTER pair below `directory`: each *_message_N.csv with the
    *_orderbook_N.csv beside it."""
    pairs = []
    for folder, _, files in os.walk(directory):
        for name in sorted(files):
            match = LOBSTER_MESSAGES.match(name)
            if match:
                orderbook = f"{match['stem']}_orderbook_{match['levels']}.csv"
                pairs.append((os.path.join(folder, name), os.path.join(folder, orderbook)))
    return sorted(pairs)


def shown(text):
    """Text about files as any terminal shows it: the bytes of a name that
    are not UTF-8 (which Python keeps as lone surrogates) as escapes such
    as \\xff."""
    try:
        raw = text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return text.encode("utf-8", "backslashreplace").decode("utf-8")
    return raw.decode("utf-8", "backslashreplace")


def save_atomically(book, target):
    """Save `book` to `target` so that no reader ever sees it half written.

    Raises OSError with the system's reason (No space left on device, ...).
    """
    temporary = f"{target}.{os.getpid()}.tmp"
    try:
        with open(temporary, "wb") as out:
            # The header, then the rows straight from the array: a failed
            # write raises with its errno, which np.save would lose.
            np.lib.format.write_array_header_1_0(
                out, np.lib.format.header_data_from_array_1_0(book))
            out.write(np.ascontiguousarray(book).data)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, target)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def mean_spread_cents(book):
    """The mean best ask minus best bid, in cents, over rows with both sides."""
    ask, bid = book[:, 0], book[:, 2]
    both = (ask != NO_ASK) & (bid != NO_BID)
    if not both.any():
        return float("nan")
    return float(np.mean(ask[both] - bid[both])) / 100


def replay_pair(job):
    """Replay one pair and save its book (a task); return its summary.

    A pair that cannot be read or replayed is a summary with an error, not
    an exception, so that one bad file costs only its own book.
    """
    import limitbook  # imported on the worker that runs the task

    started = time.perf_counter()
    try:
        book, corrections = limitbook.lobster_book(
            job.messages, job.orderbook, return_corrections=True)
    except (OSError, ValueError) as error:
        return {"name": job.name, "error": shown(str(error))}
    try:
        save_atomically(book, job.target)
    except OSError as error:
        return {"name": job.name, "error": shown(
            f"{job.messages}: cannot save {job.target}: {error.strerror or error}")}
    return {
        "name": job.name,
        "rows": len(book),
        "levels": book.shape[1] // 4,
        "corrections": corrections,
        "spread_cents": mean_spread_cents(book),
        "seconds": time.perf_counter() - started,
    }


def replay_day(job):
    """Replay one ITCH day and write its stocks' LOBSTER pairs (a task);
    return its summary, or one with an error."""
    import limitbook  # imported on the worker that runs the task

    started = time.perf_counter()
    try:
        rows = limitbook.itch_lobster_files(job.day, job.output, list(job.stocks),
                                            levels=job.levels, start=job.start, end=job.end)
    except (OSError, ValueError) as error:
        return {"name": job.name, "error": shown(str(error))}
    return {
        "name": job.name,
        "rows": sum(rows.values()),
        "stocks": rows,
        "levels": job.levels,
        "seconds": time.perf_counter() - started,
    }


def run_job(job):
    """The task of a job of either kind."""
    return replay_day(job) if isinstance(job, DayJob) else replay_pair(job)


def replay_all(client, jobs, in_flight=None):
    """Replay every job on the client's cluster; yield each summary as it
    finishes, in any order.

    At most `in_flight` tasks (four per worker by default) are submitted at
    a time, and each result is released once read, so the client's memory
    does not grow with the number of jobs.
    """
    if in_flight is None:
        in_flight = 4 * max(1, len(client.scheduler_info()["workers"]))
    waiting = iter(jobs)
    running = {}
    finished = as_completed()

    def submit_next():
        job = next(waiting, None)
        if job is not None:
            future = client.submit(run_job, job, pure=False)
            running[future.key] = job
            finished.add(future)

    for _ in range(in_flight):
        submit_next()
    for future in finished:
        job = running.pop(future.key)
        try:
            summary = future.result()
        except Exception as error:  # a worker lost, or the task itself failed
            summary = {"name": job.name, "error": shown(f"{job.source}: {error!r}")}
        future.release()
        submit_next()
        yield summary


class InstallWheel(PipInstall):
    """A worker plugin that installs a limitbook wheel on every worker,
    those that join later included.

    The wheel's bytes travel with the plugin, so workers on other machines
    need neither shared storage nor a package index: each host writes the
    wheel to its temporary folder, and pip installs it once per host into
    the workers' environment, which must have NumPy.
    """

    def __init__(self, wheel):
        super().__init__(packages=[], pip_options=["--no-index", "--quiet"])
        self.filename = os.path.basename(wheel)
        with open(wheel, "rb") as source:
            self.data = source.read()

    async def setup(self, worker):
        # pip reads the version and platform from the wheel's own name.
        folder = os.path.join(tempfile.gettempdir(), self.name)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, self.filename)
        if not os.path.exists(path):
            temporary = f"{path}.{os.getpid()}.tmp"
            with open(temporary, "wb") as out:
                out.write(self.data)
            os.replace(temporary, path)
        self.packages = [path]
        await super().setup(worker)


class Progress:
    """A progress line on standard error, when that is a terminal, kept
    below the lines printed about each pair."""

    def __init__(self, total):
        self.total = total
        self.done = self.failed = self.messages = 0
        self.started = time.monotonic()
        self.shown = sys.stderr.isatty()

    def count(self, summary):
        self.done += 1
        if "error" in summary:
            self.failed += 1
        else:
            self.messages += summary["rows"]

    def clear(self):
        """Erases the progress line, so that a line printed next starts at
        the left margin."""
        if self.shown:
            print("\r\033[K", end="", file=sys.stderr, flush=True)

    def show(self):
        if self.shown:
            rate = self.messages / max(time.monotonic() - self.started, 1e-9)
            print(f"\r{self.done}/{self.total} tasks, {self.failed} failed, "
                  f"{rate:,.0f} rows/s", end="", file=sys.stderr, flush=True)

    def end(self):
        if self.shown:
            print(file=sys.stderr)


def describe(summary):
    """One line about a replayed pair or day."""
    if "stocks" in summary:
        return (f"{shown(summary['name'])}: " + ", ".join(
            f"{code} {rows} rows" for code, rows in summary["stocks"].items())
                + f" at {summary['levels']} levels, {summary['seconds']:.2f} s")
    c = summary["corrections"]
    agreed = c["rows_agreed"] / c["rows"] if c["rows"] else 1.0
    return (f"{shown(summary['name'])}: {summary['rows']} messages, {summary['levels']} levels, "
            f"{agreed:.1%} of rows agreed before corrections, mean spread "
            f"{summary['spread_cents']:.2f} cents, {summary['seconds']:.2f} s")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Replay LOBSTER file pairs through limitbook in parallel with Dask, "
                    "saving each book as a .npy file, or ITCH days, writing LOBSTER pairs.")
    parser.add_argument(
        "--pair", nargs=2, action="append", default=[], metavar=("MESSAGES", "ORDERBOOK"),
        help="a message file and its orderbook file")
    parser.add_argument(
        "--find", action="append", default=[], metavar="DIRECTORY",
        help="every LOBSTER pair (*_message_N.csv with *_orderbook_N.csv) below DIRECTORY")
    parser.add_argument(
        "--itch", action="append", default=[], metavar="DAY",
        help="an ITCH 5.0 day (plain or gzip), its name starting with its date (MMDDYYYY)")
    parser.add_argument("--stock", metavar="CODE[,CODE...]",
                        help="with --itch: the stocks whose LOBSTER pairs to write")
    parser.add_argument("--levels", type=int, default=10,
                        help="with --itch: levels of the pairs (default 10)")
    parser.add_argument("--from", dest="start", default="09:30:00",
                        help="with --itch: the window's start, HH:MM:SS (default 09:30:00)")
    parser.add_argument("--to", dest="end", default="16:00:00",
                        help="with --itch: the window's end, HH:MM:SS (default 16:00:00)")
    parser.add_argument("--output", required=True,
                        help="the directory to save the books and pairs in (shared by the "
                             "workers)")
    parser.add_argument("--force", action="store_true",
                        help="replay pairs whose book already exists")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=2,
                       help="workers of a local cluster (default 2)")
    where.add_argument("--scheduler", help="the address of a running Dask scheduler")
    parser.add_argument(
        "--wheel", metavar="WHEEL",
        help="a limitbook wheel to install on every worker first, for workers whose "
             "environment lacks limitbook (it travels to them; no shared storage needed)")
    args = parser.parse_args(argv)
    if not args.pair and not args.find and not args.itch:
        parser.error("give at least one --pair, --find or --itch")
    if args.itch and not args.stock:
        parser.error("--itch needs --stock CODE[,CODE...]")
    if args.stock:
        # A code named twice is one stock, as on limitbook-itch's command line.
        args.stock = list(dict.fromkeys(args.stock.split(",")))
        if not all(re.fullmatch(r"[A-Za-z0-9_+-][A-Za-z0-9._+-]{0,7}", code)
                   for code in args.stock):
            parser.error("--stock takes codes of letters, digits, '.', '-', '_' and '+', "
                         "separated by commas")
    if not 1 <= args.levels <= 1000:
        parser.error("--levels must be from 1 to 1000")
    try:
        if seconds_of(args.start) >= seconds_of(args.end):
            parser.error("--from must come before --to")
    except ValueError as error:
        parser.error(str(error))
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    return args


def main(argv=None):
    # Whatever the output's encoding, a name it cannot hold is escaped.
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="backslashreplace")
    args = parse_arguments(argv)
    pairs = [tuple(pair) for pair in args.pair]
    for directory in args.find:
        found = find_pairs(directory)
        if not found:
            print(f"replay_pairs.py: no LOBSTER pairs (*_message_N.csv with "
                  f"*_orderbook_N.csv) below {shown(directory)}", file=sys.stderr)
            return 1
        pairs += found
    try:
        jobs = plan(pairs, args.output) if pairs else []
        jobs += plan_days(args.itch, args.output, args.stock or [], args.levels, args.start,
                          args.end)
        os.makedirs(args.output, exist_ok=True)
    except (OSError, ValueError) as error:
        print(f"replay_pairs.py: {shown(str(error))}", file=sys.stderr)
        return 2
    todo = []
    for job in jobs:
        if all(os.path.exists(target) for target in job.targets) and not args.force:
            print(f"{shown(job.name)}: skipped, its {len(job.targets)} LOBSTER files exist"
                  if isinstance(job, DayJob) else
                  f"{shown(job.name)}: skipped, {shown(job.target)} exists")
        else:
            todo.append(job)

    failures = []
    if todo:
        if args.scheduler:
            cluster = None
            client = Client(args.scheduler)
        else:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                   dashboard_address=None)
            client = Client(cluster)
        progress = Progress(len(todo))
        try:
            if args.wheel:
                try:
                    client.register_worker_plugin(InstallWheel(args.wheel))
                except Exception as error:  # pip's own message, or a file that cannot be read
                    print(f"replay_pairs.py: cannot install {shown(args.wheel)} on the workers: "
                          f"{shown(str(error))}", file=sys.stderr)
                    return 1
            for summary in replay_all(client, todo):
                progress.count(summary)
                if "error" in summary:
                    failures.append(summary["error"])
                else:
                    progress.clear()
                    print(describe(summary), flush=True)
                progress.show()
        finally:
            progress.end()
            client.close()
            if cluster is not None:
                cluster.close()
    if failures:
        noun = "tasks" if any(isinstance(job, DayJob) for job in todo) else "pairs"
        print(f"replay_pairs.py: {len(failures)} of {len(todo)} {noun} failed:", file=sys.stderr)
        for failure in failures:
            print(f"  {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
