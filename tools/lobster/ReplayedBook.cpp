/*
 * Feeds a replay's commands to an in-process exchange and reads its book back to compare it with
 * rows or write it out as cells. Prices turn from ticks to doubles on the way in, and back to
 * ticks for rows and cells. side(), matches() and writeRow() refill two mutable buffers, so those
 * const calls must not overlap on one object.
 */
#include "lobster/ReplayedBook.h"

#include <algorithm>
#include <utility>

namespace limitbook_tools {

ReplayedBook::ReplayedBook(std::string stock)
    : mStock(std::move(stock)),
      mExchange({mStock}, Talvoro::Exchange::Tradehall::IdCounter::kOwn) {}

// Uses priceOfTicks() as volumeAt() does, so that an order and a later look at its level agree on
// the exact double.
void ReplayedBook::add(bool bid, long price, long size, int clientOrderId) {
  mExchange.AddOrder(mStock, bid, priceOfTicks(price), size, clientOrderId);
}

void ReplayedBook::remove(int exchOrderId) { mExchange.RemoveOrder(exchOrderId); }

bool ReplayedBook::reduce(int exchOrderId, long shares) {
  return mExchange.reduceOrder(exchOrderId, shares) == Talvoro::Exchange::IExchange::eNO_ERROR;
}

namespace {

using Talvoro::Exchange::DepthLevel;

bool same(const std::vector<DepthLevel>& depth, const std::vector<BookLevel>& shown) {
  if (depth.size() != shown.size()) {
    return false;
  }
  // Prices are compared in ticks, since the exchange gives doubles and the row whole ticks.
  for (size_t level = 0; level < depth.size(); ++level) {
    if (depth[level].volume != shown[level].size ||
        ticksOfPrice(depth[level].price) != shown[level].price) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<BookLevel> ReplayedBook::side(bool bid, size_t levels) const {
  std::vector<DepthLevel>& read = bid ? mBids : mAsks;
  mExchange.getDepth(mStock, bid, levels, read);
  std::vector<BookLevel> shown(read.size());
  std::transform(read.begin(), read.end(), shown.begin(), [](const DepthLevel& level) {
    return BookLevel{ticksOfPrice(level.price), level.volume};
  });
  return shown;
}

long ReplayedBook::volumeAt(bool bid, long price) const {
  return mExchange.getLevel(mStock, bid, priceOfTicks(price)).volume;
}

bool ReplayedBook::matches(const BookRow& row) const {
  // Past a side's last shown level, one more tells whether the book has
  // levels the row does not.
  mExchange.getDepth(mStock, false, std::min(row.levels, row.asks.size() + 1), mAsks);
  // A row of 10 levels showing 3 bids reads up to 4, and a fourth fails the size check in same().
  // A row showing all 10 reads 10, so deeper levels do not count.
  mExchange.getDepth(mStock, true, std::min(row.levels, row.bids.size() + 1), mBids);
  return same(mAsks, row.asks) && same(mBids, row.bids);
}

void ReplayedBook::writeRow(size_t levels, std::int64_t* cells) const {
  mExchange.getDepth(mStock, false, levels, mAsks);
  mExchange.getDepth(mStock, true, levels, mBids);
  writeLevels(mAsks, mBids, levels, cells);
}

void writeLevels(const std::vector<DepthLevel>& asks, const std::vector<DepthLevel>& bids,
                 size_t levels, std::int64_t* cells) {
  for (size_t level = 0; level < levels; ++level, cells += kColumnsPerLevel) {
    // One side may run out before the other, so each is tested alone.
    const bool ask = level < asks.size();
    const bool bid = level < bids.size();
    cells[0] = ask ? ticksOfPrice(asks[level].price) : kNoAskPrice;
    cells[1] = ask ? asks[level].volume : 0;
    cells[2] = bid ? ticksOfPrice(bids[level].price) : kNoBidPrice;
    cells[3] = bid ? bids[level].volume : 0;
  }
}

}  // namespace limitbook_tools
