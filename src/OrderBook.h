#ifndef LIMITBOOK_ORDER_BOOK_H_
#define LIMITBOOK_ORDER_BOOK_H_

// One stock's book: the bid and ask ladders of price levels, the index of
// its orders, and whether a change moved the top of a side.

#include <absl/container/btree_map.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "IdIndex.h"
#include "MarketStore.h"
#include "NodePool.h"
#include "Order.h"
#include "Prefetch.h"
#include "PriceRung.h"
#include "Slab.h"

namespace Talvoro::Exchange {

// A map of prices to `Value` in a B-tree of 512-byte nodes: absl::btree_map
// is this same container with nodes of 256 bytes, which its name fixes.
// A node holds 31 prices, so most sides of a market's thousands of books
// (a few dozen prices each) are a single node: one node to search, where
// the smaller nodes need a root and two leaves, and about half the memory.
template <typename Value, typename Compare, typename Alloc>
using PriceTree = absl::container_internal::btree_map_container<
    absl::container_internal::btree<absl::container_internal::map_params<
        double, Value, Compare, Alloc, /*TargetNodeSize=*/512, /*IsMulti=*/false>>>;

// Orders the bid ladder so that the highest price comes first.
struct BidOrdering {
  // Asks the B-tree to search a node's 31 keys by halves: fewer steps than
  // scanning them in order.
  using absl_btree_prefer_linear_node_search = std::false_type;

  bool operator()(double lhs, double rhs) const { return lhs > rhs; }
};

// Orders the ask ladder so that the lowest price comes first. Not
// std::less<double>, which the B-tree would scan linearly.
struct AskOrdering {
  using absl_btree_prefer_linear_node_search = std::false_type;

  bool operator()(double lhs, double rhs) const { return lhs < rhs; }
};

// One price level of a side as the depth view shows it.
struct DepthLevel {
  double price = 0.0;
  long volume = 0;  // clamped to the largest long, as the feed shows it
  size_t orders = 0;

  bool operator==(const DepthLevel& other) const {
    return price == other.price && volume == other.volume && orders == other.orders;
  }
  bool operator!=(const DepthLevel& other) const { return !(*this == other); }
};

// The resting orders of one stock: a bid and an ask ladder of price levels.
// The book never matches orders, so it may stand crossed. After each change
// it tells the caller whether the top (best price or the volume resting
// there) of the touched side moved; the caller then reads the tops.
//
// The records of its orders and levels live in a MarketStore: the book's
// own, or one that every book of a market shares. Callers name orders in
// one of two ways, never both in one book: by exchange order id (addOrder,
// removeOrder, ...), through an index the book keeps; or by the handle
// fileOrder returns (removeFiled, ...), through an index of the caller's,
// which then costs the book no lookup at all: a handle names the order's
// record, and the record its level.
//
// REQUIRES of every caller: prices are numbers greater than zero,
// quantities are greater than zero, and an id given to addOrder does not
// already rest in the book. The exchange guarantees all three.
//
// A book is never copied.
class OrderBook {
 public:
  using OrderHandle = PriceRung::Handle;

  // A book with a store of its own.
  explicit OrderBook(std::string stockCode);
  // A book whose records live in `store`, which must outlive it.
  OrderBook(std::string stockCode, MarketStore& store);
  OrderBook(const OrderBook&) = delete;
  OrderBook& operator=(const OrderBook&) = delete;
  // Gives its records back to a shared store, unless it is closing.
  ~OrderBook();

  // Files the order at the back of its price level. Returns true when the
  // top price or the top volume of its side changed. `clientOrderId` is not
  // kept: the exchange reports it back itself.
  bool addOrder(bool bidSide, double price, long qty, int clientOrderId, int exchOrderId);

  // Takes the order out. Returns true when its side emptied or the side's
  // top price or top volume changed. Throws "order not found" (a
  // const char*), changing nothing, when the book holds no such id.
  bool removeOrder(int exchOrderId);

  // Takes `qty` shares off a resting order, which keeps its place in its
  // queue. Returns true when its side's top volume changed.
  // REQUIRES: the book holds the order, and 0 < qty < its quantity.
  bool reduceOrder(int exchOrderId, long qty);

  std::string getStockCode() const { return mStockCode; }

  // The best price of a side and the volume resting there; 0.0 and 0 for
  // an empty side.
  double getTopBidPrice() const;
  long getTopBidVolume() const;
  double getTopAskPrice() const;
  long getTopAskVolume() const;

  // The first `maxLevels` levels of a side, best first. Costs time for the
  // levels returned, not for the book.
  std::vector<DepthLevel> getDepth(bool bidSide, size_t maxLevels) const;
  // The same into `levels`, reusing its storage.
  void getDepth(bool bidSide, size_t maxLevels, std::vector<DepthLevel>& levels) const;

  // The orders resting at `price` on a side, oldest first; none for a price
  // that is not above 0 (NaN included).
  std::vector<Order> getOrdersAt(bool bidSide, double price) const;
  // The level at `price` on a side: its volume and order count, 0 and 0
  // where none rests. Costs a ladder search, whatever the level holds.
  DepthLevel getLevelAt(bool bidSide, double price) const;

  // The quantity left of a resting order; 0 when the book holds no such id.
  long getOrderQty(int exchOrderId) const;

  // Where a resting order stands in the queue of its price level; nullopt
  // when the book holds no such id. Costs time for the orders ahead of it.
  std::optional<QueuePosition> getQueuePosition(int exchOrderId) const;

  // The number of resting orders, and whether one carries `exchOrderId`
  // (for a book driven by ids).
  size_t getOrderCount() const { return mOrderCount; }
  // The level records the book holds: an order alone at its price needs none.
  size_t getLevelCount() const { return mLevelCount; }
  bool contains(int exchOrderId) const { return findId(exchOrderId) != nullptr; }

  // Starts fetching the part of the book every change reads: a hint for a
  // caller that will change it soon.
  void prefetch() const {
    const auto* const first = reinterpret_cast<const char*>(&mStore);
    const auto* const last = reinterpret_cast<const char*>(&mLevelCount);
    for (const char* at = first; at < last; at += 64) {
      Talvoro::Exchange::prefetch(at);
    }
    Talvoro::Exchange::prefetch(last);
  }

  // What prefetchArrival found at a price: the handle of its level, or of
  // the order resting alone there; kNone where no order rests.
  struct Arrival {
    PriceRung::Handle handle = PriceRung::kNone;
    bool alone = false;
  };
  // Start fetching what filing an order at `price` on a side will touch
  // beyond the ladder: the price's level record, or the order resting alone
  // there, and says which. The ladder is searched, not fetched: a hint for
  // a caller that will file such an order soon.
  Arrival prefetchArrival(bool bidSide, double price) const;
  // Then, once that has come, starts fetching the newest order of the
  // level's queue, which the new one is linked behind, without searching
  // the ladder again. The book may have changed since: a level no longer
  // live is skipped, and one made again for another price only costs a
  // needless fetch.
  void prefetchNewest(Arrival arrival) const;
  // Starts fetching the ladder node that holds a side's best prices (on a
  // side of up to 31 prices, the whole ladder), as the book last saw it,
  // so that a search of it soon after reads no memory: a hint for a
  // caller that will file an order on that side. Fetches nothing unless
  // the book was asked to note where that node is (noteBestNodes()).
  void prefetchBestNode(bool bidSide) const;
  // Has the book note, from now on, where each ladder's best node is,
  // for prefetchBestNode: a few instructions whenever a price appears or
  // empties.
  void noteBestNodes() {
    mNotesBestNodes = true;
    noteBestNode(mBidQueue);
    noteBestNode(mAskQueue);
  }

  // The result of filing an order by handle: its handle, and whether the
  // top price or the top volume of its side changed.
  struct Filed {
    OrderHandle order;
    bool topMoved;
  };
  // Files the order at the back of its price level, as addOrder does,
  // without indexing its id. Throws std::bad_alloc, changing nothing.
  Filed fileOrder(bool bidSide, double price, long qty, int exchOrderId);

  // Takes the order out, as removeOrder does.
  // REQUIRES: `order` came from this book's fileOrder and rests.
  bool removeFiled(OrderHandle order);

  // Takes `qty` shares off the order, as reduceOrder does.
  // REQUIRES: `order` rests in this book, and 0 < qty < its quantity.
  bool reduceFiled(OrderHandle order, long qty);

  // A resting order as its record and level tell it.
  struct Resting {
    double price;
    long qty;
    int exchOrderId;
    bool bidSide;
  };
  // REQUIRES: `order` rests in this book.
  Resting getFiled(OrderHandle order) const;
  // Where the order stands in its queue. Costs time for the orders ahead.
  // REQUIRES: `order` rests in this book.
  QueuePosition getQueuePositionOf(OrderHandle order) const;

  // Whether `order` names a live record filed in this book's ladders. Costs
  // a ladder search: for checks.
  bool holds(OrderHandle order) const;

  // Makes room for `orders` resting orders at `levels` prices, however
  // they are spread over sides, prices and ids: until trim(), while no more
  // rest, no call takes memory from the system or touches a fresh page, and
  // memory that frees up is kept. Throws std::bad_alloc when the room
  // cannot be made; what was made by then is kept until trim().
  void reserve(size_t orderCount, size_t levelCount);

  // Ends a reservation: memory above what the resting orders need goes back.
  void trim();
  // Makes room in `store`'s node pool for the ladders of `books` books
  // holding `levels` price levels in all.
  static void reserveLadders(MarketStore& store, size_t levelCount, size_t books);
  // Writes again the pages the book's next calls touch first, changing
  // nothing: the last step of a reservation (see Tradehall::reserve).
  void refresh();

  // Checks that every resting order is indexed once (in a book driven by
  // ids), in the level its ladder files under its price; that no level is
  // empty; that each level is sound; and that the counts agree. Throws std::logic_error naming the
  // first broken invariant. Costs a pass over the book: for tests and fuzzing.
  void verify() const;

 private:
  using OrderPool = MarketStore::OrderPool;
  using LevelPool = MarketStore::LevelPool;
  using LevelHandle = LevelPool::Handle;

  // What a ladder files under a price: the handle of the price's level or,
  // while one order rests there alone, of that order, which then needs no
  // level record (on a book of scattered prices most orders do). A level,
  // once made, stays until its last order leaves.
  struct LadderEntry {
    std::uint32_t handle;
    bool alone;

    bool operator==(const LadderEntry& other) const {
      return handle == other.handle && alone == other.alone;
    }
  };
  // The entry of a price being filed, until its order's record exists.
  static constexpr LadderEntry kPlaceholder{PriceRung::kNone, true};

  // Price to level, in B-trees: a descent touches a few wide nodes rather
  // than a cache line per level. An entry takes no more room than the
  // double before it.
  using LadderAllocator = NodeAllocator<std::pair<const double, LadderEntry>>;
  using BidQueue = PriceTree<LadderEntry, BidOrdering, LadderAllocator>;
  using AskQueue = PriceTree<LadderEntry, AskOrdering, LadderAllocator>;
  // Exchange order id to the order's record, which names its level.
  using IdToPair = IdIndex<PriceRung::Handle>;

  template <typename Ladder>
  bool addTo(Ladder& ladder, bool bidSide, double price, long qty, int exchOrderId,
             PriceRung::Handle& order);
  // Makes the record of an order alone at its price, filed at `entry`
  // (whose handle is still to be set); erases the entry if that fails.
  template <typename Ladder>
  void fileAlone(Ladder& ladder, typename Ladder::iterator entry, bool bidSide, double price,
                 long qty, int exchOrderId, PriceRung::Handle& order);
  // Queues an order at a price that has orders already.
  void joinPrice(LadderEntry& entry, bool bidSide, double price, long qty, int exchOrderId,
                 PriceRung::Handle& order);
  template <typename Ladder>
  Arrival prefetchArrivalIn(const Ladder& ladder, double price) const;
  template <typename Ladder>
  bool removeFrom(Ladder& ladder, PriceRung::Handle order);
  template <typename Ladder>
  bool reduceIn(Ladder& ladder, PriceRung::Handle order, long qty);
  // What a ladder files the order under: its level, or itself when alone.
  static LadderEntry filedAs(const QueuedOrder& record, PriceRung::Handle order) {
    return record.isAlone() ? LadderEntry{order, true} : LadderEntry{record.level, false};
  }
  bool onBidSide(const QueuedOrder& record) const {
    return record.isAlone() ? record.level == QueuedOrder::kAloneBid
                            : levels()[record.level].bidSide();
  }
  double priceOf(const QueuedOrder& record) const {
    return record.isAlone() ? record.alonePrice() : levels()[record.level].getPrice();
  }
  // The best price of a ladder's side, or 0 when it is empty: kept apart
  // from the ladder, so that a change away from the top reads no node.
  double& bestPriceOf(const BidQueue& /*ladder*/) { return mBestBid; }
  double& bestPriceOf(const AskQueue& /*ladder*/) { return mBestAsk; }
  // Notes where a ladder's best entry lies, after a change to its nodes.
  template <typename Ladder>
  void noteBestNode(const Ladder& ladder) {
    if (mNotesBestNodes) {
      (std::is_same_v<Ladder, BidQueue> ? mBidNode : mAskNode) =
          ladder.empty() ? nullptr : &*ladder.begin();
    }
  }
  // The index of ids, made when first needed.
  IdToPair& ids();
  const PriceRung::Handle* findId(int exchOrderId) const {
    return mExchOrderIdToSidePrice == nullptr ? nullptr
                                              : mExchOrderIdToSidePrice->find(exchOrderId);
  }
  size_t indexedIds() const {
    return mExchOrderIdToSidePrice == nullptr ? 0 : mExchOrderIdToSidePrice->size();
  }
  OrderPool& orders() { return mStore->orders(); }
  const OrderPool& orders() const { return mStore->orders(); }
  LevelPool& levels() { return mStore->levels(); }
  const LevelPool& levels() const { return mStore->levels(); }
  // Gives every record of a ladder back to the store.
  template <typename Ladder>
  void release(const Ladder& ladder);
  // Erases the entry at `price`; one `atBest`, the ladder's first, needs
  // no descent.
  template <typename Ladder>
  void eraseEntry(Ladder& ladder, double price, bool atBest);
  // Gives the order resting alone at `price` a level; returns the level.
  LevelHandle makeLevel(bool bidSide, double price, PriceRung::Handle alone);
  DepthLevel levelAt(double price, LadderEntry entry) const;
  template <typename Ladder>
  DepthLevel topOf(const Ladder& ladder) const;
  template <typename Ladder>
  void depthOf(const Ladder& ladder, size_t maxLevels, std::vector<DepthLevel>& levels) const;
  template <typename Ladder>
  // Returns the orders of the ladder; adds its level records to `levels`.
  size_t verifyLadder(const Ladder& ladder, bool bidSide, size_t& levelCount) const;

  std::string mStockCode;
  std::unique_ptr<MarketStore> mOwnStore;  // null when the store is shared
  // From here to mLevelCount: what every change reads (prefetch()).
  MarketStore* mStore;  // where the records live
  BidQueue mBidQueue;
  AskQueue mAskQueue;
  double mBestBid = 0.0;
  double mBestAsk = 0.0;
  // Where each ladder's best entry lay when its nodes last changed: only
  // ever prefetched, never read through, since the node may have gone.
  const void* mBidNode = nullptr;
  const void* mAskNode = nullptr;
  bool mNotesBestNodes = false;
  size_t mOrderCount = 0;
  size_t mLevelCount = 0;
  // Exchange order id to the order's record, for callers naming ids; made
  // at the first, so that a book driven by handles (one of thousands in a
  // market) carries none.
  std::unique_ptr<IdToPair> mExchOrderIdToSidePrice;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_ORDER_BOOK_H_
