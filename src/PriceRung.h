#ifndef LIMITBOOK_PRICE_RUNG_H_
#define LIMITBOOK_PRICE_RUNG_H_

// One price level of a book: its orders in arrival order, and their volume.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Order.h"
#include "Slab.h"

namespace Talvoro::Exchange {

// An order resting in a book: a record of the book's order pool, linked
// into the queue of its price level, whose price is its own. An order that
// rests alone at its price needs no level: `level` then says so and its
// side (kAloneBid, kAloneAsk), and the link fields hold its price.
struct QueuedOrder {
  static constexpr std::uint32_t kAloneBid = 0xFFFFFFFE;  // never a level's handle
  static constexpr std::uint32_t kAloneAsk = 0xFFFFFFFD;

  // A record for an order alone at `price`.
  static QueuedOrder alone(bool bidSide, double price, long qty, int exchOrderId) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &price, sizeof bits);
    return QueuedOrder{qty, exchOrderId, bidSide ? kAloneBid : kAloneAsk,
                       static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
  }

  bool isAlone() const { return level == kAloneBid || level == kAloneAsk; }
  // REQUIRES: isAlone().
  double alonePrice() const {
    const std::uint64_t bits = std::uint64_t{next} << 32 | prev;
    double price = 0;
    std::memcpy(&price, &bits, sizeof price);
    return price;
  }

  long qty;
  int exchOrderId;
  std::uint32_t level;  // its level, in the book's level pool, or an alone marker
  std::uint32_t prev;   // the order queued before it, or kNone
  std::uint32_t next;   // the order queued after it, or kNone
};

// Where an order stands in the queue of its price level.
struct QueuePosition {
  size_t rank = 0;       // the orders ahead of it; 0 at the front
  long volumeAhead = 0;  // their summed quantity

  bool operator==(const QueuePosition& other) const {
    return rank == other.rank && volumeAhead == other.volumeAhead;
  }
};

// One price level of one side of a book: the orders resting at a single
// price, oldest first, as a list linked through the book's order pool. The
// level keeps both ends, so that a new order touches only the newest.
// The level owns the records of its queue: it takes each from the pool
// when the order arrives and gives it back when the order leaves.
//
// Adding and removing take constant time, wherever the order stands in the
// queue; the volume is kept as a running total, exact, and reported
// clamped to the range of long.
//
// A level is a plain record of the book's level pool; its orders are
// reached only through that pool, which every operation is given.
//
// Levels take 32 bytes, so that a chunk of the level pool fills its memory
// pages exactly.
class PriceRung {
 public:
  using OrderPool = Slab<QueuedOrder>;
  using Handle = OrderPool::Handle;
  static constexpr Handle kNone = OrderPool::kNone;

  // An empty level of one side at `price`.
  PriceRung(bool bidSide, double price) : mSignedPrice(bidSide ? price : -price) {}

  bool bidSide() const { return mSignedPrice > 0; }
  double getPrice() const { return bidSide() ? mSignedPrice : -mSignedPrice; }

  // Queues a new order behind every order already at this level, whose own
  // handle in the book's level pool is `self`; returns the order's handle.
  // REQUIRES: qty > 0.
  Handle addOrder(OrderPool& orders, std::uint32_t self, int exchOrderId, long qty);

  // Queues an order whose record already exists, as addOrder does.
  // REQUIRES: the record's qty > 0 and it is queued at no level.
  void append(OrderPool& orders, std::uint32_t self, Handle order);

  // Takes the order out and frees its record; the orders behind it keep
  // their order.
  // REQUIRES: `order` is queued at this level.
  void removeOrder(OrderPool& orders, Handle order);

  // Takes `qty` shares off a queued order, which keeps its place.
  // REQUIRES: `order` is queued at this level and 0 < qty < its quantity.
  void reduceOrder(OrderPool& orders, Handle order, long qty);

  // The summed quantity of the level's orders. A sum beyond the range of
  // long is reported as the largest long.
  long getVolume() const {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
    return static_cast<long>(mVolumeHigh != 0 || mVolumeLow > kMax ? kMax : mVolumeLow);
  }

  // True once the last order has left; the book then erases the level.
  bool empty() const { return mCount == 0; }

  // The number of orders queued here.
  size_t getOrderCount() const { return mCount; }

  // The oldest order's handle, or kNone; each record's `next` names the
  // one behind it.
  Handle oldest() const { return mHead; }
  // The newest order's handle, or kNone.
  Handle newest() const { return mTail; }

  // The queued orders, oldest first. Costs a pass over the queue.
  std::vector<Order> getOrders(const OrderPool& orders) const;

  // Where a queued order stands: the orders ahead of it and their shares
  // (a sum beyond the range of long reported as the largest long). Costs
  // time for the orders ahead of it.
  // REQUIRES: `order` is queued at this level.
  QueuePosition getPosition(const OrderPool& orders, Handle order) const;

  // Checks that the queue's links are sound, that every order names this
  // level (`self`) and has a positive quantity, and that the count and
  // volume match the queue; throws std::logic_error naming the first
  // broken invariant. Costs a pass over the queue: for tests and fuzzing.
  void verify(const OrderPool& orders, std::uint32_t self) const;

 private:
  // Prices are positive, so the sign carries the side.
  double mSignedPrice;
  // The exact volume: each quantity is below 2^63 and a level holds fewer
  // than 2^32 orders, so the high word stays below 2^31.
  std::uint64_t mVolumeLow = 0;
  Handle mHead = kNone;  // the oldest order
  Handle mTail = kNone;  // the newest order
  std::uint32_t mCount = 0;
  std::uint32_t mVolumeHigh = 0;
};

// Picks a queued order by exchange order id.
class FindOrder {
 public:
  using argument_type = QueuedOrder;
  using result_type = bool;

  explicit FindOrder(int id) : mId(id) {}

  result_type operator()(const argument_type& obj) const { return obj.exchOrderId == mId; }

 private:
  int mId;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_PRICE_RUNG_H_
