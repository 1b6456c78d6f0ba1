#ifndef LIMITBOOK_TOOLS_ITCH_ITCH_LOBSTER_H_
#define LIMITBOOK_TOOLS_ITCH_ITCH_LOBSTER_H_

// LOBSTER's rows for chosen stocks of an ITCH day, made while the books
// replay it: a message row and the book's first levels after it, for every
// change within those levels and every hidden trade, cross and trading
// action, inside a window of the day.
//
//   ITCH    LOBSTER row (type, order id, size, price, direction)
//   A, F    1, reference, shares, price, side (1 buy, -1 sell)
//   E, C    4, reference, shares executed, the order's price, side
//   X       2, reference, shares cancelled, the order's price, side
//   D       3, reference, shares it had left, the order's price, side
//   U       3 for the original order, then 1 for the new one: two rows
//   P       5, reference as given, shares, price, side
//   Q       6, 0, shares, cross price, 0 (a cross of 0 shares: no row)
//   H       7, 0, 0, -1 halted or paused, 0 quotation only, 1 trading, 0

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "OrderBook.h"
#include "itch/ItchBooks.h"
#include "itch/ItchFormat.h"

namespace limitbook_tools {

// Reads HH:MM:SS, from 00:00:00 to 24:00:00, as nanoseconds after
// midnight; false for any other text.
bool parseTimeOfDay(std::string_view text, std::uint64_t& nanoseconds);

// One message row of LOBSTER's message file, with where the order it names
// stood in its queue.
struct LobsterRow {
  std::uint64_t time = 0;  // nanoseconds after midnight
  int type = 0;            // MessageType
  std::uint64_t orderId = 0;
  std::uint64_t size = 0;
  std::int64_t price = 0;  // ticks; for a halt, its state
  int direction = 0;
  // The shares and orders ahead of the order before the row applies (for a
  // new order, on arrival); -1 for rows of types 5, 6 and 7, or when the
  // rows were made without queues.
  std::int64_t volumeAhead = -1;
  std::int64_t rank = -1;
};

// Takes the rows of one stock.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // `book` holds the book right after the row: 4 cells per level.
  virtual void write(const LobsterRow& row, const std::int64_t* book) = 0;
};

class ItchLobster : private ItchBooks::Watcher {
 public:
  // Nanoseconds after midnight: rows from `from`, up to but not at `to`.
  struct Window {
    std::uint64_t from;
    std::uint64_t to;
  };

  // Called as the directory names each stock: the sink for its rows, or
  // nullptr for a stock without rows. A sink must outlive this object.
  using Chooser = std::function<RowSink*(std::string_view code)>;

  // Rows of `levels` levels, over `window`, with queue positions when
  // `queues` is set, from `books`, which must outlive this object.
  ItchLobster(ItchBooks& books, size_t levels, Window window, bool queues, Chooser choose);
  ItchLobster(const ItchLobster&) = delete;
  ItchLobster& operator=(const ItchLobster&) = delete;
  ~ItchLobster() override;

  // Applies `message` to the books and writes its rows. Throws ItchFault
  // as ItchBooks::apply() does.
  void apply(const itch::Message& message);

 private:
  // A stock whose rows are written, and its book's first levels as last
  // seen: only the levels it has, so that memory follows the books, not
  // the levels asked for.
  struct Watched {
    RowSink* sink;
    std::vector<Talvoro::Exchange::DepthLevel> asks;
    std::vector<Talvoro::Exchange::DepthLevel> bids;
    bool fresh = false;  // whether the levels are the book as it stands
    std::int64_t volumeAhead = -1;
    std::int64_t rank = -1;
  };

  void changing(std::uint16_t locate, const ItchBooks::Change& change) override;
  void changed(std::uint16_t locate, const ItchBooks::Change& change) override;

  bool inWindow() const {
    return mMessage->timestamp() >= mWindow.from && mMessage->timestamp() < mWindow.to;
  }
  void named(std::uint16_t locate);
  // The message's row of type 5, 6 or 7, if it makes one.
  void writeEvent(std::uint16_t locate, Watched& watched);
  // Brings `asks` and `bids` to the stock's first levels as they stand.
  void snapshot(std::uint16_t locate, std::vector<Talvoro::Exchange::DepthLevel>& asks,
                std::vector<Talvoro::Exchange::DepthLevel>& bids) const;
  void ensureFresh(std::uint16_t locate, Watched& watched);
  // Writes the row with the levels `watched` shows.
  void write(Watched& watched, const LobsterRow& row);
  void queuePosition(std::uint16_t locate, Talvoro::Exchange::OrderBook::OrderHandle order,
                     Watched& watched) const;

  ItchBooks& mBooks;
  size_t mLevels;
  Window mWindow;
  bool mQueues;
  Chooser mChoose;
  std::vector<std::unique_ptr<Watched>> mWatched;  // by locate
  const itch::Message* mMessage = nullptr;         // the one being applied
  // Kept for their storage: the levels after a change, and a row's cells.
  std::vector<std::int64_t> mCells;
  std::vector<Talvoro::Exchange::DepthLevel> mAsks;
  std::vector<Talvoro::Exchange::DepthLevel> mBids;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_LOBSTER_H_
