/*
 * Keeps one stock's price levels as running sums of the changes given to apply(), in two maps
 * sorted so that begin() is the best price on either side. top() and depth() read from there.
 */
#include "backtest/StrategyView.h"

#include "lobster/LobsterRows.h"

namespace limitbook_tools::backtest {

namespace {

template <typename Side>
void change(Side& side, const LevelChange& by) {
  // A new price starts from 0 shares. Shares alone decide removal: 100 and then -100 erases the
  // level, so an emptied price never shows as the best.
  auto& level = side[by.price];
  level.shares += by.shares;
  level.orders += by.orders;
  if (level.shares <= 0) {
    side.erase(by.price);
  }
}

}  // namespace

void StrategyView::apply(const LevelChange& by) {
  if (by.bid) {
    change(mBids, by);
  } else {
    change(mAsks, by);
  }
}

Top StrategyView::top() const {
  Top top;
  if (!mBids.empty()) {
    top.bidPrice = mBids.begin()->first;
    top.bidShares = static_cast<std::uint64_t>(mBids.begin()->second.shares);
  }
  if (!mAsks.empty()) {
    top.askPrice = mAsks.begin()->first;
    top.askShares = static_cast<std::uint64_t>(mAsks.begin()->second.shares);
  }
  return top;
}

void StrategyView::depth(size_t levels, std::int64_t* cells) const {
  auto ask = mAsks.begin();
  auto bid = mBids.begin();
  for (size_t level = 0; level < levels; ++level, cells += kColumnsPerLevel) {
    // Each side runs out by itself: with two asks and one bid, the second row pairs a real ask
    // with kNoBidPrice and 0.
    const bool hasAsk = ask != mAsks.end();
    const bool hasBid = bid != mBids.end();
    cells[0] = hasAsk ? static_cast<std::int64_t>(ask->first) : kNoAskPrice;
    cells[1] = hasAsk ? ask->second.shares : 0;
    cells[2] = hasBid ? static_cast<std::int64_t>(bid->first) : kNoBidPrice;
    cells[3] = hasBid ? bid->second.shares : 0;
    if (hasAsk) {
      ++ask;
    }
    if (hasBid) {
      ++bid;
    }
  }
}

}  // namespace limitbook_tools::backtest
