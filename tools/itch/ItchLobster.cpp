/*
 * Turns replayed ITCH messages into rows. apply() passes each message to the books, which call
 * back changing() and changed() for the stocks that named() chose to watch. The first brings the
 * stock's cached levels up to date before the book moves, and the second reads them again and
 * writes a row only if they differ. Trades, crosses and trading actions take another path, from
 * apply() to writeEvent(). Both paths end in write(), which lays out the cached levels, so these
 * must match the book by then.
 */
#include "itch/ItchLobster.h"

#include <algorithm>
#include <utility>

#include "lobster/LobsterRows.h"
#include "lobster/ReplayedBook.h"

namespace limitbook_tools {

bool parseTimeOfDay(std::string_view text, std::uint64_t& nanoseconds) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') {
    return false;
  }
  int fields[3];
  for (size_t i = 0; i < 3; ++i) {
    const char tens = text[3 * i];
    const char ones = text[3 * i + 1];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') {
      return false;
    }
    fields[i] = (tens - '0') * 10 + (ones - '0');
  }
  const int seconds = fields[0] * 3600 + fields[1] * 60 + fields[2];
  // The hours have no check of their own, as the total bounds them: 24:00:00 gives 86400 and
  // passes, 24:00:01 gives 86401 and fails. A failed parse leaves the caller's value untouched.
  if (fields[1] > 59 || fields[2] > 59 || seconds > 86400) {
    return false;
  }
  constexpr std::uint64_t kSecond = 1000000000;
  nanoseconds = static_cast<std::uint64_t>(seconds) * kSecond;
  return true;
}

ItchLobster::ItchLobster(ItchBooks& books, size_t levels, Window window, bool queues,
                         Chooser choose)
    : mBooks(books),
      mLevels(levels),
      mWindow(window),
      mQueues(queues),
      mChoose(std::move(choose)) {}

ItchLobster::~ItchLobster() = default;

void ItchLobster::apply(const itch::Message& message) {
  // Set before the books run, because the callbacks they make read the message's time through it.
  mMessage = &message;
  const size_t stocksBefore = mBooks.directory().size();
  mBooks.apply(message);
  const std::uint16_t locate = message.locate();
  // A directory that grew means this message named a stock, which makes no row.
  if (mBooks.directory().size() > stocksBefore) {
    named(locate);
    return;
  }
  const char type = message.type();
  // A stock without a sink is either past the end of the vector or a null entry in it.
  if ((type == 'P' || type == 'Q' || type == 'H') && locate < mWatched.size() &&
      mWatched[locate] != nullptr && inWindow()) {
    writeEvent(locate, *mWatched[locate]);
  }
}

void ItchLobster::named(std::uint16_t locate) {
  RowSink* const sink = mChoose(mBooks.code(locate));
  if (sink == nullptr) {
    return;
  }
  if (locate >= mWatched.size()) {
    mWatched.resize(size_t{locate} + 1);
  }
  mWatched[locate] = std::make_unique<Watched>(Watched{sink, {}, {}});
  // Comes after the entry is stored, since the callbacks dereference it without a check.
  mBooks.watch(locate, this);
}

namespace {

int directionOf(char side) { return side == 'B' ? 1 : side == 'S' ? -1 : 0; }

}  // namespace

void ItchLobster::writeEvent(std::uint16_t locate, Watched& watched) {
  const itch::Message& message = *mMessage;
  LobsterRow row;
  row.time = message.timestamp();
  switch (message.type()) {
    case 'P':
      row.type = kHiddenExecution;
      row.orderId = message.u64(11);
      row.size = message.u32(20);
      row.price = message.u32(32);
      row.direction = directionOf(message.letter(19));
      break;
    case 'Q':
      row.type = kCrossTrade;
      row.size = message.u64(11);
      row.price = message.u32(27);
      if (row.size == 0) {
        return;
      }
      break;
    // apply() lets only three types through, so this is the last one.
    default:  // 'H'
      row.type = kHalt;
      switch (message.letter(19)) {
        case 'H':
        case 'P':
          row.price = -1;
          break;
        case 'Q':
          row.price = 0;
          break;
        case 'T':
          row.price = 1;
          break;
        default:
          return;  // a state this reader does not know says nothing of trading
      }
      break;
  }
  // Reached only when a row will be written, so a message without one never costs a depth read.
  ensureFresh(locate, watched);
  write(watched, row);
}

void ItchLobster::snapshot(std::uint16_t locate, std::vector<Talvoro::Exchange::DepthLevel>& asks,
                           std::vector<Talvoro::Exchange::DepthLevel>& bids) const {
  const Talvoro::Exchange::OrderBook& book = mBooks.book(locate);
  book.getDepth(false, mLevels, asks);
  book.getDepth(true, mLevels, bids);
}

void ItchLobster::ensureFresh(std::uint16_t locate, Watched& watched) {
  if (!watched.fresh) {
    snapshot(locate, watched.asks, watched.bids);
    watched.fresh = true;
  }
}

void ItchLobster::write(Watched& watched, const LobsterRow& row) {
  mCells.resize(kColumnsPerLevel * mLevels);
  writeLevels(watched.asks, watched.bids, mLevels, mCells.data());
  watched.sink->write(row, mCells.data());
}

namespace {

// Whether two sides show the same levels in LOBSTER's cells: prices and
// volumes, whatever the orders behind them.
bool showSame(const std::vector<Talvoro::Exchange::DepthLevel>& left,
              const std::vector<Talvoro::Exchange::DepthLevel>& right) {
  // The form with both ends also compares lengths, so a level that appears or vanishes counts as a
  // difference.
  return std::equal(
      left.begin(), left.end(), right.begin(), right.end(),
      [](const Talvoro::Exchange::DepthLevel& a, const Talvoro::Exchange::DepthLevel& b) {
        return a.price == b.price && a.volume == b.volume;
      });
}

}  // namespace

void ItchLobster::queuePosition(std::uint16_t locate,
                                Talvoro::Exchange::OrderBook::OrderHandle order,
                                Watched& watched) const {
  const Talvoro::Exchange::QueuePosition position = mBooks.book(locate).getQueuePositionOf(order);
  watched.volumeAhead = position.volumeAhead;
  watched.rank = static_cast<std::int64_t>(position.rank);
}

void ItchLobster::changing(std::uint16_t locate, const ItchBooks::Change& change) {
  Watched& watched = *mWatched[locate];
  if (!inWindow()) {
    return;
  }
  // Gives changed() its baseline: without this, the first change inside the window would be
  // compared with levels that are empty or out of date.
  ensureFresh(locate, watched);
  // An order's place has to be read before the change, which may remove it. A new order has none
  // yet, so changed() reads it instead.
  if (mQueues && change.type != kNewOrder) {
    queuePosition(locate, change.order, watched);
  }
}

void ItchLobster::changed(std::uint16_t locate, const ItchBooks::Change& change) {
  Watched& watched = *mWatched[locate];
  if (!inWindow()) {
    // Outside the window nothing is written: the levels are read again
    // when a row needs them.
    watched.fresh = false;
    return;
  }
  snapshot(locate, mAsks, mBids);
  // With 10 levels asked for, a change at the 11th ends here. Removing the 10th makes a row, as
  // the 11th moves up into view.
  if (showSame(mAsks, watched.asks) && showSame(mBids, watched.bids)) {
    return;
  }
  // Copied, not swapped: each stock's storage stays the size of its own
  // levels.
  watched.asks = mAsks;
  watched.bids = mBids;
  if (mQueues && change.type == kNewOrder) {
    queuePosition(locate, change.order, watched);
  }
  LobsterRow row;
  row.time = mMessage->timestamp();
  row.type = change.type;
  row.orderId = change.reference;
  row.size = change.shares;
  row.price = change.price;
  row.direction = change.bid ? 1 : -1;
  if (mQueues) {
    row.volumeAhead = watched.volumeAhead;
    row.rank = watched.rank;
  }
  write(watched, row);
}

}  // namespace limitbook_tools
