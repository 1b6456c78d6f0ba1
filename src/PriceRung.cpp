#include "PriceRung.h"

#include <algorithm>
#include <limits>

namespace Talvoro::Exchange {

void PriceRung::addOrder(int exchOrderId, double price, long qty) {
  mOrders.emplace_back(exchOrderId, Order(exchOrderId, price, qty));
}

void PriceRung::removeOrder(int exchOrderId) {
  const auto entry =
      std::find_if(mOrders.begin(), mOrders.end(), FindOrder(exchOrderId));
  if (entry == mOrders.end()) {
    throw "order not found";
  }
  mOrders.erase(entry);
}

long PriceRung::getVolume() const {
  // Each quantity is positive and at most the largest long, so the sum
  // saturates instead of overflowing.
  constexpr long kMax = std::numeric_limits<long>::max();
  long volume = 0;
  for (const QueueEntry& entry : mOrders) {
    const long qty = entry.second.getQty();
    volume = qty > kMax - volume ? kMax : volume + qty;
  }
  return volume;
}

std::vector<int> PriceRung::getOrderIds() const {
  std::vector<int> ids;
  ids.reserve(mOrders.size());
  for (const QueueEntry& entry : mOrders) {
    ids.push_back(entry.first);
  }
  return ids;
}

}  // namespace Talvoro::Exchange
