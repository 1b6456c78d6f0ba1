#include "OrderBook.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace Talvoro::Exchange {
namespace {

// What the feed reports of a top: a change of either shows.
bool topMoved(const DepthLevel& before, const DepthLevel& after) {
  return before.price != after.price || before.volume != after.volume;
}

}  // namespace

OrderBook::OrderBook(std::string stockCode) : mStockCode(std::move(stockCode)) {}

// The pools free their records wholesale; levels and orders are plain.
OrderBook::~OrderBook() = default;

template <typename Ladder>
DepthLevel OrderBook::topOf(const Ladder& ladder) const {
  if (ladder.empty()) {
    return DepthLevel{};
  }
  const PriceRung& level = mLevels[ladder.begin()->second];
  return DepthLevel{ladder.begin()->first, level.getVolume(), level.getOrderCount()};
}

template <typename Ladder>
bool OrderBook::addTo(Ladder& ladder, bool bidSide, double price, long qty, int exchOrderId,
                      PriceRung::Handle& order) {
  const DepthLevel before = topOf(ladder);
  // Orders arrive mostly at or near the top: a new best needs no descent.
  auto entry = ladder.begin();
  bool added = false;
  if (entry == ladder.end() || ladder.key_comp()(price, entry->first)) {
    entry = ladder.emplace_hint(entry, price, LevelPool::kNone);
    added = true;
  } else if (entry->first != price) {
    std::tie(entry, added) = ladder.try_emplace(price, LevelPool::kNone);
  }
  if (added) {
    try {
      entry->second = mLevels.allocate(PriceRung(bidSide, price));
    } catch (...) {
      ladder.erase(entry);
      throw;
    }
  }
  const LevelHandle level = entry->second;
  try {
    order = mLevels[level].addOrder(mOrders, level, exchOrderId, qty);
  } catch (...) {
    if (added) {
      mLevels.free(level);
      ladder.erase(price);
    }
    throw;
  }
  return topMoved(before, topOf(ladder));
}

template <typename Ladder>
bool OrderBook::removeFrom(Ladder& ladder, LevelHandle level, PriceRung::Handle order) {
  const DepthLevel before = topOf(ladder);
  PriceRung& rung = mLevels[level];
  rung.removeOrder(mOrders, order);
  // Erase on the last order, not on a zero volume: the volume is clamped,
  // so only emptiness says that no order rests here any more.
  if (rung.empty()) {
    if (ladder.begin()->second == level) {
      ladder.erase(ladder.begin());
    } else {
      ladder.erase(rung.getPrice());
    }
    mLevels.free(level);
  }
  return topMoved(before, topOf(ladder));
}

bool OrderBook::addOrder(bool bidSide, double price, long qty, int /*clientOrderId*/,
                         int exchOrderId) {
  PriceRung::Handle order = PriceRung::kNone;
  const bool topUpdated = bidSide ? addTo(mBidQueue, true, price, qty, exchOrderId, order)
                                  : addTo(mAskQueue, false, price, qty, exchOrderId, order);
  try {
    mExchOrderIdToSidePrice.set(exchOrderId, order);
  } catch (...) {
    // Out of memory: the order leaves again, so the book stays whole.
    const LevelHandle level = mOrders[order].level;
    bidSide ? removeFrom(mBidQueue, level, order) : removeFrom(mAskQueue, level, order);
    throw;
  }
  return topUpdated;
}

bool OrderBook::removeOrder(int exchOrderId) {
  const PriceRung::Handle* where = mExchOrderIdToSidePrice.find(exchOrderId);
  if (where == nullptr) {
    throw "order not found";
  }
  const PriceRung::Handle order = *where;
  const LevelHandle level = mOrders[order].level;
  const bool topUpdated = mLevels[level].bidSide() ? removeFrom(mBidQueue, level, order)
                                                   : removeFrom(mAskQueue, level, order);
  mExchOrderIdToSidePrice.erase(exchOrderId);
  return topUpdated;
}

template <typename Ladder>
std::vector<DepthLevel> OrderBook::depthOf(const Ladder& ladder, size_t maxLevels) const {
  std::vector<DepthLevel> levels;
  levels.reserve(std::min(maxLevels, ladder.size()));
  for (auto entry = ladder.begin(); entry != ladder.end() && levels.size() < maxLevels; ++entry) {
    const PriceRung& level = mLevels[entry->second];
    levels.push_back({entry->first, level.getVolume(), level.getOrderCount()});
  }
  return levels;
}

std::vector<DepthLevel> OrderBook::getDepth(bool bidSide, size_t maxLevels) const {
  return bidSide ? depthOf(mBidQueue, maxLevels) : depthOf(mAskQueue, maxLevels);
}

std::vector<Order> OrderBook::getOrdersAt(bool bidSide, double price) const {
  const auto find = [this, price](const auto& ladder) {
    const auto entry = ladder.find(price);
    return entry == ladder.end() ? std::vector<Order>() : mLevels[entry->second].getOrders(mOrders);
  };
  return bidSide ? find(mBidQueue) : find(mAskQueue);
}

template <typename Ladder>
size_t OrderBook::verifyLadder(const Ladder& ladder, bool bidSide) const {
  size_t orders = 0;
  for (const auto& [price, handle] : ladder) {
    const PriceRung& level = mLevels[handle];
    if (level.empty()) {
      throw std::logic_error("empty level in a ladder");
    }
    if (level.bidSide() != bidSide || level.getPrice() != price) {
      throw std::logic_error("level filed under another side or price");
    }
    level.verify(mOrders, handle);
    for (const Order& order : level.getOrders(mOrders)) {
      const PriceRung::Handle* where = mExchOrderIdToSidePrice.find(order.getId());
      if (where == nullptr || mOrders[*where].level != handle ||
          mOrders[*where].exchOrderId != order.getId()) {
        throw std::logic_error("resting order not indexed to its record");
      }
      ++orders;
    }
  }
  return orders;
}

void OrderBook::verify() const {
  const size_t orders = verifyLadder(mBidQueue, true) + verifyLadder(mAskQueue, false);
  // Each order was found under its own index entry, so equal counts mean
  // no entry is left over and no order is held twice.
  if (orders != mExchOrderIdToSidePrice.size() || orders != mOrders.size()) {
    throw std::logic_error("book index, pool and ladders disagree on the orders");
  }
  if (mBidQueue.size() + mAskQueue.size() != mLevels.size()) {
    throw std::logic_error("level pool holds levels no ladder files");
  }
}

double OrderBook::getTopBidPrice() const { return topOf(mBidQueue).price; }
long OrderBook::getTopBidVolume() const { return topOf(mBidQueue).volume; }
double OrderBook::getTopAskPrice() const { return topOf(mAskQueue).price; }
long OrderBook::getTopAskVolume() const { return topOf(mAskQueue).volume; }

}  // namespace Talvoro::Exchange
