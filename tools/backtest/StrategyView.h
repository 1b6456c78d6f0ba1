#ifndef LIMITBOOK_TOOLS_BACKTEST_STRATEGY_VIEW_H_
#define LIMITBOOK_TOOLS_BACKTEST_STRATEGY_VIEW_H_

// One watched stock's book as the strategy knows it: the venue's book after
// the last market message delivered, rebuilt from the level changes of the
// messages delivered, never read from the venue, which has moved on.

#include <absl/container/btree_map.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "backtest/Venue.h"

namespace limitbook_tools::backtest {

// Best bid and ask; an empty side's price and shares 0.
struct Top {
  std::uint64_t bidPrice = 0;
  std::uint64_t bidShares = 0;
  std::uint64_t askPrice = 0;
  std::uint64_t askShares = 0;

  friend bool operator==(const Top& a, const Top& b) {
    return a.bidPrice == b.bidPrice && a.bidShares == b.bidShares && a.askPrice == b.askPrice &&
           a.askShares == b.askShares;
  }
  friend bool operator!=(const Top& a, const Top& b) { return !(a == b); }
};

class StrategyView {
 public:
  void apply(const LevelChange& by);

  Top top() const;
  // The first `levels` levels in LOBSTER's row layout: per level ask price,
  // ask shares, bid price, bid shares; a missing level 9999999999 or
  // -9999999999 and 0. `cells` holds 4 * levels.
  void depth(size_t levels, std::int64_t* cells) const;

 private:
  struct Level {
    std::int64_t shares = 0;
    std::int64_t orders = 0;
  };

  absl::btree_map<std::uint64_t, Level, std::greater<>> mBids;  // best first
  absl::btree_map<std::uint64_t, Level> mAsks;                  // best first
};

}  // namespace limitbook_tools::backtest

#endif  // LIMITBOOK_TOOLS_BACKTEST_STRATEGY_VIEW_H_
