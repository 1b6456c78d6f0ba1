/*
 * Takes hypothetical orders from waiting through resting to done and records a row for each fill
 * or leave. settle() lets orders in and out up to a time; arrive() takes what the other side shows
 * and queues the rest at its price; arrived(), executed() and left() then fill those queues or
 * shorten what stands ahead. Orders are indices into the shared ledger, whose state also holds
 * each resting order's handle, so queue and ledger must change together. A change at some time
 * belongs after settle() for that time, since orders due earlier must already stand in the queues.
 * finish() closes whatever is still open.
 */
#include "lobster/StockFills.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "lobster/LobsterRows.h"

namespace limitbook_tools {

FillLedger::FillLedger(std::vector<HypotheticalOrder> orders)
    : mOrders(std::move(orders)), mStates(mOrders.size()) {
  for (size_t order = 0; order < mOrders.size(); ++order) {
    mStates[order].left = mOrders[order].shares;
  }
}

// Rows are appended in the order things happen, with the orders mixed. The stable sort groups them
// by order and keeps each order's own rows in time order; the move then leaves the ledger's list
// empty.
std::vector<Fill> FillLedger::takeFills() {
  std::stable_sort(mFills.begin(), mFills.end(),
                   [](const Fill& a, const Fill& b) { return a.order < b.order; });
  return std::move(mFills);
}

// Orders and states grow in step, so one index serves both.
size_t FillLedger::add(HypotheticalOrder order) {
  mStates.push_back(State{});
  mStates.back().left = order.shares;
  mOrders.push_back(std::move(order));
  return mOrders.size() - 1;
}

StockFills::StockFills(FillLedger& ledger, std::vector<size_t> arrivals)
    : mLedger(ledger), mArrivals(std::move(arrivals)) {}

void StockFills::add(size_t order) {
  mArrivals.push_back(order);
  // Without this, settle() could return early on the old due time and pass over the new order.
  mDue = std::min(mDue, mLedger.mOrders[order].arrival);
}

void StockFills::cancel(size_t order, std::uint64_t time) {
  const State& state = mLedger.mStates[order];
  if (state.phase == Phase::kDone) {
    return;
  }
  // A waiting order is not in the heap yet: arrive() puts it there with this time. The earlier
  // cancel wins, so 500 followed by a call with 300 leaves 300.
  if (state.phase == Phase::kWaiting) {
    HypotheticalOrder& wanted = mLedger.mOrders[order];
    wanted.cancel = std::min(wanted.cancel, time);
  } else {
    // The heap may now hold two entries for one order. The earlier ends it, and settle() drops the
    // later as done.
    mCancels.emplace(time, order);
  }
  mDue = std::min(mDue, time);
}

void StockFills::settle(std::uint64_t time, const FillBookView& book) {
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  if (mDue >= time) {
    return;  // the common case: nothing due, nothing touched
  }
  for (;;) {
    // A filled order keeps its heap entry, since a priority queue gives up only its top. Such
    // entries are dropped here, before the top is read as the next cancel.
    while (!mCancels.empty() && mLedger.mStates[mCancels.top().second].phase == Phase::kDone) {
      mCancels.pop();
    }
    const std::uint64_t arrival =
        mNextArrival < mArrivals.size() ? mLedger.mOrders[mArrivals[mNextArrival]].arrival : kNever;
    const std::uint64_t leaving = mCancels.empty() ? kNever : mCancels.top().first;
    mDue = std::min(arrival, leaving);
    // With nothing left both times are the largest value, so this returns before either branch
    // reads an empty list.
    if (mDue >= time) {
      return;
    }
    // On a tie the arrival goes first, so an order whose cancel equals its arrival time still gets
    // its take.
    if (arrival <= leaving) {
      arrive(mArrivals[mNextArrival++], book);
    } else {
      const size_t order = mCancels.top().second;
      mCancels.pop();
      leave(order, leaving, FillEvent::kCancel);
    }
  }
}

void StockFills::arrive(size_t order, const FillBookView& book) {
  const HypotheticalOrder& wanted = mLedger.mOrders[order];
  State& state = mLedger.mStates[order];
  // The other side's visible levels, best first, while within its limit.
  bool done = false;
  // Asks for 8 levels, then 32, then 128, and so on. Each call starts again from the best level,
  // but `at` carries on, so no level is taken twice.
  for (size_t wantedLevels = 8, at = 0; !done; wantedLevels *= 4) {
    book.depth(!wanted.buy, wantedLevels, mLevels);
    for (; at < mLevels.size(); ++at) {
      const auto ticks = static_cast<std::uint64_t>(ticksOfPrice(mLevels[at].price));
      if (wanted.buy ? ticks > wanted.price : ticks < wanted.price) {
        break;
      }
      // A buy of 100 at 105 facing 40 at 103, 30 at 104 and 50 at 106 takes 40 and 30 and rests
      // with 30. The book is only read: its shares stay there for other hypothetical orders.
      if (fill(order, FillEvent::kTake, static_cast<std::uint64_t>(mLevels[at].volume),
               wanted.arrival, ticks, 0)) {
        if (mLedger.mKeepsArrivals) {
          mLedger.mArrivals.push_back({order, wanted.arrival, 0, 0});
        }
        return;
      }
    }
    // Ends at a level beyond the limit, or when the side had fewer levels than asked for.
    done = at < mLevels.size() || mLevels.size() < wantedLevels;
  }
  Side& side = wanted.buy ? mBuys : mSells;
  const std::uint64_t ahead = book.volumeAt(wanted.buy, wanted.price);
  // Everything now resting at the price counts as ahead, and the next sequence marks where the
  // orders behind begin.
  state.place = side[wanted.price].push(order, mNextSequence, ahead);
  state.phase = Phase::kResting;
  if (mLedger.mKeepsArrivals) {
    mLedger.mArrivals.push_back({order, wanted.arrival, state.left, ahead});
  }
  if (wanted.cancel != HypotheticalOrder::kNoCancel) {
    mCancels.emplace(wanted.cancel, order);
  }
}

void StockFills::leave(size_t order, std::uint64_t time, FillEvent event) {
  State& state = mLedger.mStates[order];
  const HypotheticalOrder& wanted = mLedger.mOrders[order];
  std::uint64_t ahead = 0;
  // An order that never arrived is in no queue, so its row shows 0 ahead. For a resting one the
  // shares ahead are read before remove() drops its place.
  if (state.phase == Phase::kResting) {
    Side& side = wanted.buy ? mBuys : mSells;
    const auto at = side.find(wanted.price);
    ahead = at->second.ahead(state.place);
    at->second.remove(state.place);
    tidy(side, at);
  }
  mLedger.mFills.push_back({order, time, event, state.left, wanted.price, ahead});
  state.phase = Phase::kDone;
}

bool StockFills::fill(size_t order, FillEvent event, std::uint64_t shares, std::uint64_t time,
                      std::uint64_t price, std::uint64_t ahead) {
  State& state = mLedger.mStates[order];
  const std::uint64_t filled = std::min(shares, state.left);
  // Nothing to fill writes no row; the answer still tells whether the order is used up.
  if (filled == 0) {
    return state.left == 0;
  }
  mLedger.mFills.push_back({order, time, event, filled, price, ahead});
  state.left -= filled;
  if (state.left == 0) {
    state.phase = Phase::kDone;
    return true;
  }
  return false;
}

void StockFills::fillResting(RestingQueue& queue, size_t order, RestingQueue::Handle place,
                             FillEvent event, std::uint64_t shares, std::uint64_t time,
                             std::uint64_t price) {
  if (fill(order, event, shares, time, price, queue.ahead(place))) {
    queue.remove(place);
  }
}

StockFills::Side::iterator StockFills::tidy(Side& side, Side::iterator at) {
  RestingQueue& queue = at->second;
  if (queue.empty()) {
    return side.erase(at);
  }
  if (queue.sparse()) {
    // Compaction renumbers the places, so each resting order's handle in the ledger is rewritten.
    // A stale one would later remove or measure another order.
    queue.compact(
        [this](size_t order, RestingQueue::Handle place) { mLedger.mStates[order].place = place; });
  }
  return std::next(at);
}

void StockFills::fillRange(Side& side, Side::iterator from, Side::iterator to, FillEvent event,
                           std::uint64_t shares, std::uint64_t time) {
  while (from != to) {
    RestingQueue& queue = from->second;
    const std::uint64_t price = from->first;
    // Each order is offered the full `shares`: an event of 50 fills two resting orders of 50
    // completely. Tidying waits until the walk is over, because it may renumber or erase the queue
    // being walked.
    queue.forEach([&](size_t order, RestingQueue::Handle place) {
      fillResting(queue, order, place, event, shares, time, price);
    });
    from = tidy(side, from);
  }
}

void StockFills::arrived(bool bid, std::uint64_t price, std::uint64_t shares, std::uint64_t time) {
  // A buy meets the sells at or below its price; a sell the buys at or
  // above.
  if (bid) {
    // The bound includes the price itself: a buy at 100 fills sells at 98 and 100, each at its own
    // price, but not one at 101.
    fillRange(mSells, mSells.begin(), mSells.upper_bound(price), FillEvent::kCross, shares, time);
  } else {
    fillRange(mBuys, mBuys.lower_bound(price), mBuys.end(), FillEvent::kCross, shares, time);
  }
}

void StockFills::executed(bool bid, std::uint64_t price, std::uint64_t shares, long sequence,
                          std::uint64_t time, bool ahead) {
  Side& side = bid ? mBuys : mSells;
  const auto at = side.find(price);
  if (at != side.end()) {
    // The orders it was behind fill; for those it was ahead of, its shares
    // leave the shares ahead.
    RestingQueue& queue = at->second;
    queue.forEachAheadOf(sequence, [&](size_t order, RestingQueue::Handle place) {
      fillResting(queue, order, place, FillEvent::kQueue, shares, time, price);
    });
    // Comes after the fills, so their rows show the shares ahead as they stood before this
    // execution.
    if (ahead) {
      queue.departed(sequence, shares);
    }
    tidy(side, at);
  }
  // An execution below a buy's price, or above a sell's, trades through it.
  if (bid) {
    // Starts strictly past `price`, whose queue was handled above, so no order fills twice from
    // one execution. For an execution at 100, buys from 101 up fill.
    fillRange(side, side.upper_bound(price), side.end(), FillEvent::kThrough, shares, time);
  } else {
    fillRange(side, side.begin(), side.lower_bound(price), FillEvent::kThrough, shares, time);
  }
}

void StockFills::left(bool bid, std::uint64_t price, std::uint64_t shares, long sequence) {
  // The queue is changed through the side, which cppcheck does not follow.
  // cppcheck-suppress constVariable
  Side& side = bid ? mBuys : mSells;
  if (const auto at = side.find(price); at != side.end()) {
    at->second.departed(sequence, shares);
  }
}

StockFills::Reach StockFills::reach() const {
  Reach reach;
  reach.due = mDue;
  if (!mBuys.empty()) {
    reach.buyLow = mBuys.begin()->first;
    reach.buyHigh = mBuys.rbegin()->first;
  }
  if (!mSells.empty()) {
    reach.sellLow = mSells.begin()->first;
    reach.sellHigh = mSells.rbegin()->first;
  }
  return reach;
}

void StockFills::finish(std::uint64_t time, const FillBookView& book) {
  settle(time, book);
  // The arrivals at the last message's time; not the cancels.
  while (mNextArrival < mArrivals.size() &&
         mLedger.mOrders[mArrivals[mNextArrival]].arrival == time) {
    arrive(mArrivals[mNextArrival++], book);
  }
  // Whatever has not left ends, those that never arrived at their arrival.
  for (const size_t order : mArrivals) {
    const State& state = mLedger.mStates[order];
    if (state.phase == Phase::kWaiting) {
      leave(order, mLedger.mOrders[order].arrival, FillEvent::kEnd);
    } else if (state.phase != Phase::kDone) {
      leave(order, time, FillEvent::kEnd);
    }
  }
  // Marks every arrival as used and nothing as due, so a later settle() returns at once.
  mNextArrival = mArrivals.size();
  mDue = std::numeric_limits<std::uint64_t>::max();
}

}  // namespace limitbook_tools
