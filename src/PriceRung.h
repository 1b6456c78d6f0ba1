#ifndef LIMITBOOK_PRICE_RUNG_H_
#define LIMITBOOK_PRICE_RUNG_H_

#include <utility>
#include <vector>

#include "Order.h"

namespace Talvoro::Exchange {

// One price level of one side of a book: the orders resting at a single
// price, oldest first. The level owns its order records; its price is the
// key under which its ladder files it.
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
  void addOrder(int exchOrderId, double price, long qty);

  // Takes the order out; the orders behind it keep their order.
  // Throws "order not found" (a const char*), changing nothing, when no
  // entry of this level carries `exchOrderId`.
  void removeOrder(int exchOrderId);

  // The summed quantity of the level's orders. A sum beyond the range of
  // long is reported as the largest long.
  long getVolume() const;

  // True once the last order has left; the book then erases the level.
  bool empty() const { return mOrders.empty(); }

  // The exchange order ids of the queued orders, oldest first.
  std::vector<int> getOrderIds() const;

 private:
  using OrderQueue = std::vector<QueueEntry>;

  // Kept for the record layout only; the ladder's key is the level's price.
  [[maybe_unused]] double mPrice = 0.0;
  OrderQueue mOrders;
};

// Picks a queue entry by exchange order id.
class FindOrder {
 public:
  using argument_type = PriceRung::QueueEntry;
  using result_type = bool;

  explicit FindOrder(int id) : mId(id) {}

  result_type operator()(argument_type obj) const { return obj.first == mId; }

 private:
  int mId;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_PRICE_RUNG_H_
