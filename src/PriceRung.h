#ifndef LIMITBOOK_PRICE_RUNG_H_
#define LIMITBOOK_PRICE_RUNG_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Order.h"

namespace Talvoro::Exchange {

// One price level of one side of a book: the orders resting at a single
// price, oldest first. The level owns its order records; its price is the
// key under which its ladder files it.
//
// Adding and removing take constant amortized time when orders arrive in
// ascending id order, as the exchange hands ids out, and logarithmic time
// for a removal in the middle of the queue; the volume is kept as a
// running total.
//
// A level is created empty inside its ladder and is never copied.
class PriceRung {
 public:
  // An entry of the queue: the exchange order id and the record it owns.
  using QueueEntry = std::pair<int, Order>;

  PriceRung() = default;
  PriceRung(const PriceRung&) = delete;
  PriceRung& operator=(const PriceRung&) = delete;
  PriceRung(PriceRung&&) = default;
  PriceRung& operator=(PriceRung&&) = default;

  // Queues a new order behind every order already at this level.
  // REQUIRES: qty > 0 and no order of this level carries `exchOrderId`.
  void addOrder(int exchOrderId, double price, long qty);

  // Takes the order out; the orders behind it keep their order.
  // Throws "order not found" (a const char*), changing nothing, when no
  // order of this level carries `exchOrderId`.
  void removeOrder(int exchOrderId);

  // The summed quantity of the level's orders. A sum beyond the range of
  // long is reported as the largest long.
  long getVolume() const;

  // True once the last order has left; the book then erases the level.
  bool empty() const { return mLive == 0; }

  // The number of orders queued here.
  size_t getOrderCount() const { return mLive; }

  // The exchange order ids of the queued orders, oldest first.
  std::vector<int> getOrderIds() const;

  // Checks the level's internal invariants and that every order carries
  // `price`; throws std::logic_error naming the first one broken. Costs a
  // pass over the queue: for tests and fuzzing.
  void verify(double price) const;

 private:
  // Entries oldest first. A removed order leaves a gap, an entry whose
  // record has quantity 0, until the gaps outnumber the orders and the
  // queue is compacted; gaps keep the record's id so that the ids stay
  // sorted for the search.
  using OrderQueue = std::vector<QueueEntry>;

  // The exact sum of the queued quantities. Each is below 2^63 and a level
  // holds fewer than 2^32 orders, so two 64-bit words cannot overflow.
  class Volume {
   public:
    void add(long qty);
    void subtract(long qty);
    long clamped() const;

   private:
    std::uint64_t mLow = 0;
    std::uint64_t mHigh = 0;
  };

  static bool isGap(const QueueEntry& entry) { return entry.second.getQty() == 0; }

  // The position of the live entry of `exchOrderId`, or mOrders.end().
  OrderQueue::iterator locate(int exchOrderId);
  void dropLeadingGaps();

  // Kept for the record layout only; the ladder's key is the level's price.
  [[maybe_unused]] double mPrice = 0.0;
  OrderQueue mOrders;
  size_t mHead = 0;  // every entry before it is a gap
  size_t mLive = 0;  // entries that are not gaps
  // True while ids were queued in ascending order, which lets a removal
  // binary-search the queue instead of scanning it.
  bool mIdsAscending = true;
  Volume mVolume;
};

// Picks a queue entry by exchange order id.
class FindOrder {
 public:
  using argument_type = PriceRung::QueueEntry;
  using result_type = bool;

  explicit FindOrder(int id) : mId(id) {}

  result_type operator()(const argument_type& obj) const { return obj.first == mId; }

 private:
  int mId;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_PRICE_RUNG_H_
