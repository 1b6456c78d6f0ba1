/*
 * Replays an ITCH file through the books and matches the strategy's orders against the watched
 * stocks. nextTime() peeks at a message, and advance() applies messages until one touches a
 * watched stock; the books then call changing(), which builds the event and passes the change to
 * that stock's fills. All stocks write to one ledger. mDue holds the earliest time any stock has
 * an order or cancel to settle, so it is refreshed after whatever may move it.
 */
#include "backtest/ItchVenue.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "itch/ItchFills.h"
#include "lobster/LobsterRows.h"

namespace limitbook_tools::backtest {

namespace {

// The book of a stock the directory has not named yet: empty.
class EmptyView : public FillBookView {
 public:
  void depth(bool /*bid*/, size_t /*levels*/,
             std::vector<Talvoro::Exchange::DepthLevel>& into) const override {
    // Cleared so that a vector used before does not keep another book's levels.
    into.clear();
  }
  std::uint64_t volumeAt(bool /*bid*/, std::uint64_t /*price*/) const override { return 0; }
};

}  // namespace

// mIndexOf has a slot for each 16-bit locate, 65536 in all. It holds the stock's index plus one,
// leaving 0 for a locate that is not watched.
ItchVenue::ItchVenue(const std::string& path, std::vector<std::string> stocks,
                     const OnInterrupt& onInterrupt)
    : mPath(path),
      mReader(std::make_unique<ItchReader>(path, onInterrupt)),
      mAhead(*mReader, mBooks),
      mCodes(std::move(stocks)),
      mWatched(mCodes.size()),
      mIndexOf(size_t{std::numeric_limits<std::uint16_t>::max()} + 1, 0),
      mLedger({}) {
  if (onInterrupt) {
    mReader->setOnRead(onInterrupt);
  }
  for (Watched& watched : mWatched) {
    watched.fills = std::make_unique<StockFills>(mLedger, std::vector<size_t>{});
  }
  // Backtest::collect() reads these arrivals to tell the strategy its orders were accepted.
  mLedger.keepArrivals();
}

ItchVenue::~ItchVenue() = default;

// Reads at most one message ahead and keeps it in mNext until apply() uses it, so repeated calls
// give the same time. Equal times are accepted; a time before the last applied message throws.
std::uint64_t ItchVenue::nextTime() {
  if (!mHeld && !mEnded) {
    mHeld = mAhead.next(mNext);
    mEnded = !mHeld;
    mNextTime = mHeld ? mNext.timestamp() : kNever;
    if (mNextTime < mLast) {
      throw ReplayError(mReader->faultAt(mNext.offset(), "the time goes back, to " +
                                                             std::to_string(mNextTime) +
                                                             " ns after " + std::to_string(mLast)));
    }
  }
  return mHeld ? mNextTime : kNever;
}

// Sets up mMessage and mEventOpen before the books run, because changing() is called from inside
// mBooks.apply() and reads both.
void ItchVenue::apply() {
  const itch::Message& message = mNext;
  mHeld = false;
  mLast = mNextTime;
  mMessage = &message;
  mEventOpen = false;
  const size_t stocksBefore = message.type() == 'R' ? mBooks.directory().size() : 0;
  try {
    mBooks.apply(message);
  } catch (const ItchFault& fault) {
    throw ReplayError(mReader->faultAt(message.offset(), fault.what()));
  }
  // Only a directory message that added an entry can name a stock; without growth, back() would be
  // an older one.
  if (message.type() == 'R' && mBooks.directory().size() > stocksBefore) {
    named();
  }
}

void ItchVenue::named() {
  const std::uint16_t locate = mBooks.directory().back();
  const auto found = std::find(mCodes.begin(), mCodes.end(), mBooks.code(locate));
  // The first locate with a code keeps it; a later one with the same code is ignored.
  if (found != mCodes.end() && !mWatched[found - mCodes.begin()].named) {
    Watched& watched = mWatched[found - mCodes.begin()];
    watched.named = true;
    watched.locate = locate;
    mIndexOf[locate] = static_cast<std::uint32_t>(found - mCodes.begin()) + 1;
    mBooks.watch(locate, this);
  }
}

// Returns after at most one event, so the caller can collect it and look again at what is due.
// Messages at exactly mDue are still applied, ahead of the orders due then.
void ItchVenue::advance(std::uint64_t until, std::vector<MarketEvent>& events,
                        std::vector<LevelChange>& changes) {
  // The loop of the replay itself: a message of a stock no one watches
  // costs what it costs the books.
  mChanges = &changes;
  const std::uint64_t limit = std::min(until, mDue);
  // The second test ends the loop at the end of the file when limit is itself kNever.
  while (nextTime() <= limit && mNextTime != kNever) {
    apply();
    if (mEventOpen) {
      events.push_back(mEvent);
      return;
    }
    if (mDue < limit) {
      return;  // an order of a watched stock came due
    }
  }
}

// May run several times for one message: the first call opens the event and later ones add to it.
// If a replace brings a removal of 100 and a new order of 200, the event shows 200 shares and
// counts 2 changes.
void ItchVenue::changing(std::uint16_t locate, const ItchBooks::Change& change) {
  const size_t stock = mIndexOf[locate] - 1;
  const char type = mMessage->type();
  if (!mEventOpen) {
    mEventOpen = true;
    mEvent.time = mNextTime;
    mEvent.stock = stock;
    mEvent.changes = 0;
    mEvent.kind = type == 'U'                     ? MarketKind::kReplace
                  : change.type == kNewOrder      ? MarketKind::kAdd
                  : change.type == kExecution     ? MarketKind::kExecute
                  : change.type == kPartialCancel ? MarketKind::kCancel
                                                  : MarketKind::kDelete;
  }
  // A replace tells of its new order; any other message of its one change.
  if (type != 'U' || change.type == kNewOrder) {
    mEvent.side = change.bid ? 1 : -1;
    mEvent.price = change.price;
    mEvent.shares = change.shares;
  }
  mChanges->push_back({change.bid, change.price, ItchBooks::sharesChanging(change),
                       mBooks.ordersChanging(locate, change)});
  ++mEvent.changes;
  StockFills& fills = *mWatched[stock].fills;
  const std::uint64_t dueBefore = fills.due();
  tellFills(fills, mBooks, locate, change, mNextTime);
  // Refreshing scans every watched stock, so it is done only if this stock's time moved.
  if (fills.due() != dueBefore) {
    refreshDue();
  }
}

void ItchVenue::refreshDue() {
  mDue = kNever;
  for (const Watched& watched : mWatched) {
    mDue = std::min(mDue, watched.fills->due());
  }
}

// A stock may get orders before the directory names it; they are settled against an empty book.
void ItchVenue::settleStock(Watched& watched, std::uint64_t time) {
  if (!watched.named) {
    watched.fills->settle(time, EmptyView());
    return;
  }
  watched.fills->nextSequence(mBooks.nextId(watched.locate));
  watched.fills->settle(time, ItchFillView(mBooks.book(watched.locate)));
}

// Orders due exactly at `time` stay for a later call.
void ItchVenue::settle(std::uint64_t time) {
  for (Watched& watched : mWatched) {
    if (watched.fills->due() < time) {
      settleStock(watched, time);
    }
  }
  refreshDue();
}

// Ends the day at the last applied message's time. Setting mFinished changes what add() and
// cancel() do from here on.
void ItchVenue::finish() {
  for (Watched& watched : mWatched) {
    if (watched.named) {
      watched.fills->nextSequence(mBooks.nextId(watched.locate));
      watched.fills->finish(mLast, ItchFillView(mBooks.book(watched.locate)));
    } else {
      watched.fills->finish(mLast, EmptyView());
    }
  }
  mFinished = true;
  refreshDue();
}

size_t ItchVenue::add(size_t stock, HypotheticalOrder order) {
  order.stock = mCodes[stock];
  const size_t id = mLedger.add(std::move(order));
  mStockOf.push_back(stock);
  // After the end the order still gets an id, but expires at once instead of waiting for a book
  // that no longer moves.
  if (mFinished) {
    mWatched[stock].fills->expire(id);
  } else {
    mWatched[stock].fills->add(id);
    refreshDue();
  }
  return id;
}

void ItchVenue::cancel(size_t order, std::uint64_t time) {
  // Once the day is finished a cancel has no effect.
  if (!mFinished) {
    mWatched[mStockOf[order]].fills->cancel(order, time);
    refreshDue();
  }
}

}  // namespace limitbook_tools::backtest
