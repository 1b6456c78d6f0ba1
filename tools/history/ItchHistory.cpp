/*
 * Records chosen stocks' level changes and trades while passing ITCH messages on to the books.
 * apply() leaves the message in mMessage, and the books call back for watched stocks: changing()
 * starts a row in mPending, and changed() adds the best prices and stores it. mChosenAt leads from
 * a locate to its history.
 */
#include "history/ItchHistory.h"

#include <limits>
#include <utility>

#include "lobster/LobsterRows.h"

namespace limitbook_tools {

// mChosenAt has 65,536 entries, one for every 16-bit locate, so lookups need no bounds check.
ItchHistory::ItchHistory(ItchBooks& books, std::vector<std::string> codes)
    : mBooks(books),
      mCodes(std::move(codes)),
      mNamed(mCodes.size(), false),
      mHistories(mCodes.size()),
      mChosenAt(size_t{std::numeric_limits<std::uint16_t>::max()} + 1, 0) {}

void ItchHistory::apply(const itch::Message& message) {
  const auto time = static_cast<std::int64_t>(message.timestamp());
  if (!mStarted) {
    mStarted = true;
    mStart = time;
  }
  mEnd = time;
  mMessage = &message;
  const size_t stocksBefore = mBooks.directory().size();
  mBooks.apply(message);
  // A directory that grew has its new stock last. The break gives a locate to one index only, so
  // when a code is listed twice, this message names just the first unnamed one.
  if (mBooks.directory().size() > stocksBefore) {
    const std::uint16_t locate = mBooks.directory().back();
    for (size_t index = 0; index < mCodes.size(); ++index) {
      if (!mNamed[index] && mBooks.code(locate) == mCodes[index]) {
        mNamed[index] = true;
        mChosenAt[locate] = static_cast<std::uint32_t>(index + 1);
        mBooks.watch(locate, this);
        break;
      }
    }
  }
  // A hidden execution changes no book, but it is a trade.
  if (message.type() == 'P' && mChosenAt[message.locate()] != 0) {
    of(message.locate())
        .trades.push_back(
            Trade{time, message.u32(32), message.u32(20), message.letter(19) == 'B' ? 1 : -1});
  }
}

// The times are copied in at each call, so a reference kept across later apply() calls still has
// the old end.
BookHistory& ItchHistory::history(size_t index) {
  BookHistory& history = mHistories[index];
  history.start = mStart;
  history.end = mEnd;
  return history;
}

void ItchHistory::changing(std::uint16_t locate, const ItchBooks::Change& change) {
  // The two zeros hold the place of the best prices, which changed() fills in.
  mPending = LevelChange{static_cast<std::int64_t>(mMessage->timestamp()),
                         change.bid ? 1 : -1,
                         change.price,
                         ItchBooks::sharesChanging(change),
                         mBooks.ordersChanging(locate, change),
                         0,
                         0};
  if (change.type == kExecution) {
    // A C prints at a price of its own; an E at the order's.
    const std::int64_t price = mMessage->type() == 'C' ? mMessage->u32(32) : change.price;
    of(locate).trades.push_back(Trade{mPending.time, price, change.shares, mPending.side});
  }
}

void ItchHistory::changed(std::uint16_t locate, const ItchBooks::Change& /*change*/) {
  const auto& book = mBooks.book(locate);
  mPending.bestBid = ticksOfPrice(book.getTopBidPrice());
  mPending.bestAsk = ticksOfPrice(book.getTopAskPrice());
  of(locate).changes.push_back(mPending);
}

}  // namespace limitbook_tools
