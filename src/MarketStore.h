#ifndef LIMITBOOK_MARKET_STORE_H_
#define LIMITBOOK_MARKET_STORE_H_

// The memory that every book of a market shares: one pool of order records,
// one of price levels, and the ladders' nodes.

#include <cstddef>

#include "NodePool.h"
#include "Prefetch.h"
#include "PriceRung.h"
#include "Slab.h"

namespace Talvoro::Exchange {

// The records of every book of a market, in pools shared by all of them:
// a market of thousands of books keeps its orders packed in one pool rather
// than in thousands of nearly empty ones, and an order is reached by its
// handle alone, whatever book it rests in. A book only ever touches the
// records it filed.
//
// A store is never copied, and outlives every book that uses it.
class MarketStore {
 public:
  using OrderPool = PriceRung::OrderPool;
  using LevelPool = Slab<PriceRung>;

  MarketStore() = default;
  MarketStore(const MarketStore&) = delete;
  MarketStore& operator=(const MarketStore&) = delete;

  OrderPool& orders() { return mOrders; }
  const OrderPool& orders() const { return mOrders; }
  LevelPool& levels() { return mLevels; }
  const LevelPool& levels() const { return mLevels; }
  NodePool& nodes() { return mNodes; }

  // Start fetching an order's record; then, reading the record, its level
  // and its neighbours in their queue, which taking it out relinks: hints
  // for a caller that will need them soon.
  // REQUIRES: `order` is live.
  void prefetchOrder(PriceRung::Handle order) const { prefetch(&mOrders[order]); }
  void prefetchLevelOf(PriceRung::Handle order) const {
    const QueuedOrder& record = mOrders[order];
    if (record.isAlone()) {
      return;
    }
    prefetch(&mLevels[record.level]);
    if (record.prev != PriceRung::kNone) {
      prefetch(&mOrders[record.prev]);
    }
    if (record.next != PriceRung::kNone) {
      prefetch(&mOrders[record.next]);
    }
  }

  // Makes room for `orders` resting orders at `levels` price levels (the
  // ladders' nodes are the books' to reserve: OrderBook::reserveLadders).
  // Throws std::bad_alloc when the room cannot be made; what was made by
  // then is kept until trim().
  void reserve(size_t orders, size_t levels) {
    mOrders.reserve(orders);
    mLevels.reserve(levels);
  }
  // Says that the books sharing the store are about to go with it: they
  // then leave their records to go with the store, rather than give them
  // back one by one. Their owner calls it in its destructor.
  void close() { mClosing = true; }
  bool closing() const { return mClosing; }

  // Writes again the pages the next allocations touch first.
  void refresh() {
    mOrders.refresh();
    mLevels.refresh();
  }
  // Ends a reservation: memory above what the live records need goes back.
  void trim() {
    mOrders.trim();
    mLevels.trim();
    mNodes.trim();
  }

 private:
  OrderPool mOrders;
  LevelPool mLevels;
  NodePool mNodes;  // the ladders' B-tree nodes
  bool mClosing = false;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_MARKET_STORE_H_
