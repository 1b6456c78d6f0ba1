"""The view's page in a real browser: headless Chromium, driven by Selenium,
on the bundled day. With LIMITBOOK_VIEW_SCREENSHOT set to a path, the page
as the test leaves its first view is saved there (the README's picture)."""

import csv
import os
import pathlib
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest

import limitbook

webdriver = pytest.importorskip("selenium.webdriver",
                                reason="python3-selenium is not installed")
pytest.importorskip("starlette", reason="python3-starlette is not installed")

ROOT = pathlib.Path(__file__).parents[2]
DAY = pathlib.Path(os.environ.get("LIMITBOOK_DATA", ROOT / "data" / "lobster")).parent / \
    "itch" / "01022026.SIMULATED_ITCH50"
STOCK = "AAAA"
ORDER = ["AAAA", "37790", "1", "750000", "300", "41000"]
BID_LINE = [0, 255, 0]


@pytest.fixture(name="server", scope="module")
def fixture_server(tmp_path_factory):
    orders = tmp_path_factory.mktemp("view") / "orders.csv"
    with open(orders, "w", newline="", encoding="utf-8") as file:
        csv.writer(file).writerows([["stock", "time", "side", "price", "shares", "cancel"],
                                    ORDER])
    server = subprocess.Popen(
        [sys.executable, "-m", "limitbook.view", str(DAY), "--port", "0", "--fills", str(orders)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("limitbook-view: serving"):
        server.kill()
        pytest.fail(f"the view did not start: {line}{server.communicate()[1]}")
    yield line.split(" on ", 1)[1].strip()
    server.terminate()
    server.communicate(timeout=10)


@pytest.fixture(name="browser", scope="module")
def fixture_browser():
    binary = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    if not binary or not driver:
        pytest.skip("no headless browser here: apt-get install chromium chromium-driver "
                    "(bash scripts/setup.sh --all)")
    # pylint: disable=import-outside-toplevel
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    options = Options()
    options.binary_location = binary
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1500,900",
                     "--force-device-scale-factor=1"):
        options.add_argument(argument)
    try:
        chrome = webdriver.Chrome(service=Service(driver), options=options)
    except WebDriverException as error:
        pytest.skip(f"the browser cannot start here: {error.msg}")
    yield chrome
    chrome.quit()


def wait_for(browser, condition, what, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = browser.execute_script(condition)
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"waited {seconds} s for {what}: "
                         f"{browser.find_element('id', 'status').text}")


def drawn(browser, after):
    """Waits until the page has drawn an answer beyond `after`, and is idle."""
    return wait_for(browser, f"""
        const view = window.limitbookView;
        return view && view.state.rendered > {after} && document.body.dataset.state === "ready"
            && view.state.rendered;""", "the page to draw")


def shown_ladder(browser):
    rows = browser.execute_script("""
        return [...document.querySelectorAll('#ladder tbody tr')].map(
            (tr) => [tr.dataset.side, +tr.dataset.price, +tr.dataset.shares, +tr.dataset.orders]);
    """)
    bids = [[price, shares] for side, price, shares, _ in rows if side == "bid"]
    asks = [[price, shares] for side, price, shares, _ in rows if side == "ask"][::-1]
    return bids, asks


def snapshot(seconds, levels):
    row = limitbook.itch_snapshots(DAY, [STOCK], levels=levels, start=seconds,
                                   end=seconds)[STOCK][0, 1:].reshape(levels, 4)
    return ([[int(p), int(s)] for _, _, p, s in row if s > 0],
            [[int(p), int(s)] for p, s, _, _ in row if s > 0])


def test_the_page_shows_the_book_at_the_slider_time(server, browser):
    browser.get(f"{server}?stock={STOCK}&time=10:30:00.000&levels=7")
    rendered = drawn(browser, 0)
    assert snapshot(37800, 7) == shown_ladder(browser)
    screenshot = os.environ.get("LIMITBOOK_VIEW_SCREENSHOT")
    if screenshot:
        browser.save_screenshot(screenshot)

    # A minute on with the keyboard, then to a time of the slider's own.
    browser.find_element("tag name", "body").send_keys("\ue014")  # shift is not held: 1 s
    rendered = drawn(browser, rendered)
    assert snapshot(37801, 7) == shown_ladder(browser)
    browser.execute_script("""
        const slider = document.getElementById('slider');
        slider.value = 12 * 3600 * 1000 + 345;
        slider.dispatchEvent(new Event('input'));""")
    rendered = drawn(browser, rendered)
    assert snapshot(43200.345, 7) == shown_ladder(browser)
    assert browser.find_element("id", "time").text == "12:00:00.345"
    assert browser.current_url.endswith("?stock=AAAA&time=12%3A00%3A00.345&levels=7")

    # The address opens the view where it was.
    browser.get(browser.current_url)
    drawn(browser, 0)
    assert snapshot(43200.345, 7) == shown_ladder(browser)


def test_the_heatmap_draws_the_best_bid_of_every_column(server, browser):
    browser.get(f"{server}?stock={STOCK}&time=11:00:00.000&levels=10")
    drawn(browser, 0)
    window, pixels = browser.execute_script("""
        const canvas = document.getElementById('heatmap');
        const image = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        return [window.limitbookView.state.window, Array.from(image.data)];""")
    width = window["columns"]
    pixels = np.array(pixels, dtype=np.uint8).reshape(-1, width, 4)[:, :, :3]
    height = pixels.shape[0]
    start, end = round(window["from"] * 1e9), round(window["to"] * 1e9)
    cursor = int((39600 * 1e9 - start) / (end - start) * width)
    checked = 0
    for column in range(3, width, width // 25):
        if abs(column - cursor) < 2:
            continue
        at = start + (column * (end - start)) // width
        bids, _ = snapshot(at / 1e9, 1)
        marked = np.flatnonzero((pixels[:, column] == BID_LINE).all(axis=1))
        if not bids:
            assert len(marked) == 0
            continue
        expected = int(height - (bids[0][0] - window["low"]) / (window["high"] - window["low"])
                       * height)
        assert expected - 1 in marked or expected in marked, (column, at, bids, marked)
        checked += 1
    assert checked >= 20


def test_a_bad_request_gets_400_and_the_page_goes_on(server, browser):
    browser.get(f"{server}?stock={STOCK}&time=10:00:00.000&levels=5")
    rendered = drawn(browser, 0)
    status, text = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch('/api/ladder?stock=AAAA&time=99:00:00').then(
            async (answer) => done([answer.status, await answer.text()]));""")
    assert status == 400 and "time of day" in text
    browser.execute_script("window.limitbookView.moveTo(14 * 3600 * 1000)")
    drawn(browser, rendered)
    assert snapshot(50400, 5) == shown_ladder(browser)


def test_an_unknown_stock_in_the_address_says_so(server, browser):
    browser.get(f"{server}?stock=NOPE&time=10:00:00.000")
    drawn(browser, 0)
    assert "no stock NOPE" in browser.find_element("id", "status").text


def test_a_hypothetical_order_is_listed_and_drawn_where_its_story_says(server, browser):
    browser.get(f"{server}?stock={STOCK}&time=10:30:00.000&levels=10")
    drawn(browser, 0)
    fills = limitbook.itch_fills(DAY, STOCK, np.array([[37790, 1, 750000, 300, 41000]]))
    item = browser.find_element("css selector", "#orders li").text
    assert item.startswith("#0 buy 300 @ 75.0000 at 10:29:50.000")
    events = ["take", "queue", "through", "cross", "cancel", "end"]
    assert item.count(";") == len(fills) - 1
    for row in fills:
        seconds = row[1]
        clock = time.strftime("%H:%M:%S", time.gmtime(int(seconds))) + \
            f".{int(round(seconds * 1000)) % 1000:03d}"
        assert f"{clock} {events[int(row[2]) - 1]} {int(row[3])} @ {row[4] / 1e4:.4f}" in item
    # Its arrival: the order's colour at its price, at its time's column.
    window, colour = browser.execute_script("""
        const view = window.limitbookView, w = view.state.window;
        const x = view.xOf(37790 * 1000, w), y = view.yOf(750000, w);
        const canvas = document.getElementById('heatmap');
        const data = canvas.getContext('2d').getImageData(x, y + 4, 1, 1).data;
        return [w, Array.from(data).slice(0, 3)];""")
    assert window["from"] <= 37790 <= window["to"]
    assert colour == [0x22, 0xe5, 0xe5]
