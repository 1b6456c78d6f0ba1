/*
 * Feeds orders to an in-process exchange for one stock and reads its depth back, turning ticks
 * into dollar prices on the way in and into ticks again on the way out.
 */
#include "ReplayedBook.h"

#include <utility>

namespace limitbook_tools {

ReplayedBook::ReplayedBook(std::string stock)
    : mStock(std::move(stock)),
      mExchange({mStock}, Talvoro::Exchange::Tradehall::IdCounter::kOwn) {}

void ReplayedBook::add(bool bid, long price, long size, int clientOrderId) {
  mExchange.AddOrder(mStock, bid, priceOfTicks(price), size, clientOrderId);
}

void ReplayedBook::remove(int exchOrderId) { mExchange.RemoveOrder(exchOrderId); }

std::vector<BookLevel> ReplayedBook::side(bool bid, size_t levels) const {
  std::vector<BookLevel> shown;
  side(bid, levels, shown);
  return shown;
}

void ReplayedBook::side(bool bid, size_t levels, std::vector<BookLevel>& shown) const {
  shown.clear();
  for (const Talvoro::Exchange::DepthLevel& level : mExchange.getDepth(mStock, bid, levels)) {
    shown.push_back(BookLevel{ticksOfPrice(level.price), level.volume});
  }
}

}  // namespace limitbook_tools
