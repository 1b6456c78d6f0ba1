#include "PriceRung.h"

#include <limits>
#include <stdexcept>

namespace Talvoro::Exchange {

PriceRung::Handle PriceRung::addOrder(OrderPool& orders, std::uint32_t self, int exchOrderId,
                                      long qty) {
  const Handle order = orders.allocate(QueuedOrder{qty, exchOrderId, self, mTail, kNone});
  if (mTail == kNone) {
    mHead = order;
  } else {
    orders[mTail].next = order;
  }
  mTail = order;
  ++mCount;
  const auto amount = static_cast<std::uint64_t>(qty);
  mVolumeLow += amount;
  mVolumeHigh += mVolumeLow < amount ? 1 : 0;
  return order;
}

void PriceRung::removeOrder(OrderPool& orders, Handle order) {
  const QueuedOrder& gone = orders[order];
  (gone.prev == kNone ? mHead : orders[gone.prev].next) = gone.next;
  (gone.next == kNone ? mTail : orders[gone.next].prev) = gone.prev;
  --mCount;
  const auto amount = static_cast<std::uint64_t>(gone.qty);
  mVolumeHigh -= mVolumeLow < amount ? 1 : 0;
  mVolumeLow -= amount;
  orders.free(order);
}

long PriceRung::getVolume() const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
  return static_cast<long>(mVolumeHigh != 0 || mVolumeLow > kMax ? kMax : mVolumeLow);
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
    if (queued.prev != previous || queued.level != self || queued.qty <= 0) {
      fail("level queue entry does not match its level");
    }
    if (++count > mCount) {
      fail("level queue longer than its count");
    }
    const auto amount = static_cast<std::uint64_t>(queued.qty);
    low += amount;
    high += low < amount ? 1 : 0;
    previous = order;
  }
  if (previous != mTail || count != mCount || low != mVolumeLow || high != mVolumeHigh) {
    fail("level count or volume out of step with its queue");
  }
}

}  // namespace Talvoro::Exchange
