/*
 * Replays a LOBSTER pair with one message read ahead: nextTime() reads and holds a message, and
 * step() applies the one held to the book, whose callback gathers the level changes in mChanged.
 * Those pass through mCarried to the caller along with the next event. The strategy's orders live
 * in mLedger and mFills, and due() tells advance() when to stop so that settle() can run first.
 */
#include "backtest/LobsterVenue.h"

#include <utility>

#include "lobster/LobsterRows.h"

namespace limitbook_tools::backtest {

LobsterVenue::LobsterVenue(const std::string& messagesPath, const std::string& orderbookPath,
                           std::string stock, const OnInterrupt& onInterrupt)
    : mPath(messagesPath),
      mCodes{std::move(stock)},
      mLedger({}),
      mFills(mLedger, {}),
      mBook(std::make_unique<FillsBook>(
          mFills,
          [this](bool bid, std::uint64_t price, long shares, int orders) {
            mChanged.push_back({bid, price, shares, orders});
          })),
      mReplay(messagesPath, orderbookPath, LobsterConverter::Positions::kUntracked, onInterrupt),
      mOnInterrupt(onInterrupt) {
  mLedger.keepArrivals();
}

LobsterVenue::~LobsterVenue() = default;

std::uint64_t LobsterVenue::nextTime() {
  if (!mHeld && !mEnded) {
    constexpr long kMessagesBetweenChecks = 1 << 16;
    // mRow counts the messages already read, so the check comes just before reading message
    // 65,536, 131,072 and so on.
    if (mOnInterrupt && (mRow + 1) % kMessagesBetweenChecks == 0) {
      mOnInterrupt();
    }
    mHeld = mReplay.read();
    mEnded = !mHeld;
    if (mHeld) {
      ++mRow;
      const std::string where = mPath + ":" + std::to_string(mRow);
      mTime = messageNanoseconds(mReplay.message().time, where);
      // Equal times pass; only a step back behind the last message applied throws.
      if (mTime < mLast) {
        throw ReplayError(where + ": the time goes back, to " +
                          std::string(mReplay.message().time));
      }
    }
  }
  return mHeld ? mTime : kNever;
}

void LobsterVenue::advance(std::uint64_t until, std::vector<MarketEvent>& events,
                           std::vector<LevelChange>& changes) {
  // Stops at the first event, applying on the way the messages that tell none. With due() at 500,
  // a message at 500 is still applied, while one at 501 waits until the order event is settled.
  for (std::uint64_t next = nextTime();
       events.empty() && next != kNever && next <= until && next <= due(); next = nextTime()) {
    step(events, changes);
  }
}

void LobsterVenue::step(std::vector<MarketEvent>& events, std::vector<LevelChange>& changes) {
  // The message counts as taken from here on, so the next nextTime() reads another.
  mHeld = false;
  const Message& message = mReplay.message();
  mChanged.clear();
  applyWithFills(mReplay, *mBook, mFills, mTime);
  mLast = mTime;
  mCarried.insert(mCarried.end(), mChanged.begin(), mChanged.end());
  // Leaves mCarried as it is when no event is told. If a type 5 message brings two corrections and
  // the next new order changes one level, that order's event has changes = 3, the corrections
  // first.
  if (message.type < kNewOrder || message.type > kExecution || mCarried.empty()) {
    return;
  }
  MarketEvent event;
  event.time = mTime;
  event.kind = message.type == kNewOrder        ? MarketKind::kAdd
               : message.type == kPartialCancel ? MarketKind::kCancel
               : message.type == kDeletion      ? MarketKind::kDelete
                                                : MarketKind::kExecute;
  event.side = message.direction == 1 ? 1 : -1;
  event.price = static_cast<std::uint64_t>(message.price);
  event.shares = static_cast<std::uint64_t>(message.size);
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
  // There is one stock, so the index is ignored and its name replaces whatever the order carried.
  order.stock = mCodes.front();
  const size_t id = mLedger.add(std::move(order));
  // After finish() the order still gets its ledger row and id, but expires instead of joining a
  // queue.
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
