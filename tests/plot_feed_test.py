#!/usr/bin/python3
"""Runs scripts/plot-feed.py on small outputs: a picture, or a clear failure.

Exits with 77 (skipped) where matplotlib is absent.
"""

import math
import os
import runpy
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "plot-feed.py")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

OUTPUT = """\
[Best Price Updated]: BHP; bid: 10.5; vol: 100; ask: 0; vol: 0
[Added] exch id: 0; client id: 1
[Best Price Updated]: BHP; bid: 10.5; vol: 100; ask: 11; vol: 50
[Added] exch id: 1; client id: 2
[Best Price Updated]: RIO; bid: 0; vol: 0; ask: 20; vol: 5
[Added] exch id: 2; client id: 3
[Best Price Updated]: BHP; bid: 0; vol: 0; ask: 11; vol: 50
[Removed] exch id: 0
"""


def load_script():
    """The script's functions, by name."""
    return runpy.run_path(SCRIPT)


class PlotFeedTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def path(self, name):
        return os.path.join(self.directory.name, name)

    def run_script(self, *arguments):
        return subprocess.run(
            [sys.executable, SCRIPT, *arguments], capture_output=True, text=True, check=False
        )

    def write_output(self, text):
        with open(self.path("output.txt"), "w", encoding="utf-8") as output:
            output.write(text)
        return self.path("output.txt")

    def test_draws_a_png(self):
        for stock in ([], ["--stock", "RIO"]):
            with self.subTest(stock=stock):
                image = self.path("feed.png")
                result = self.run_script(self.write_output(OUTPUT), image, *stock)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(image, "rb") as picture:
                    self.assertEqual(picture.read(8), PNG_SIGNATURE)

    def test_writes_exactly_the_name_given(self):
        for name, signature in (("out", PNG_SIGNATURE), ("feed.PNG", PNG_SIGNATURE),
                                ("feed.svg", b"<?xml")):
            with self.subTest(name=name):
                image = self.path(name)
                result = self.run_script(self.write_output(OUTPUT), image)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(image, "rb") as picture:
                    self.assertEqual(picture.read(len(signature)), signature)
        self.assertEqual(
            sorted(os.listdir(self.directory.name)),
            ["feed.PNG", "feed.svg", "out", "output.txt"])

    def test_fails_clearly_on_an_unknown_image_format(self):
        result = self.run_script(self.write_output(OUTPUT), self.path("x.jpgzz"))
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("plot-feed.py: "), result.stderr)
        self.assertIn("unknown image format 'jpgzz'", result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertFalse(os.path.exists(self.path("x.jpgzz")))

    def write_times(self, times):
        with open(self.path("times.txt"), "w", encoding="utf-8") as out:
            out.write("".join(f"{time}\n" for time in times))
        return self.path("times.txt")

    def test_draws_over_the_time_of_day(self):
        # OUTPUT holds four results: one time per command.
        times = self.write_times([34200.5, 34201, 34260, 34800.25])
        result = self.run_script(self.write_output(OUTPUT), self.path("feed.png"),
                                 "--times", times)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_best_price_line_takes_the_time_of_its_command(self):
        script = load_script()
        output = self.write_output(OUTPUT)
        feeds = script["read_feed"](output, None, [34200.5, 34201, 34260, 34800.25])
        self.assertEqual([row[0] for row in feeds["BHP"]], [34200.5, 34201, 34800.25])
        self.assertEqual([row[0] for row in feeds["RIO"]], [34260])
        # At one time only the last line stands: the book once all is done.
        feeds = script["read_feed"](output, None, [34200, 34200, 34200, 34200])
        self.assertEqual(len(feeds["BHP"]), 1)
        self.assertTrue(math.isnan(feeds["BHP"][0][1]))  # the bid side emptied
        self.assertEqual(feeds["BHP"][0][3:], (11.0, 50))

    def test_fails_when_times_and_commands_differ(self):
        for times in ([1, 2, 3], [1, 2, 3, 4, 5]):
            with self.subTest(times=len(times)):
                result = self.run_script(self.write_output(OUTPUT), self.path("feed.png"),
                                         "--times", self.write_times(times))
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith("plot-feed.py: "), result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_fails_on_a_time_that_is_not_a_time_of_day(self):
        # Not a number, not finite, or finite but outside the day, which
        # would stretch the chart over millions of ticks.
        for bad in ("nan", "inf", "-inf", "1e400", "noon", "1e9", "1e16", "-1", "86400.5"):
            with self.subTest(time=bad):
                times = self.write_times([34200, 34201, bad, 34203])
                result = self.run_script(self.write_output(OUTPUT), self.path("feed.png"),
                                         "--times", times)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr,
                                 f"plot-feed.py: {times}:3: not a time of day: {bad!r} "
                                 "(seconds after midnight, from 0 to 86400)\n")
                self.assertFalse(os.path.exists(self.path("feed.png")))

    def test_fails_without_best_price_lines(self):
        output = self.write_output("[Added] exch id: 0; client id: 1\n")
        result = self.run_script(output, self.path("feed.png"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("no best-price lines", result.stderr)
        self.assertFalse(os.path.exists(self.path("feed.png")))

    def test_fails_for_a_stock_that_never_moved(self):
        result = self.run_script(self.write_output(OUTPUT), self.path("feed.png"), "--stock", "ANZ")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no best-price lines for ANZ", result.stderr)

    def test_fails_on_a_missing_file(self):
        result = self.run_script(self.path("missing.txt"), self.path("feed.png"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot read", result.stderr)
        self.assertIn("No such file or directory", result.stderr)


if __name__ == "__main__":
    try:
        import matplotlib  # noqa: F401  pylint: disable=unused-import
    except ImportError:
        print("skipped: matplotlib is not installed (scripts/setup.sh --all installs it)")
        sys.exit(77)
    unittest.main()
