#!/usr/bin/python3
"""Draw limitbook_microbench's JSON output: time per add+remove against size.

    ./build/bench/limitbook_microbench --benchmark_format=json > bench.json
    bench/console/plot-bench.py bench.json docs/microbench.png

Left panel: queue length (orders at one price); right panel: book depth
(price levels). One line per benchmark family, each iteration one add and
one remove; a flat line means the cost does not grow with the book.
"""

import argparse
import json
import sys

# Family name prefix -> (panel, label).
FAMILIES = {
    "BM_OrderBookDeepQueue": (0, "OrderBook"),
    "BM_TradehallDeepQueue": (0, "Tradehall (with callbacks)"),
    "BM_OrderBookDeepBook": (1, "OrderBook"),
    "BM_TradehallDeepBook": (1, "Tradehall (with callbacks)"),
}
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def read_series(path):
    """Return {family: [(size, ns per add+remove)]} from a benchmark JSON file."""
    try:
        with open(path, encoding="utf-8") as source:
            report = json.load(source)
    except OSError as error:
        raise ValueError(f"cannot read {path}: {error.strerror}") from error
    except json.JSONDecodeError as error:
        raise ValueError(f"{path} is not JSON: {error}") from error
    series = {}
    for run in report.get("benchmarks", []):
        family, _, size = run["name"].partition("/")
        if family not in FAMILIES or run.get("run_type", "iteration") != "iteration":
            continue
        nanoseconds = run["cpu_time"] * UNIT_NS[run.get("time_unit", "ns")]
        series.setdefault(family, []).append((int(size), nanoseconds))
    if not series:
        raise ValueError(f"no deep-queue or deep-book benchmarks in {path}")
    return {family: sorted(points) for family, points in series.items()}


def draw(series, image):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, panels = plt.subplots(1, 2, figsize=(11, 4.5), sharey=True)
    for family, points in sorted(series.items()):
        panel, label = FAMILIES[family]
        sizes, times = zip(*points)
        panels[panel].plot(sizes, times, marker="o", label=label)
    for panel, xlabel, title in (
        (panels[0], "orders queued at one price", "Deep queue"),
        (panels[1], "price levels on the side", "Deep book"),
    ):
        panel.set_xscale("log")
        panel.set_ylim(bottom=0)
        panel.set_xlabel(xlabel)
        panel.set_title(title)
        panel.grid(alpha=0.3)
        panel.legend(fontsize="small")
    panels[0].set_ylabel("CPU ns per add + remove")
    figure.suptitle("Cost of an add and a remove as the book grows")
    figure.tight_layout()
    figure.savefig(image, dpi=100)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Draw limitbook_microbench's JSON output.")
    parser.add_argument("json", help="the output of --benchmark_format=json")
    parser.add_argument("image", help="the PNG file to write")
    args = parser.parse_args(argv)
    try:
        draw(read_series(args.json), args.image)
    except ValueError as error:
        print(f"plot-bench.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
