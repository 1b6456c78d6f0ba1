/*
 * Replays a LOBSTER pair through a fills book without orders and turns what it reports into a
 * BookHistory. replay.apply() drives the book, whose callback records the level changes, while the
 * loop adds the executions as trades.
 */
#include "history/LobsterHistory.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "lobster/LobsterFills.h"
#include "lobster/LobsterReplay.h"
#include "lobster/StockFills.h"

namespace limitbook_tools {

BookHistory lobsterHistory(const std::string& messagesPath, const std::string& orderbookPath,
                           const OnInterrupt& onInterrupt) {
  BookHistory history;
  // The fills' replayed book, with no orders of its own to fill: it tells
  // every change to a level, and the touch after it.
  FillLedger noOrders({});
  StockFills fills(noOrders, {});
  // The callback reads this by reference, so the loop sets it before replay.apply(); otherwise
  // changes would carry the previous row's time.
  std::int64_t time = 0;
  // Declared empty first, so that the callback, made before the book exists, can refer to it for
  // the best prices.
  std::optional<FillsBook> book;
  book.emplace(fills, [&](bool bid, std::uint64_t price, long shares, int orders) {
    history.changes.push_back(LevelChange{
        time, bid ? 1 : -1, static_cast<std::int64_t>(price), shares, orders,
        static_cast<std::int64_t>(book->best(true)), static_cast<std::int64_t>(book->best(false))});
  });
  LobsterReplay replay(messagesPath, orderbookPath, LobsterConverter::Positions::kUntracked,
                       onInterrupt);
  std::uint64_t last = 0;
  constexpr long kMessagesBetweenChecks = 1 << 16;
  for (long row = 1; replay.read(); ++row) {
    if (onInterrupt && row % kMessagesBetweenChecks == 0) {
      onInterrupt();
    }
    const Message& message = replay.message();
    // Rows at 100, 90 and 120 are recorded at 100, 100 and 120.
    last =
        std::max(last, messageNanoseconds(message.time, messagesPath + ":" + std::to_string(row)));
    time = static_cast<std::int64_t>(last);
    if (row == 1) {
      history.start = time;
    }
    replay.apply(*book);
    if ((message.type == kExecution || message.type == kHiddenExecution) && message.size > 0) {
      history.trades.push_back(
          Trade{time, message.price, message.size, message.direction == 1 ? 1 : -1});
    }
  }
  history.end = static_cast<std::int64_t>(last);
  return history;
}

}  // namespace limitbook_tools
