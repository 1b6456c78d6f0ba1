/*
 * Threads a level's queue through pool records by handle, and updates its count and two-word
 * volume with every change, so neither needs a walk to be read. New orders go in at the tail,
 * while position and listing queries walk from the head. The verification pass rebuilds the totals
 * from the links and compares them with the running ones.
 */
#include "PriceRung.h"

#include <limits>
#include <stdexcept>

namespace Talvoro::Exchange {

PriceRung::Handle PriceRung::addOrder(OrderPool& orders, std::uint32_t self, int exchOrderId,
                                      long qty) {
  // Allocating comes first: if the pool throws, the level is still untouched.
  const Handle order = orders.allocate(QueuedOrder{qty, exchOrderId, self, kNone, kNone});
  append(orders, self, order);
  return order;
}

void PriceRung::append(OrderPool& orders, std::uint32_t self, Handle order) {
  // Both link fields are overwritten, so a record that rested alone loses the price bits it kept
  // there.
  QueuedOrder& record = orders[order];
  record.level = self;
  record.next = kNone;
  record.prev = mTail;
  if (mTail == kNone) {
    mHead = order;
  } else {
    orders[mTail].next = order;
  }
  mTail = order;
  ++mCount;
  const auto amount = static_cast<std::uint64_t>(record.qty);
  mVolumeLow += amount;
  // Unsigned addition wraps, so a sum below its addend means a carry: low 2^64 - 1 plus 5 gives 4,
  // and 4 < 5.
  mVolumeHigh += mVolumeLow < amount ? 1 : 0;
}

void PriceRung::removeOrder(OrderPool& orders, Handle order) {
  // This refers into the pool, so its fields are read before the record is freed. Removing the
  // sole order sets both ends to kNone.
  const QueuedOrder& gone = orders[order];
  (gone.prev == kNone ? mHead : orders[gone.prev].next) = gone.next;
  (gone.next == kNone ? mTail : orders[gone.next].prev) = gone.prev;
  --mCount;
  const auto amount = static_cast<std::uint64_t>(gone.qty);
  mVolumeHigh -= mVolumeLow < amount ? 1 : 0;
  mVolumeLow -= amount;
  orders.free(order);
}

void PriceRung::reduceOrder(OrderPool& orders, Handle order, long qty) {
  orders[order].qty -= qty;
  const auto amount = static_cast<std::uint64_t>(qty);
  // The borrow is tested before the subtraction changes the low word.
  mVolumeHigh -= mVolumeLow < amount ? 1 : 0;
  mVolumeLow -= amount;
}

// cppcheck-suppress passedByValue ; a Handle is a 32-bit index
QueuePosition PriceRung::getPosition(const OrderPool& orders, Handle order) const {
  constexpr long kMax = std::numeric_limits<long>::max();
  QueuePosition position;
  for (Handle ahead = mHead; ahead != order; ahead = orders[ahead].next) {
    const long qty = orders[ahead].qty;
    // Comparing against the room left avoids signed overflow; once clamped, the sum stays at kMax.
    position.volumeAhead = qty > kMax - position.volumeAhead ? kMax : position.volumeAhead + qty;
    ++position.rank;
  }
  return position;
}

std::vector<Order> PriceRung::getOrders(const OrderPool& orders) const {
  std::vector<Order> queued;
  queued.reserve(mCount);
  for (Handle order = mHead; order != kNone; order = orders[order].next) {
    queued.emplace_back(orders[order].exchOrderId, getPrice(), orders[order].qty);
  }
  return queued;
}

void PriceRung::verify(const OrderPool& orders, std::uint32_t self) const {
  const auto fail = [](const char* what) { throw std::logic_error(what); };
  std::uint64_t count = 0;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  Handle previous = kNone;
  for (Handle order = mHead; order != kNone; order = orders[order].next) {
    const QueuedOrder& queued = orders[order];
    if ((order != mHead && queued.prev != previous) || queued.level != self || queued.qty <= 0) {
      fail("level queue entry does not match its level");
    }
    // Also ends the walk if the links form a cycle.
    if (++count > mCount) {
      fail("level queue longer than its count");
    }
    const auto amount = static_cast<std::uint64_t>(queued.qty);
    low += amount;
    high += low < amount ? 1 : 0;
    previous = order;
  }
  if ((mHead != kNone && orders[mHead].prev != kNone) || mTail != previous || count != mCount ||
      low != mVolumeLow || high != mVolumeHigh) {
    fail("level count or volume out of step with its queue");
  }
}

}  // namespace Talvoro::Exchange
