"""Times the view on one day: the replay alone, the server's start, the
busiest stock's first window in a headless browser, and slider moves.
Prints one row of view.sh's table."""

import argparse
import random
import statistics
import subprocess
import sys
import time

import numpy as np
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

import limitbook

MOVES = 40


def drawn(browser, after):
    while not browser.execute_script(
            f"const v = window.limitbookView; return v && v.state.rendered > {after} "
            "&& document.body.dataset.state === 'ready';"):
        time.sleep(0.002)
    return browser.execute_script("return window.limitbookView.state.rendered")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("day")
    parser.add_argument("label")
    arguments = parser.parse_args()
    stocks = limitbook.itch_stocks(arguments.day)
    busiest = max(stocks, key=stocks.get)

    started = time.perf_counter()
    limitbook.itch_fills(arguments.day, busiest, np.zeros((0, 5)))
    replay = time.perf_counter() - started

    started = time.perf_counter()
    server = subprocess.Popen([sys.executable, "-m", "limitbook.view", arguments.day,
                               "--port", "0"], stdout=subprocess.PIPE, text=True)
    address = server.stdout.readline().split(" on ", 1)[1].strip()
    start = time.perf_counter() - started

    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--window-size=1500,900"):
        options.add_argument(argument)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        started = time.perf_counter()
        browser.get(f"{address}?stock={busiest}&time=10:00:00.000&levels=10")
        rendered = drawn(browser, 0)
        first = time.perf_counter() - started
        moves = []
        chance = random.Random(1)
        for _ in range(MOVES):
            seconds = chance.uniform(34200, 57600)
            started = time.perf_counter()
            browser.execute_script(f"window.limitbookView.moveTo({seconds * 1000})")
            rendered = drawn(browser, rendered)
            moves.append(time.perf_counter() - started)
    finally:
        browser.quit()
        server.terminate()
        server.wait()
    print(f"| {arguments.label} | {replay:.2f} | {start:.2f} | {first:.2f} | "
          f"{statistics.median(moves) * 1000:.0f} | {max(moves) * 1000:.0f} | "
          f"{stocks[busiest]:,} |")


if __name__ == "__main__":
    main()
