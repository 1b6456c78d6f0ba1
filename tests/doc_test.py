#!/usr/bin/python3
"""Runs the commands the documents show, as a reader would, and checks what
they print.

    doc_test.py SOURCE BUILD SANITIZED

Clones SOURCE into a scratch folder whose build/ is a folder of its own
holding a link to each thing BUILD holds, and runs, file by file (README.md,
then docs/*.md), every block marked with a comment before it:

    <!-- test: sh -->               the block runs in bash, from the clone's root
    <!-- test: python -->           the block runs as the documents tell a
                                    reader to run it: in a new shell, after
                                    `. .venv/bin/activate` (the README's
                                    install of the package), with `python`,
                                    from the clone's root
    <!-- test: output -->           what the block before printed, exactly
    <!-- test: output starts -->    each line the start of the line printed

and finally checks that the clone is as it was (`git status --porcelain`).
What the documents write under build/ (build/embed, build/prefix,
build/books, ...) lands in the scratch folder and goes with it: BUILD is
only read, never written or watched, so what a user does in it meanwhile,
the quick starts included, neither changes what the documents show nor
fails this test. The blocks run with a `python3` and a `python` first on
PATH that are not Debian's (they fail), as on a machine whose first
`python3` is another: a document must name Debian's by its path, or run
its virtual environment's. Exits 77 (skipped) for a sanitizer build, whose
programs are not the ones the documents describe.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

MARKED = re.compile(r"<!-- test: (sh|python|output|output starts) -->\n```[a-z]*\n(.*?)```",
                    re.DOTALL)
SKIPPED = 77
# What the documented commands write under build/: never linked to the
# user's build, so that they write a scratch copy of their own.
WRITTEN = {"embed", "prefix", "books", "bare", "feed.txt", "times.txt", "lobster-feed.png",
           "day.itch.gz", "depth.png", "install_manifest.txt", "orders.csv", "fills.png",
           "queue-fill.png", "01052026.bench.itch", "view.txt", "backtest"}
# A python3 that is not Debian's, first on PATH.
OTHER_PYTHON = """#!/bin/sh
echo "$0: the first python3 on PATH, not Debian's: name /usr/bin/python3" >&2
exit 1
"""


def blocks(document):
    """The marked blocks of a document, as (kind, text) in order."""
    return [(match[1], match[2]) for match in MARKED.finditer(document)]


def other_python(scratch):
    """A folder holding a python3 and a python that are not Debian's."""
    folder = pathlib.Path(scratch) / "other-python"
    folder.mkdir(exist_ok=True)
    for name in ("python3", "python"):
        path = folder / name
        path.write_text(OTHER_PYTHON, encoding="utf-8")
        path.chmod(0o755)
    return folder


def run(kind, text, root, scratch):
    """Runs one block from `root`; returns its exit status, output and errors."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("PYTHONPATH", "VIRTUAL_ENV")}
    env["PATH"] = f"{other_python(scratch)}{os.pathsep}{env.get('PATH', '')}"
    if kind == "sh":
        command = ["bash", "-euo", "pipefail", "-c", text]
    else:
        script = pathlib.Path(scratch) / "block.py"
        script.write_text(text, encoding="utf-8")
        command = ["bash", "-euo", "pipefail", "-c", '. .venv/bin/activate && python "$0"',
                   str(script)]
    result = subprocess.run(command, cwd=root, env=env, capture_output=True, text=True,
                            check=False)
    return result.returncode, result.stdout, result.stderr


def differs(kind, expected, printed):
    """Why `printed` is not what an output block of `kind` shows, or None."""
    want, got = expected.splitlines(), printed.splitlines()
    if kind == "output" and want == got:
        return None
    if (kind == "output starts" and len(want) == len(got)
            and all(line.startswith(start) for start, line in zip(want, got))):
        return None
    return "expected:\n" + expected + "printed:\n" + printed


def check_document(path, root, scratch):
    """Runs the marked blocks of one document; returns its failures and how
    many blocks ran."""
    failures, runs = [], 0
    last = None  # the run block before, and what it printed
    for kind, text in blocks(path.read_text(encoding="utf-8")):
        name = f"{path.relative_to(root)}: {text.splitlines()[0] if text else ''}"
        if kind in ("sh", "python"):
            runs += 1
            status, printed, errors = run(kind, text, root, scratch)
            if status != 0:
                failures.append(f"{name}\nexited {status}\n{errors}")
            last = (name, printed)
        elif last is None:
            failures.append(f"{path}: an output block with no command before it")
        else:
            reason = differs(kind, text, last[1])
            if reason:
                failures.append(f"{last[0]}\n{reason}")
            last = None
    return failures, runs


def link_build(build, scratch_build):
    """Makes `scratch_build` a folder of links to what `build` holds, but
    for what the documents write there."""
    scratch_build.mkdir()
    for entry in build.iterdir():
        if entry.name not in WRITTEN:
            (scratch_build / entry.name).symlink_to(entry)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", type=pathlib.Path)
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("sanitized", choices=("0", "1"))
    args = parser.parse_args(argv)
    if args.sanitized == "1":
        print("skipped: a sanitizer build's programs are not the documented ones")
        return SKIPPED

    build = args.build.resolve()
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch) / "limitbook"
        subprocess.run(["git", "clone", "--quiet", str(args.source), str(root)], check=True)
        link_build(build, root / "build")
        documents = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
        failures, count = [], 0
        for document in documents:
            found, runs = check_document(document, root, scratch)
            failures += found
            count += runs
        status = subprocess.run(["git", "status", "--porcelain"], cwd=root,
                                capture_output=True, text=True, check=True).stdout
        if status:
            failures.append("the documented commands left the clone changed:\n" + status)
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{count} documented commands run, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
