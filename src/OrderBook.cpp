#include "OrderBook.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Talvoro::Exchange {
namespace {

// The best price of one side and the volume resting there.
struct Top {
  double price = 0.0;
  long volume = 0;

  bool operator!=(const Top& other) const { return price != other.price || volume != other.volume; }
};

template <typename Ladder>
Top topOf(const Ladder& ladder) {
  if (ladder.empty()) {
    return Top{};
  }
  const auto& first = *ladder.begin();
  return Top{first.first, first.second.getVolume()};
}

template <typename Ladder>
bool addTo(Ladder& ladder, double price, long qty, int exchOrderId) {
  const Top before = topOf(ladder);
  ladder[price].addOrder(exchOrderId, price, qty);
  return topOf(ladder) != before;
}

template <typename Ladder>
bool removeFrom(Ladder& ladder, double price, int exchOrderId) {
  const auto level = ladder.find(price);
  if (level == ladder.end()) {
    return false;
  }
  const Top before = topOf(ladder);
  level->second.removeOrder(exchOrderId);
  // Erase on the last order, not on a zero volume: the volume is clamped,
  // so only emptiness says that no order rests here any more.
  if (level->second.empty()) {
    ladder.erase(level);
  }
  return topOf(ladder) != before;
}

template <typename Ladder>
std::vector<DepthLevel> depthOf(const Ladder& ladder, size_t maxLevels) {
  std::vector<DepthLevel> levels;
  levels.reserve(std::min(maxLevels, ladder.size()));
  for (auto level = ladder.begin(); level != ladder.end() && levels.size() < maxLevels; ++level) {
    levels.push_back({level->first, level->second.getVolume(), level->second.getOrderCount()});
  }
  return levels;
}

// Verifies the levels of one ladder against the book's index; returns the
// number of orders they hold.
template <typename Ladder, typename Index>
size_t verifyLadder(const Ladder& ladder, bool bidSide, const Index& index) {
  size_t orders = 0;
  for (const auto& [price, level] : ladder) {
    if (level.empty()) {
      throw std::logic_error("empty level in a ladder");
    }
    level.verify(price);
    for (const int id : level.getOrderIds()) {
      const auto* where = index.find(id);
      if (where == nullptr || where->bidSide() != bidSide || where->price() != price) {
        throw std::logic_error("resting order not indexed under its side and price");
      }
      ++orders;
    }
  }
  return orders;
}

}  // namespace

OrderBook::OrderBook(std::string stockCode) : mStockCode(std::move(stockCode)) {}

bool OrderBook::addOrder(bool bidSide, double price, long qty, int /*clientOrderId*/,
                         int exchOrderId) {
  const bool topUpdated = bidSide ? addTo(mBidQueue, price, qty, exchOrderId)
                                  : addTo(mAskQueue, price, qty, exchOrderId);
  mExchOrderIdToSidePrice.set(exchOrderId, Placement(bidSide, price));
  return topUpdated;
}

bool OrderBook::removeOrder(int exchOrderId) {
  const Placement* where = mExchOrderIdToSidePrice.find(exchOrderId);
  if (where == nullptr) {
    throw "order not found";
  }
  const bool topUpdated = where->bidSide() ? removeFrom(mBidQueue, where->price(), exchOrderId)
                                           : removeFrom(mAskQueue, where->price(), exchOrderId);
  mExchOrderIdToSidePrice.erase(exchOrderId);
  return topUpdated;
}

void OrderBook::verify() const {
  const size_t orders = verifyLadder(mBidQueue, true, mExchOrderIdToSidePrice) +
                        verifyLadder(mAskQueue, false, mExchOrderIdToSidePrice);
  // Each order was found under its own index entry, so equal counts mean
  // no entry is left over and no order is held twice.
  if (orders != mExchOrderIdToSidePrice.size()) {
    throw std::logic_error("book index and ladders disagree on the orders");
  }
}

std::vector<DepthLevel> OrderBook::getDepth(bool bidSide, size_t maxLevels) const {
  return bidSide ? depthOf(mBidQueue, maxLevels) : depthOf(mAskQueue, maxLevels);
}

double OrderBook::getTopBidPrice() const { return topOf(mBidQueue).price; }
long OrderBook::getTopBidVolume() const { return topOf(mBidQueue).volume; }
double OrderBook::getTopAskPrice() const { return topOf(mAskQueue).price; }
long OrderBook::getTopAskVolume() const { return topOf(mAskQueue).volume; }

}  // namespace Talvoro::Exchange
