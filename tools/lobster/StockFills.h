#ifndef LIMITBOOK_TOOLS_LOBSTER_STOCK_FILLS_H_
#define LIMITBOOK_TOOLS_LOBSTER_STOCK_FILLS_H_

// The hypothetical orders of one stock, told what happens in its book by a
// replay (of ITCH or of LOBSTER's files): when each arrives and leaves, and
// when it would have filled.
//
//   its arrival crossing the other side   takes the visible levels, best
//                                         first, at their prices (take)
//   shares ahead of it leave              the shares ahead fall by as many
//   an execution behind it at its price   fills at its price (queue)
//   an execution on its side at a worse   fills at its price (through)
//   price
//   a new order on the other side at or   fills at its price (cross)
//   through its price
//   its cancel time; the end of the file  leaves (cancel; end)
//
// Each fill takes at most the shares of the order that caused it and what
// the hypothetical order has left. Orders are told apart by a sequence the
// replay gives them as they arrive at the book: an order whose sequence is
// below the one a hypothetical order saw on arrival is ahead of it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <utility>
#include <vector>

#include "OrderBook.h"
#include "lobster/HypotheticalOrders.h"
#include "lobster/RestingQueue.h"

namespace limitbook_tools {

// Every hypothetical order's state and rows, shared by the stocks.
class FillLedger {
 public:
  explicit FillLedger(std::vector<HypotheticalOrder> orders);

  const std::vector<HypotheticalOrder>& orders() const { return mOrders; }
  // The rows so far, order by order, each in time order; empties them.
  std::vector<Fill> takeFills();

  // An order added as the replay runs (see StockFills::add); its index.
  size_t add(HypotheticalOrder order);
  // The rows so far, in the order they came (a replay's time order).
  const std::vector<Fill>& rows() const { return mFills; }
  // The shares an order has not filled.
  std::uint64_t left(size_t order) const { return mStates[order].left; }

  // An order's arrival at the book: the shares it rests with after any
  // take, and the shares ahead of it then (0 for none resting).
  struct Arrival {
    size_t order;
    std::uint64_t time;
    std::uint64_t resting;
    std::uint64_t ahead;
  };
  // Keeps every arrival in arrivals() from now on.
  void keepArrivals() { mKeepsArrivals = true; }
  const std::vector<Arrival>& arrivals() const { return mArrivals; }

 private:
  friend class StockFills;

  // Where an order is in its life.
  enum class Phase : std::uint8_t { kWaiting, kResting, kDone };

  struct State {
    std::uint64_t left = 0;
    RestingQueue::Handle place = 0;  // in its price's queue, while resting
    Phase phase = Phase::kWaiting;
  };

  std::vector<HypotheticalOrder> mOrders;
  std::vector<State> mStates;
  std::vector<Fill> mFills;
  bool mKeepsArrivals = false;
  std::vector<Arrival> mArrivals;
};

// What an arrival reads of its stock's book.
class FillBookView {
 public:
  virtual ~FillBookView() = default;
  // The first `levels` levels of a side, best first.
  virtual void depth(bool bid, size_t levels,
                     std::vector<Talvoro::Exchange::DepthLevel>& into) const = 0;
  // The shares resting at `price` ticks on a side.
  virtual std::uint64_t volumeAt(bool bid, std::uint64_t price) const = 0;
};

class StockFills {
 public:
  // What a replay may check before telling of a change, without touching
  // the orders: none arrives or leaves before `due`, and the resting buys
  // and sells lie within their price ranges (low above high: none).
  struct Reach {
    std::uint64_t due = 0;
    std::uint64_t buyLow = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t buyHigh = 0;
    std::uint64_t sellLow = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t sellHigh = 0;

    // Whether no order rests: then no change at a price above 0 concerns
    // any.
    bool idle() const { return buyHigh == 0 && sellHigh == 0; }
    // Whether an order arriving at `price` may cross one.
    bool arrivalConcerns(bool bid, std::uint64_t price) const {
      return bid ? sellLow <= price : buyHigh >= price;
    }
    // Whether an execution at `price` may be at or through one's price.
    bool executionConcerns(bool bid, std::uint64_t price) const {
      return bid ? buyHigh >= price : sellLow <= price;
    }
    // Whether shares leaving at `price` may be ahead of one.
    bool departureConcerns(bool bid, std::uint64_t price) const {
      return bid ? buyLow <= price && price <= buyHigh : sellLow <= price && price <= sellHigh;
    }
  };

  // The orders `arrivals` (indices into the ledger's, by arrival time) of
  // one stock.
  StockFills(FillLedger& ledger, std::vector<size_t> arrivals);

  // Lets the orders arrive and leave up to, not at, `time`, on `book` as
  // it stands.
  void settle(std::uint64_t time, const FillBookView& book);

  // The ledger's order `order`, added as the replay runs, arriving after
  // every order given before. REQUIRES: its arrival is not before theirs,
  // nor before the time settled.
  void add(size_t order);
  // Has the order leave at `time` (its cancel time, at or after its
  // arrival), unless it has ended by then. REQUIRES: `time` is not before
  // the time settled.
  void cancel(size_t order, std::uint64_t time);
  // Ends the ledger's order `order`, due after the day has finished, at
  // its arrival time, its shares whole: it never arrives.
  void expire(size_t order) { leave(order, mLedger.mOrders[order].arrival, FillEvent::kEnd); }
  // The time of the next arrival or cancel, or the largest time for none.
  std::uint64_t due() const { return mDue; }

  // The sequence the book's next order gets.
  void nextSequence(long sequence) { mNextSequence = sequence; }

  // The events of the book at `time` (nanoseconds after midnight), each
  // at a side and a price in ticks:
  // An order of `shares` arrived.
  void arrived(bool bid, std::uint64_t price, std::uint64_t shares, std::uint64_t time);
  // `shares` of the order `sequence` executed; with `ahead`, they leave
  // the shares ahead of orders it was ahead of (else the caller tells
  // left() of them).
  void executed(bool bid, std::uint64_t price, std::uint64_t shares, long sequence,
                std::uint64_t time, bool ahead);
  // `shares` of the order `sequence` left the book.
  void left(bool bid, std::uint64_t price, std::uint64_t shares, long sequence);

  Reach reach() const;

  // Ends the day at `time`, the file's last message's: the orders due by
  // then arrive (those due at `time` too) and leave (a cancel at `time` or
  // later changes nothing), and those left over end then; an order due
  // after `time` never arrives, and ends at its arrival time, its shares
  // whole.
  void finish(std::uint64_t time, const FillBookView& book);

 private:
  using Phase = FillLedger::Phase;
  using State = FillLedger::State;
  // Resting orders of one side, by price.
  using Side = std::map<std::uint64_t, RestingQueue>;

  void arrive(size_t order, const FillBookView& book);
  void leave(size_t order, std::uint64_t time, FillEvent event);
  // Fills `order`, `ahead` shares behind, by up to `shares`; true when it
  // has none left.
  bool fill(size_t order, FillEvent event, std::uint64_t shares, std::uint64_t time,
            std::uint64_t price, std::uint64_t ahead);
  // Fills the order at `place` of `queue` as fill() does, and removes it
  // once it has none left.
  void fillResting(RestingQueue& queue, size_t order, RestingQueue::Handle place, FillEvent event,
                   std::uint64_t shares, std::uint64_t time, std::uint64_t price);
  // Fills every order of `side` at prices from `from` up to, not at, `to`.
  void fillRange(Side& side, Side::iterator from, Side::iterator to, FillEvent event,
                 std::uint64_t shares, std::uint64_t time);
  // Drops the price `at` once no order rests there, and the places of
  // orders that left once they outnumber those resting; returns the price
  // after it.
  Side::iterator tidy(Side& side, Side::iterator at);

  FillLedger& mLedger;
  std::vector<size_t> mArrivals;
  size_t mNextArrival = 0;
  // (cancel time, order) of the orders that arrived with one.
  std::priority_queue<std::pair<std::uint64_t, size_t>,
                      std::vector<std::pair<std::uint64_t, size_t>>, std::greater<>>
      mCancels;
  Side mBuys;
  Side mSells;
  long mNextSequence = 0;
  // No arrival or cancel comes before this time (one may come later: a
  // cancel of an order that filled is dropped when it comes due).
  std::uint64_t mDue = 0;
  std::vector<Talvoro::Exchange::DepthLevel> mLevels;  // kept for its storage
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_STOCK_FILLS_H_
