#ifndef LIMITBOOK_TOOLS_LOBSTER_REPLAYED_BOOK_H_
#define LIMITBOOK_TOOLS_LOBSTER_REPLAYED_BOOK_H_

// limitbook's own exchange, fed a replay's commands in-process as calls,
// not text, and read back in LOBSTER's terms. A price goes in as the
// double the console's parser makes of its text (priceOfTicks), so the
// book is the one the console would build from the same commands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IExchange.h"
#include "Tradehall.h"
#include "lobster/LobsterConverter.h"
#include "lobster/LobsterRows.h"

namespace limitbook_tools {

// Writes the first `levels` levels of a book whose sides show `asks` and
// `bids` (best first) in the layout of LOBSTER's orderbook file to `cells`
// (4 * levels of them): ask price, ask size, bid price, bid size per level,
// a missing level as its marker and 0.
void writeLevels(const std::vector<Talvoro::Exchange::DepthLevel>& asks,
                 const std::vector<Talvoro::Exchange::DepthLevel>& bids, size_t levels,
                 std::int64_t* cells);

class ReplayedBook : public CommandSink {
 public:
  // An exchange for `stock` alone, whose order ids count from 0 as a fresh
  // limitbook's do.
  explicit ReplayedBook(std::string stock);
  ReplayedBook(const ReplayedBook&) = delete;
  ReplayedBook& operator=(const ReplayedBook&) = delete;

  void add(bool bid, long price, long size, int clientOrderId) override;
  void remove(int exchOrderId) override;
  bool reduce(int exchOrderId, long shares) override;

  // Where an order stands in its queue, as the exchange tells it (in time
  // for the orders ahead); nullopt for one that rests nowhere.
  std::optional<Talvoro::Exchange::QueuePosition> position(int exchOrderId) const {
    return mExchange.getQueuePosition(exchOrderId);
  }

  // The first `levels` levels of one side, best first, prices in ticks.
  std::vector<BookLevel> side(bool bid, size_t levels) const;
  // The same as the exchange gives them, into `levels`.
  void depth(bool bid, size_t levels, std::vector<Talvoro::Exchange::DepthLevel>& into) const {
    mExchange.getDepth(mStock, bid, levels, into);
  }
  // The shares resting at `price` ticks on a side.
  long volumeAt(bool bid, long price) const;

  // Whether the book shows exactly what `row` shows, on each side down to
  // the row's level count.
  bool matches(const BookRow& row) const;

  // Writes the first `levels` levels to `cells` as writeLevels() does.
  void writeRow(size_t levels, std::int64_t* cells) const;

 private:
  std::string mStock;
  Talvoro::Exchange::Tradehall mExchange;
  // Kept for their storage.
  mutable std::vector<Talvoro::Exchange::DepthLevel> mAsks;
  mutable std::vector<Talvoro::Exchange::DepthLevel> mBids;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_REPLAYED_BOOK_H_
