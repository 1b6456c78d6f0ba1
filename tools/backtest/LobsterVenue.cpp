#include "backtest/LobsterVenue.h"

#include <algorithm>
#include <utility>

#include "lobster/LobsterFills.h"
#include "lobster/LobsterRows.h"

namespace limitbook_tools::backtest {

// The replayed book: the commands go on to it, the hypothetical orders hear
// of every share that leaves it and of each order's id, and every change
// to a level is kept for the message's event.
class LobsterVenue::Book : public CommandSink, public FillBookView {
 public:
  explicit Book(StockFills& fills) : mBook("LOBSTER"), mFills(fills) {}

  void add(bool bid, long price, long size, int clientOrderId) override {
    mBook.add(bid, price, size, clientOrderId);
    mOrders[mNextId] = {bid, price, size};
    mFills.nextSequence(++mNextId);
    changes.push_back({bid, static_cast<std::uint64_t>(price), size, 1});
  }

  void remove(int exchOrderId) override {
    const auto found = mOrders.find(exchOrderId);
    if (found != mOrders.end()) {
      const Resting& order = found->second;
      mFills.left(order.bid, static_cast<std::uint64_t>(order.price),
                  static_cast<std::uint64_t>(order.size), exchOrderId);
      changes.push_back({order.bid, static_cast<std::uint64_t>(order.price), -order.size, -1});
      mOrders.erase(found);
    }
    mBook.remove(exchOrderId);
  }

  bool reduce(int exchOrderId, long shares) override {
    const auto found = mOrders.find(exchOrderId);
    if (found != mOrders.end()) {
      Resting& order = found->second;
      mFills.left(order.bid, static_cast<std::uint64_t>(order.price),
                  static_cast<std::uint64_t>(shares), exchOrderId);
      order.size -= shares;
      changes.push_back({order.bid, static_cast<std::uint64_t>(order.price), -shares, 0});
    }
    return mBook.reduce(exchOrderId, shares);
  }

  void depth(bool bid, size_t levels,
             std::vector<Talvoro::Exchange::DepthLevel>& into) const override {
    mBook.depth(bid, levels, into);
  }

  std::uint64_t volumeAt(bool bid, std::uint64_t price) const override {
    return static_cast<std::uint64_t>(mBook.volumeAt(bid, static_cast<long>(price)));
  }

  std::vector<LevelChange> changes;  // since last emptied

 private:
  struct Resting {
    bool bid;
    long price;
    long size;
  };

  ReplayedBook mBook;
  StockFills& mFills;
  absl::flat_hash_map<int, Resting> mOrders;
  int mNextId = 0;  // as a fresh limitbook gives them
};

LobsterVenue::LobsterVenue(const std::string& messagesPath, const std::string& orderbookPath,
                           std::string stock, const OnInterrupt& onInterrupt)
    : mPath(messagesPath),
      mCodes{std::move(stock)},
      mLedger({}),
      mFills(mLedger, {}),
      mBook(std::make_unique<Book>(mFills)),
      mReplay(messagesPath, orderbookPath, LobsterConverter::Positions::kUntracked, onInterrupt),
      mOnInterrupt(onInterrupt) {
  mLedger.keepArrivals();
}

LobsterVenue::~LobsterVenue() = default;

std::uint64_t LobsterVenue::nextTime() {
  if (!mHeld && !mEnded) {
    constexpr long kMessagesBetweenChecks = 1 << 16;
    if (mOnInterrupt && (mRow + 1) % kMessagesBetweenChecks == 0) {
      mOnInterrupt();
    }
    mHeld = mReplay.read();
    mEnded = !mHeld;
    if (mHeld) {
      ++mRow;
      const std::string where = mPath + ":" + std::to_string(mRow);
      mTime = messageNanoseconds(mReplay.message().time, where);
      if (mTime < mLast) {
        throw ReplayError(where + ": the time goes back, to " +
                          std::string(mReplay.message().time));
      }
    }
  }
  return mHeld ? mTime : kNever;
}

void LobsterVenue::step(std::vector<MarketEvent>& events, std::vector<LevelChange>& changes) {
  mHeld = false;
  const Message& message = mReplay.message();
  mFills.settle(mTime, *mBook);
  // An order the replay does not know was placed before the file: ahead.
  long sequence = -1;
  if (message.type == kExecution) {
    sequence = mReplay.converter().exchangeIdOf(message.orderId).value_or(-1);
  }
  mBook->changes.clear();
  mReplay.apply(*mBook);
  const bool bid = message.direction == 1;
  const auto price = static_cast<std::uint64_t>(std::max(message.price, 0L));
  const auto shares = static_cast<std::uint64_t>(std::max(message.size, 0L));
  if (message.type == kNewOrder) {
    mFills.arrived(bid, price, shares, mTime);
  } else if (message.type == kExecution) {
    mFills.executed(bid, price, shares, sequence, mTime, false);
  }
  mLast = mTime;
  mCarried.insert(mCarried.end(), mBook->changes.begin(), mBook->changes.end());
  if (message.type < kNewOrder || message.type > kExecution || mCarried.empty()) {
    return;
  }
  MarketEvent event;
  event.time = mTime;
  event.kind = message.type == kNewOrder        ? MarketKind::kAdd
               : message.type == kPartialCancel ? MarketKind::kCancel
               : message.type == kDeletion      ? MarketKind::kDelete
                                                : MarketKind::kExecute;
  event.side = bid ? 1 : -1;
  event.price = price;
  event.shares = shares;
  event.changes = mCarried.size();
  changes.insert(changes.end(), mCarried.begin(), mCarried.end());
  mCarried.clear();
  events.push_back(event);
}

void LobsterVenue::settle(std::uint64_t time) { mFills.settle(time, *mBook); }

void LobsterVenue::finish() {
  mFills.finish(mLast, *mBook);
  mFinished = true;
}

size_t LobsterVenue::add(size_t /*stock*/, HypotheticalOrder order) {
  order.stock = mCodes.front();
  const size_t id = mLedger.add(std::move(order));
  if (mFinished) {
    mFills.expire(id);
  } else {
    mFills.add(id);
  }
  return id;
}

void LobsterVenue::cancel(size_t order, std::uint64_t time) {
  if (!mFinished) {
    mFills.cancel(order, time);
  }
}

}  // namespace limitbook_tools::backtest
