#include "PriceRung.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Talvoro::Exchange {
namespace {

// Queues shorter than this are never compacted; their gaps cost little.
constexpr size_t kMinCompactSize = 32;

}  // namespace

void PriceRung::Volume::add(long qty) {
  const auto amount = static_cast<std::uint64_t>(qty);
  mLow += amount;
  if (mLow < amount) {
    ++mHigh;
  }
}

void PriceRung::Volume::subtract(long qty) {
  const auto amount = static_cast<std::uint64_t>(qty);
  if (mLow < amount) {
    --mHigh;
  }
  mLow -= amount;
}

long PriceRung::Volume::clamped() const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
  return static_cast<long>(mHigh != 0 || mLow > kMax ? kMax : mLow);
}

void PriceRung::addOrder(int exchOrderId, double price, long qty) {
  if (mLive != 0 && exchOrderId <= mOrders.back().second.getId()) {
    mIdsAscending = false;
  }
  mOrders.emplace_back(exchOrderId, Order(exchOrderId, price, qty));
  ++mLive;
  mVolume.add(qty);
}

void PriceRung::removeOrder(int exchOrderId) {
  const auto entry = locate(exchOrderId);
  if (entry == mOrders.end()) {
    throw "order not found";
  }
  const Order& order = entry->second;
  mVolume.subtract(order.getQty());
  entry->second = Order(order.getId(), order.getPrice(), 0);
  --mLive;

  if (mLive == 0) {
    mOrders.clear();
    mHead = 0;
    mIdsAscending = true;
    return;
  }
  dropLeadingGaps();
  // Compacting once the gaps outnumber the orders keeps memory within
  // twice the live entries, at constant amortized cost per removal.
  if (mOrders.size() >= kMinCompactSize && mOrders.size() > 2 * mLive) {
    mOrders.erase(std::remove_if(mOrders.begin(), mOrders.end(), isGap), mOrders.end());
    mHead = 0;
  }
}

long PriceRung::getVolume() const { return mVolume.clamped(); }

std::vector<int> PriceRung::getOrderIds() const {
  std::vector<int> ids;
  ids.reserve(mLive);
  for (size_t i = mHead; i < mOrders.size(); ++i) {
    if (!isGap(mOrders[i])) {
      ids.push_back(mOrders[i].first);
    }
  }
  return ids;
}

void PriceRung::verify(double price) const {
  const auto fail = [](const char* what) { throw std::logic_error(what); };
  if (mHead > mOrders.size()) {
    fail("level head beyond its queue");
  }
  for (size_t i = 0; i < mHead; ++i) {
    if (!isGap(mOrders[i])) {
      fail("live order before the level head");
    }
  }
  size_t live = 0;
  Volume volume;
  for (size_t i = mHead; i < mOrders.size(); ++i) {
    const QueueEntry& entry = mOrders[i];
    if (mIdsAscending && i > mHead && entry.second.getId() <= mOrders[i - 1].second.getId()) {
      fail("level ids out of order");
    }
    if (isGap(entry)) {
      continue;
    }
    if (entry.first != entry.second.getId() || entry.second.getPrice() != price ||
        entry.second.getQty() <= 0) {
      fail("level entry does not match its record");
    }
    ++live;
    volume.add(entry.second.getQty());
  }
  if (live != mLive || volume.clamped() != getVolume()) {
    fail("level count or volume out of step with its queue");
  }
}

PriceRung::OrderQueue::iterator PriceRung::locate(int exchOrderId) {
  const auto first = mOrders.begin() + static_cast<std::ptrdiff_t>(mHead);
  const auto live = [exchOrderId](const QueueEntry& entry) {
    return FindOrder(exchOrderId)(entry) && !isGap(entry);
  };
  if (!mIdsAscending) {
    return std::find_if(first, mOrders.end(), live);
  }
  const auto found =
      std::lower_bound(first, mOrders.end(), exchOrderId,
                       [](const QueueEntry& entry, int id) { return entry.second.getId() < id; });
  return found != mOrders.end() && live(*found) ? found : mOrders.end();
}

void PriceRung::dropLeadingGaps() {
  while (mHead < mOrders.size() && isGap(mOrders[mHead])) {
    ++mHead;
  }
}

}  // namespace Talvoro::Exchange
