#ifndef LIMITBOOK_TOOLS_HISTORY_BOOK_HISTORY_H_
#define LIMITBOOK_TOOLS_HISTORY_BOOK_HISTORY_H_

// One stock's book over a day told as the story of its levels: every change
// to the shares and orders resting at a price, with the best prices after
// it, and every trade. Enough to rebuild any level at any time, and the
// touch, without keeping a single order: a viewer that scrubs through the
// day reads this, never the day again.

#include <cstdint>
#include <vector>

namespace limitbook_tools {

// Every field a 64-bit integer, so that a history is a table of them.
struct LevelChange {
  std::int64_t time;     // nanoseconds after midnight
  std::int64_t side;     // 1 bid, -1 ask
  std::int64_t price;    // ticks: dollars times 10,000
  std::int64_t shares;   // added (above 0) or taken off (below 0)
  std::int64_t orders;   // 1: an order arrived; -1: one left; 0: one resized
  std::int64_t bestBid;  // ticks, after the change; 0 for an empty side
  std::int64_t bestAsk;  // likewise
};

struct Trade {
  std::int64_t time;    // nanoseconds after midnight
  std::int64_t price;   // ticks, as printed
  std::int64_t shares;  // executed
  std::int64_t side;    // the resting order's: 1 bid (a sell took it), -1 ask
};

struct BookHistory {
  std::vector<LevelChange> changes;  // in the day's order
  std::vector<Trade> trades;         // likewise
  std::int64_t start = 0;            // the time of the day's first message
  std::int64_t end = 0;              // and of its last
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_HISTORY_BOOK_HISTORY_H_
