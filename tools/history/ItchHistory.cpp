#include "history/ItchHistory.h"

#include <utility>

#include "lobster/LobsterRows.h"

namespace limitbook_tools {

ItchHistory::ItchHistory(ItchBooks& books, std::string code)
    : mBooks(books), mCode(std::move(code)) {}

void ItchHistory::apply(const itch::Message& message) {
  const auto time = static_cast<std::int64_t>(message.timestamp());
  if (!mStarted) {
    mStarted = true;
    mHistory.start = time;
  }
  mHistory.end = time;
  mMessage = &message;
  const size_t stocksBefore = mBooks.directory().size();
  mBooks.apply(message);
  if (!mNamed && mBooks.directory().size() > stocksBefore) {
    const std::uint16_t locate = mBooks.directory().back();
    if (mBooks.code(locate) == mCode) {
      mNamed = true;
      mLocate = locate;
      mBooks.watch(locate, this);
    }
  }
  // A hidden execution changes no book, but it is a trade.
  if (mNamed && message.type() == 'P' && message.locate() == mLocate) {
    mHistory.trades.push_back(Trade{time, message.u32(32), message.u32(20),
                                    message.letter(19) == 'B' ? 1 : -1});
  }
}

void ItchHistory::changing(std::uint16_t /*locate*/, const ItchBooks::Change& change) {
  const std::int64_t shares = change.shares;
  mPending = LevelChange{static_cast<std::int64_t>(mMessage->timestamp()),
                         change.bid ? 1 : -1,
                         change.price,
                         change.type == kNewOrder ? shares : -shares,
                         0,
                         0,
                         0};
  if (change.type == kNewOrder) {
    mPending.orders = 1;
  } else if (change.type == kDeletion ||
             shares >= mBooks.book(mLocate).getFiled(change.order).qty) {
    mPending.orders = -1;
  }
  if (change.type == kExecution) {
    // A C prints at a price of its own; an E at the order's.
    const std::int64_t price = mMessage->type() == 'C' ? mMessage->u32(32) : change.price;
    mHistory.trades.push_back(Trade{mPending.time, price, shares, mPending.side});
  }
}

void ItchHistory::changed(std::uint16_t /*locate*/, const ItchBooks::Change& /*change*/) {
  const auto& book = mBooks.book(mLocate);
  mPending.bestBid = ticksOfPrice(book.getTopBidPrice());
  mPending.bestAsk = ticksOfPrice(book.getTopAskPrice());
  mHistory.changes.push_back(mPending);
}

}  // namespace limitbook_tools
