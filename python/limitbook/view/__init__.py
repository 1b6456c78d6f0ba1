"""The browser view of limitbook's books: limitbook-view, or
python -m limitbook.view, serves a page that shows a day's depth ladder and
a heatmap of its resting liquidity on a time slider (docs/view.md)."""
