/*
 * Turns the messages of a day into rows of doubles for the chosen stocks while the books replay
 * them. apply() first writes the clock rows that are due, then lets the books call back
 * changing(), which records trades and order lives, and last has measureChange() compare the
 * stock's new levels with the cells saved in its State. Those cells hold the book as it was before
 * the message until measureChange() replaces them, so trades and horizons are measured against the
 * earlier mid. finish() must follow the last message, to write the remaining clock rows and settle
 * the horizons that the messages reached.
 */
#include "itch/ItchMeasures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "lobster/LobsterRows.h"
#include "lobster/ReplayedBook.h"

namespace limitbook_tools {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double seconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e9; }

// One level of a row of cells (4 a level: ask price, ask size, bid price,
// bid size), with whether each side has it.
struct Level {
  double askPrice, askSize, bidPrice, bidSize;
  bool ask, bid;
};

// A side is missing when its price cell holds the sentinel, and the converted price is then that
// sentinel, so callers test `ask` and `bid` before using the numbers.
Level levelOf(const std::vector<std::int64_t>& cells, size_t level) {
  const std::int64_t* const at = cells.data() + kColumnsPerLevel * level;
  return Level{static_cast<double>(at[0]), static_cast<double>(at[1]), static_cast<double>(at[2]),
               static_cast<double>(at[3]), at[0] != kNoAskPrice,       at[2] != kNoBidPrice};
}

// The order-flow imbalance event of a level between the row before and
// the row now; 0 when either lacks a side.
double flowEvent(const Level& before, const Level& now) {
  if (!before.ask || !before.bid || !now.ask || !now.bid) {
    return 0;
  }
  // An unchanged price passes both tests of its side, leaving the change in size: a bid going from
  // 300 to 500 shares gives 500 - 300 = 200. A higher bid counts its whole new size, a lower one
  // takes off its whole old size, and the ask side counts with opposite signs.
  return (now.bidPrice >= before.bidPrice ? now.bidSize : 0) -
         (now.bidPrice <= before.bidPrice ? before.bidSize : 0) -
         (now.askPrice <= before.askPrice ? now.askSize : 0) +
         (now.askPrice >= before.askPrice ? before.askSize : 0);
}

// A one-sided book has no mid, and the NaN carries through every spread and impact computed from
// it.
double midOf(const std::vector<std::int64_t>& cells) {
  const Level top = levelOf(cells, 0);
  return top.ask && top.bid ? (top.askPrice + top.bidPrice) / 2 : kNaN;
}

}  // namespace

ItchMeasures::ItchMeasures(ItchBooks& books, const std::vector<std::string>& stocks,
                           Options options)
    : mBooks(books), mOptions(std::move(options)) {
  // The cells of a book without orders, in the same encoding readLevels() produces, so that the
  // first real change is compared with an empty book and not with zeros.
  std::vector<std::int64_t> empty(kColumnsPerLevel * mOptions.levels);
  writeLevels({}, {}, mOptions.levels, empty.data());
  for (const std::string& code : stocks) {
    // The index is taken before the stock is pushed. A code given twice is kept once, and mStocks
    // and mStates grow together so one index serves both.
    if (mWantedAt.emplace(code, mStocks.size()).second) {
      mStocks.push_back(Stock{code, {}, {}, {}, {}, {}});
      State state;
      state.cells = empty;
      state.clockLevels.assign(mOptions.levels, 0);
      state.clockMid = kNaN;
      state.pending.resize(mOptions.horizons.size());
      mStates.push_back(std::move(state));
    }
  }
  mNamed.assign(mStocks.size(), false);
}

ItchMeasures::~ItchMeasures() = default;

void ItchMeasures::apply(const itch::Message& message) {
  mTime = message.timestamp();
  mType = message.type();
  // Must come before the books move. Only grid times strictly before the message are written, so a
  // grid time equal to a message's time includes that message.
  writeClockBefore(mTime);
  if (mType == 'P' || mType == 'C') {
    const std::uint16_t locate = message.locate();
    const std::uint32_t chosen = locate < mChosenAt.size() ? mChosenAt[locate] : 0;
    if (mType == 'C') {
      // Kept for changing(), which the books call during apply() below, because a C trades at the
      // price it carries.
      mPrintPrice = message.u32(32);
    } else if (chosen != 0) {
      // A hidden execution: its side is the resting order's.
      Stock& stock = mStocks[chosen - 1];
      State& state = mStates[chosen - 1];
      resolve(stock, state, mTime, midOf(state.cells));
      addTrade(stock, state, 'P', message.letter(19) == 'B', message.u32(32), message.u32(20));
    }
  }
  // The stock whose book the message changes, as its changes tell it (a
  // message names its order's stock by the order).
  mChanged = 0;
  const size_t stocksBefore = mBooks.directory().size();
  mBooks.apply(message);
  if (mBooks.directory().size() > stocksBefore) {
    named(mBooks.directory().back());
  }
  // Levels are read once, after all the message's changes, so a U that removes one order and adds
  // another is measured as a single move.
  if (mChanged != 0) {
    readLevels(mChangedLocate, mAfter);
    measureChange(mStocks[mChanged - 1], mStates[mChanged - 1], mAfter);
  }
  mLast = std::max(mLast, mTime);
}

void ItchMeasures::finish() {
  writeClockBefore(std::numeric_limits<std::uint64_t>::max());
  // resolve() takes deadlines strictly before its time, so the 1 added lets a deadline equal to
  // the last message's time count.
  for (size_t index = 0; index < mStocks.size(); ++index) {
    // Horizons the file reaches see the book as it left it; later ones none.
    resolve(mStocks[index], mStates[index], mLast + 1, midOf(mStates[index].cells));
  }
}

std::optional<std::string> ItchMeasures::firstUnnamed() const {
  for (size_t index = 0; index < mStocks.size(); ++index) {
    if (!mNamed[index]) {
      return mStocks[index].code;
    }
  }
  return std::nullopt;
}

void ItchMeasures::named(std::uint16_t locate) {
  const auto found = mWantedAt.find(mBooks.code(locate));
  // A code named twice keeps its first stock.
  if (found == mWantedAt.end() || mNamed[found->second]) {
    return;
  }
  mNamed[found->second] = true;
  if (locate >= mChosenAt.size()) {
    mChosenAt.resize(size_t{locate} + 1, 0);
  }
  // Stored before watch(), since changing() subtracts 1 from this entry without checking it for 0.
  mChosenAt[locate] = static_cast<std::uint32_t>(found->second + 1);
  mBooks.watch(locate, this);
}

void ItchMeasures::readLevels(std::uint16_t locate, std::vector<std::int64_t>& cells) {
  const Talvoro::Exchange::OrderBook& book = mBooks.book(locate);
  book.getDepth(false, mOptions.levels, mAsks);
  book.getDepth(true, mOptions.levels, mBids);
  cells.resize(kColumnsPerLevel * mOptions.levels);
  writeLevels(mAsks, mBids, mOptions.levels, cells.data());
}

void ItchMeasures::measureChange(Stock& stock, State& state,
                                 const std::vector<std::int64_t>& after) const {
  const std::vector<std::int64_t>& before = state.cells;
  if (!std::equal(after.begin(), after.begin() + kColumnsPerLevel, before.begin())) {
    const Level top = levelOf(after, 0);
    const double event = stock.touch.empty() ? 0 : flowEvent(levelOf(before, 0), top);
    const bool both = top.ask && top.bid;
    // With a bid of 300 shares at 100 and an ask of 100 at 102, the weighted mid is (100 * 100 +
    // 102 * 300) / 400 = 101.5 and the imbalance (300 - 100) / 400 = 0.5. A missing side leaves
    // NaN in its columns and in those needing both.
    stock.touch.insert(
        stock.touch.end(),
        {seconds(mTime), top.bid ? top.bidPrice : kNaN, top.bid ? top.bidSize : kNaN,
         top.ask ? top.askPrice : kNaN, top.ask ? top.askSize : kNaN,
         both ? top.askPrice - top.bidPrice : kNaN,
         both ? (top.bidPrice * top.askSize + top.askPrice * top.bidSize) /
                    (top.askSize + top.bidSize)
              : kNaN,
         both ? (top.bidSize - top.askSize) / (top.bidSize + top.askSize) : kNaN, event});
    state.clockEvent += event;
  }
  if (after != before) {
    // Read before the push below fills the table; the first row has no earlier row to compare
    // with, so its events are 0.
    const bool first = stock.ofiLevels.empty();
    stock.ofiLevels.push_back(seconds(mTime));
    for (size_t level = 0; level < mOptions.levels; ++level) {
      const double event = first ? 0 : flowEvent(levelOf(before, level), levelOf(after, level));
      stock.ofiLevels.push_back(event);
      state.clockLevels[level] += event;
    }
  }
  // Has to be last, as `before` refers to these same cells.
  state.cells = after;
}

void ItchMeasures::changing(std::uint16_t locate, const ItchBooks::Change& change) {
  Stock& stock = mStocks[mChosenAt[locate] - 1];
  State& state = mStates[mChosenAt[locate] - 1];
  if (mChanged == 0) {
    // The horizons that end before this message see the book as every
    // message up to them left it.
    mChanged = mChosenAt[locate];
    mChangedLocate = locate;
    resolve(stock, state, mTime, midOf(state.cells));
  }
  if (change.type == kNewOrder) {
    // The row number is taken before the insert, and is kept instead of a pointer because the
    // table moves as it grows.
    state.live[change.reference] = State::Live{stock.orders.size() / orderColumns(), change.shares};
    stock.orders.insert(stock.orders.end(),
                        {static_cast<double>(change.reference), seconds(mTime), kNaN,
                         double{kResting}, static_cast<double>(change.shares), 0});
    return;
  }
  if (change.type == kExecution) {
    addTrade(stock, state, mType, change.bid, mType == 'C' ? mPrintPrice : change.price,
             change.shares);
  }
  const auto found = state.live.find(change.reference);
  if (found == state.live.end()) {
    return;
  }
  double* const row = stock.orders.data() + found->second.row * orderColumns();
  std::uint32_t& left = found->second.left;
  How how = kResting;
  if (change.type == kExecution) {
    row[5] += change.shares;
    // Clamped so that the unsigned count cannot wrap. An order of 100 shares stays resting after
    // 40 execute, and is marked executed when the other 60 do.
    left -= std::min(left, change.shares);
    how = left == 0 ? kExecuted : kResting;
  } else if (change.type == kPartialCancel) {
    left -= std::min(left, change.shares);
    how = left == 0 ? kDeleted : kResting;
  } else {  // a deletion, or the original order of a U
    // The change alone looks like a deletion; the message's type tells a replacement apart.
    how = mType == 'U' ? kReplaced : kDeleted;
  }
  if (how != kResting) {
    row[2] = seconds(mTime);
    row[3] = how;
    state.live.erase(found);
  }
}

void ItchMeasures::addTrade(Stock& stock, State& state, char type, bool restingBid,
                            std::uint64_t price, std::uint64_t shares) {
  // A buyer took when the resting order was a sell.
  const double direction = restingBid ? -1 : 1;
  const double mid = midOf(state.cells);
  const auto p = static_cast<double>(price);
  const size_t row = stock.trades.size() / tradeColumns();
  // A resting sell executed at 10010 with the mid at 10000 gives 2 * 1 * 10 / 10000 = 0.002 as
  // effective spread.
  stock.trades.insert(stock.trades.end(),
                      {seconds(mTime), static_cast<double>(type), direction, p,
                       static_cast<double>(shares), mid, 2 * direction * (p - mid) / mid});
  // Two columns per horizon, which stay NaN if the day ends before the deadline.
  stock.trades.insert(stock.trades.end(), 2 * mOptions.horizons.size(), kNaN);
  for (size_t horizon = 0; horizon < mOptions.horizons.size(); ++horizon) {
    state.pending[horizon].emplace_back(mTime + mOptions.horizons[horizon], row);
  }
}

void ItchMeasures::resolve(Stock& stock, State& state, std::uint64_t time, double mid) const {
  for (size_t horizon = 0; horizon < state.pending.size(); ++horizon) {
    auto& pending = state.pending[horizon];
    // Deadlines are queued in message order, so with times that never go back the loop can stop at
    // the first one not yet due. One equal to `time` waits, and so sees the message at that time.
    for (; !pending.empty() && pending.front().first < time; pending.pop_front()) {
      double* const row = stock.trades.data() + pending.front().second * tradeColumns();
      const double direction = row[2];
      const double price = row[3];
      const double before = row[5];
      // For the trade at 10010 with an earlier mid of 10000, a mid of 10004 now gives a realized
      // spread of 0.0012 and an impact of 0.0008, which add up to the effective 0.002.
      row[7 + 2 * horizon] = 2 * direction * (price - mid) / before;
      row[8 + 2 * horizon] = 2 * direction * (mid - before) / before;
    }
  }
}

void ItchMeasures::writeClockBefore(std::uint64_t time) {
  if (!mOptions.clock) {
    return;
  }
  const ItchSnapshots::Grid& grid = *mOptions.clock;
  // mNextClock persists between calls, so each grid time is handled once. When several pass
  // between two messages, the later ones get rows with zero flow.
  for (; mNextClock < grid.size() && grid.time(mNextClock) < time; ++mNextClock) {
    for (size_t index = 0; index < mStocks.size(); ++index) {
      State& state = mStates[index];
      const double mid = midOf(state.cells);
      // The first time opens the first interval.
      if (mNextClock > 0) {
        std::vector<double>& clock = mStocks[index].clock;
        clock.push_back(seconds(grid.time(mNextClock)));
        clock.push_back(state.clockEvent);
        clock.insert(clock.end(), state.clockLevels.begin(), state.clockLevels.end());
        clock.push_back(mid);
        clock.push_back(mid - state.clockMid);
      }
      // Reset at the first grid time too, which drops the flow from before the clock began.
      state.clockEvent = 0;
      std::fill(state.clockLevels.begin(), state.clockLevels.end(), 0);
      state.clockMid = mid;
    }
  }
}

}  // namespace limitbook_tools
