#include "itch/ItchSnapshots.h"

#include <limits>
#include <utility>

#include "lobster/LobsterRows.h"
#include "lobster/ReplayedBook.h"

namespace limitbook_tools {

ItchSnapshots::ItchSnapshots(ItchBooks& books, size_t levels, Grid grid,
                             std::vector<std::string> stocks, Sink& sink, Order order)
    : mBooks(books),
      mLevels(levels),
      mGrid(grid),
      mWanted(std::move(stocks)),
      mWantedSet(mWanted.begin(), mWanted.end()),
      mSink(sink),
      mOrder(order) {}

ItchSnapshots::~ItchSnapshots() = default;

void ItchSnapshots::apply(const itch::Message& message) {
  writeBefore(message.timestamp());
  const size_t stocksBefore = mBooks.directory().size();
  mBooks.apply(message);
  if (mBooks.directory().size() > stocksBefore) {
    named(mBooks.directory().back());
  }
}

void ItchSnapshots::finish() {
  // Every time left, end included.
  writeBefore(std::numeric_limits<std::uint64_t>::max());
  if (mOrder == Order::kByStock) {
    for (Chosen& stock : mChosen) {
      catchUp(stock);
    }
  }
}

std::optional<std::string> ItchSnapshots::firstUnnamed() const {
  for (const std::string& code : mWanted) {
    if (!mChosenCodes.contains(code)) {
      return code;
    }
  }
  return std::nullopt;
}

void ItchSnapshots::changing(std::uint16_t locate, const ItchBooks::Change& /*change*/) {
  if (mOrder == Order::kByStock) {
    catchUp(mChosen[mChosenAt[locate] - 1]);
  }
}

void ItchSnapshots::catchUp(Chosen& stock) {
  if (stock.written < mNext) {
    mSink.rows(stock.locate, stock.written, mNext, rowOf(stock));
    stock.written = mNext;
  }
}

void ItchSnapshots::changed(std::uint16_t locate, const ItchBooks::Change& change) {
  Chosen& stock = mChosen[mChosenAt[locate] - 1];
  if (stock.changed) {
    return;
  }
  // The row is the book's as it stands: a change at a price worse than its
  // last level on the change's side (while that side shows every level)
  // leaves the levels it shows as they are.
  const std::int64_t* const last = stock.row.data() + kColumnsPerLevel * (mLevels - 1);
  const auto price = static_cast<std::int64_t>(change.price);
  stock.changed = change.bid ? last[2] == kNoBidPrice || price >= last[2]
                             : last[0] == kNoAskPrice || price <= last[0];
}

void ItchSnapshots::writeBefore(std::uint64_t time) {
  // A time's rows are written once a message after it comes: a message at
  // that very time still counts.
  if (mOrder == Order::kByStock) {
    // The rows wait for their stock's next change, or the end.
    while (mNext < mGrid.size() && mGrid.time(mNext) < time) {
      ++mNext;
    }
    return;
  }
  for (; mNext < mGrid.size() && mGrid.time(mNext) < time; ++mNext) {
    for (Chosen& stock : mChosen) {
      mSink.row(stock.locate, mNext, rowOf(stock));
    }
  }
}

void ItchSnapshots::named(std::uint16_t locate) {
  const std::string& code = mBooks.code(locate);
  // A code named twice keeps its first stock.
  if ((!mWanted.empty() && !mWantedSet.contains(code)) || !mChosenCodes.insert(code).second) {
    return;
  }
  if (locate >= mChosenAt.size()) {
    mChosenAt.resize(size_t{locate} + 1, 0);
  }
  mChosen.push_back(Chosen{locate, true, std::vector<std::int64_t>(kColumnsPerLevel * mLevels), 0});
  mChosenAt[locate] = static_cast<std::uint32_t>(mChosen.size());
  mBooks.watch(locate, this);
  mSink.named(locate);
  // The times already passed saw its book empty.
  catchUp(mChosen.back());
}

const std::int64_t* ItchSnapshots::rowOf(Chosen& stock) {
  if (stock.changed) {
    const Talvoro::Exchange::OrderBook& book = mBooks.book(stock.locate);
    book.getDepth(false, mLevels, mAsks);
    book.getDepth(true, mLevels, mBids);
    writeLevels(mAsks, mBids, mLevels, stock.row.data());
    stock.changed = false;
  }
  return stock.row.data();
}

}  // namespace limitbook_tools
