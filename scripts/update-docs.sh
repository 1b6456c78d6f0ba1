#!/usr/bin/env bash
# Redraws the pictures the documents show, from the release build:
# docs/lobster-feed.png (the replayed LOBSTER pair), docs/queue-fill.png
# (its fill rates against volume ahead), docs/itch-depth.png (a stock's
# depth over the bundled ITCH day), docs/fills-best-bid.png (hypothetical
# orders at the best bid, filled against their place in the queue),
# docs/queue-odds.png (time to a first fill by place in the queue),
# docs/backtest.png (a market maker at two latencies), docs/view.png (the
# browser view, from its test) and
# docs/microbench.png (the
# micro-benchmarks, which it runs: a few minutes). Nothing else writes into
# docs/.
#
#   bash scripts/update-docs.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --all
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null

data=data/lobster/AAAA_2026-01-05_34200000_36000000
./build/tools/limitbook-lobster "${data}_message_1.csv" \
  --orderbook "${data}_orderbook_1.csv" --times build/times.txt |
  ./build/limitbook >build/feed.txt
/usr/bin/python3 scripts/plot-feed.py build/feed.txt docs/lobster-feed.png \
  --times build/times.txt \
  --title "AAAA (simulated), 09:30-10:00 (LOBSTER level 1, corrected to its book), replayed as BHP"

PYTHONPATH=build/python /usr/bin/python3 examples/queue/fill_rate.py \
  "${data}_message_1.csv" "${data}_orderbook_1.csv" --plot docs/queue-fill.png \
  --title "AAAA (simulated), 09:30-10:00: fill rate against volume ahead" >/dev/null

PYTHONPATH=build/python /usr/bin/python3 examples/itch/depth_map.py \
  data/itch/01022026.SIMULATED_ITCH50 AAAA docs/itch-depth.png \
  --title "AAAA (simulated), 2 January 2026: shares at each price, minute by minute"

PYTHONPATH=build/python /usr/bin/python3 examples/fills/best_bid_fills.py \
  data/itch/01022026.SIMULATED_ITCH50 --within 600 1800 3600 --plot docs/fills-best-bid.png \
  --title "Simulated day, 2 January 2026: a buy of 100 at the best bid each minute" >/dev/null

PYTHONPATH=build/python /usr/bin/python3 examples/measures/fill_odds.py \
  data/itch/01022026.SIMULATED_ITCH50 AAAA --plot docs/queue-odds.png \
  --title "AAAA (simulated), 2 January 2026: time to a first fill, by shares ahead" >/dev/null

PYTHONPATH=build/python /usr/bin/python3 examples/backtest/market_maker.py \
  data/itch/01022026.SIMULATED_ITCH50 NAAA --plot docs/backtest.png

# The view's page as its browser test leaves its first view.
LIMITBOOK_VIEW_SCREENSHOT=$PWD/docs/view.png PYTHONPATH=build/python \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests/test_view_page.py \
  -k shows_the_book >/dev/null

./build/bench/limitbook_microbench --benchmark_format=json >build/bench.json
/usr/bin/python3 bench/console/plot-bench.py build/bench.json docs/microbench.png
echo "redrew docs/lobster-feed.png, docs/queue-fill.png, docs/itch-depth.png," \
  "docs/fills-best-bid.png, docs/queue-odds.png, docs/backtest.png, docs/view.png" \
  "and docs/microbench.png"
