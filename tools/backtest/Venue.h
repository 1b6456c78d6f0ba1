#ifndef LIMITBOOK_TOOLS_BACKTEST_VENUE_H_
#define LIMITBOOK_TOOLS_BACKTEST_VENUE_H_

// The venue of a backtest: a day's file replayed a message at a time, with
// the strategy's orders as the fills model's hypothetical orders on its
// books. A backtest drives it in venue time and reads, after each step,
// the market messages of the watched stocks and the ledger's new rows.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "backtest/Delivery.h"
#include "lobster/StockFills.h"

namespace limitbook_tools::backtest {

inline constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// A change of shares and orders at one price, as a view of the book takes it.
struct LevelChange {
  bool bid;
  std::uint64_t price;
  std::int64_t shares;  // added above 0, taken off below 0
  std::int64_t orders;  // 1 an order arrived, -1 one left, 0 one resized
};

// A message of a watched stock; what it did to the levels follows the
// changes of the events before it (an ITCH message changes one order, a
// replace two; a LOBSTER message may bring its corrections).
struct MarketEvent {
  std::uint64_t time = 0;  // at the venue
  size_t stock = 0;
  MarketKind kind = MarketKind::kAdd;
  int side = 0;
  std::uint64_t price = 0;
  std::uint64_t shares = 0;
  size_t changes = 0;
};

class Venue {
 public:
  virtual ~Venue() = default;

  // The watched stocks' codes, by index.
  virtual const std::vector<std::string>& stocks() const = 0;

  // The time of the next message, or kNever once the file has ended.
  // Throws as reading the file does.
  virtual std::uint64_t nextTime() = 0;
  // The time of the last message. REQUIRES: nextTime() is kNever.
  virtual std::uint64_t lastTime() const = 0;
  // Applies the messages due by `until` (none after an order event due
  // before it) until one of them is told of in `events` (its level changes
  // appended to `changes`) or the file ends.
  virtual void advance(std::uint64_t until, std::vector<MarketEvent>& events,
                       std::vector<LevelChange>& changes) = 0;

  // The time of the next arrival or cancel of an order, or kNever.
  virtual std::uint64_t due() const = 0;
  // Lets the orders arrive and leave up to, not at, `time`.
  virtual void settle(std::uint64_t time) = 0;
  // Ends the day at lastTime(), as StockFills::finish() does.
  virtual void finish() = 0;

  // An order of the watched stock `stock` (the order's own stock is
  // ignored), arriving after every order before it; its id. After
  // finish(), it ends at its arrival.
  virtual size_t add(size_t stock, HypotheticalOrder order) = 0;
  // Has the order leave at `time`, unless it has ended by then.
  virtual void cancel(size_t order, std::uint64_t time) = 0;

  // Every order and its rows; arrivals kept.
  virtual const FillLedger& ledger() const = 0;
};

}  // namespace limitbook_tools::backtest

#endif  // LIMITBOOK_TOOLS_BACKTEST_VENUE_H_
