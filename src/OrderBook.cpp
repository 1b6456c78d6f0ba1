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

// The block sizes a ladder asks its allocator for, and how many of each
// were in use at once, learnt from a ladder built for the purpose: the
// B-tree's node sizes are its own affair.
class BlockSizes {
 public:
  struct Size {
    size_t bytes;
    size_t inUse;
    size_t peak;
  };

  // The pool's side of NodeAllocator: blocks from the heap, counted.
  void* allocate(size_t bytes) {
    Size& size = find(bytes);
    size.peak = std::max(size.peak, ++size.inUse);
    return ::operator new(bytes);
  }
  void deallocate(void* block, size_t bytes) {
    --find(bytes).inUse;
    ::operator delete(block);
  }

  // The sizes seen, the largest first.
  std::vector<Size> sorted() const {
    std::vector<Size> sizes = mSizes;
    std::sort(sizes.begin(), sizes.end(),
              [](const Size& a, const Size& b) { return a.bytes > b.bytes; });
    return sizes;
  }

 private:
  Size& find(size_t bytes) {
    const auto size = std::find_if(mSizes.begin(), mSizes.end(),
                                   [bytes](const Size& each) { return each.bytes == bytes; });
    if (size != mSizes.end()) {
      return *size;
    }
    mSizes.push_back(Size{bytes, 0, 0});
    return mSizes.back();
  }

  std::vector<Size> mSizes;
};

// A ladder of a few thousand prices has asked for every block size its
// nodes come in, largest first: an inner node and a full leaf, then the
// smaller leaves a young tree's root grows through.
template <typename Entry>
std::vector<BlockSizes::Size> ladderBlockSizes() {
  BlockSizes sizes;
  {
    using Allocator = NodeAllocator<std::pair<const double, Entry>, BlockSizes>;
    // Node sizes do not depend on the ordering.
    PriceTree<Entry, BidOrdering, Allocator> probe{BidOrdering{}, Allocator(sizes)};
    for (int i = 0; i < 4096; ++i) {
      probe.emplace(i, Entry{});
    }
  }
  return sizes.sorted();
}

}  // namespace

OrderBook::OrderBook(std::string stockCode)
    : mStockCode(std::move(stockCode)),
      mOwnStore(std::make_unique<MarketStore>()),
      mStore(mOwnStore.get()),
      mBidQueue(LadderAllocator(mStore->nodes())),
      mAskQueue(LadderAllocator(mStore->nodes())) {}

OrderBook::OrderBook(std::string stockCode, MarketStore& store)
    : mStockCode(std::move(stockCode)),
      mStore(&store),
      mBidQueue(LadderAllocator(store.nodes())),
      mAskQueue(LadderAllocator(store.nodes())) {}

OrderBook::~OrderBook() {
  // A store of the book's own, or one closing, frees its records wholesale.
  if (mOwnStore == nullptr && !mStore->closing()) {
    release(mBidQueue);
    release(mAskQueue);
  }
}

template <typename Ladder>
void OrderBook::release(const Ladder& ladder) {
  for (const auto& [price, entry] : ladder) {
    if (entry.alone) {
      orders().free(entry.handle);
      continue;
    }
    PriceRung::Handle order = levels()[entry.handle].oldest();
    while (order != PriceRung::kNone) {
      const PriceRung::Handle next = orders()[order].next;
      orders().free(order);
      order = next;
    }
    levels().free(entry.handle);
  }
}

inline DepthLevel OrderBook::levelAt(double price, LadderEntry entry) const {
  if (entry.alone) {
    return DepthLevel{price, orders()[entry.handle].qty, 1};
  }
  const PriceRung& level = levels()[entry.handle];
  return DepthLevel{price, level.getVolume(), level.getOrderCount()};
}

template <typename Ladder>
DepthLevel OrderBook::topOf(const Ladder& ladder) const {
  if (ladder.empty()) {
    return DepthLevel{};
  }
  return levelAt(ladder.begin()->first, ladder.begin()->second);
}

OrderBook::LevelHandle OrderBook::makeLevel(bool bidSide, double price, PriceRung::Handle alone) {
  const LevelHandle level = levels().allocate(PriceRung(bidSide, price));
  levels()[level].append(orders(), level, alone);
  ++mLevelCount;
  return level;
}

template <typename Ladder>
bool OrderBook::addTo(Ladder& ladder, bool bidSide, double price, long qty, int exchOrderId,
                      PriceRung::Handle& order) {
  // Only an order at or before the best price can move the top, and orders
  // arrive mostly there: a new best needs no descent.
  const auto best = ladder.begin();
  if (best == ladder.end() || ladder.key_comp()(price, best->first)) {
    const auto entry = ladder.emplace_hint(best, price, kPlaceholder);
    noteBestNode(ladder);
    fileAlone(ladder, entry, bidSide, price, qty, exchOrderId, order);
    bestPriceOf(ladder) = price;
    return true;
  }
  if (best->first == price) {
    // The volume shows the order unless it was clamped already.
    const long before = levelAt(price, best->second).volume;
    joinPrice(best->second, bidSide, price, qty, exchOrderId, order);
    return levelAt(price, best->second).volume != before;
  }
  const auto [entry, added] = ladder.try_emplace(price, kPlaceholder);
  if (added) {
    noteBestNode(ladder);
    fileAlone(ladder, entry, bidSide, price, qty, exchOrderId, order);
  } else {
    joinPrice(entry->second, bidSide, price, qty, exchOrderId, order);
  }
  return false;
}

template <typename Ladder>
void OrderBook::fileAlone(Ladder& ladder, typename Ladder::iterator entry, bool bidSide,
                          double price, long qty, int exchOrderId, PriceRung::Handle& order) {
  try {
    order = orders().allocate(QueuedOrder::alone(bidSide, price, qty, exchOrderId));
  } catch (...) {
    ladder.erase(entry);
    noteBestNode(ladder);
    throw;
  }
  entry->second.handle = order;
}

void OrderBook::joinPrice(LadderEntry& entry, bool bidSide, double price, long qty, int exchOrderId,
                          PriceRung::Handle& order) {
  // A failure below leaves the price's orders as they were; a level made
  // for the order that was alone is as good as its being alone.
  if (entry.alone) {
    entry = LadderEntry{makeLevel(bidSide, price, entry.handle), false};
  }
  order = levels()[entry.handle].addOrder(orders(), entry.handle, exchOrderId, qty);
}

template <typename Ladder>
void OrderBook::eraseEntry(Ladder& ladder, double price, bool atBest) {
  if (atBest) {
    ladder.erase(ladder.begin());
    bestPriceOf(ladder) = ladder.empty() ? 0.0 : ladder.begin()->first;
  } else {
    ladder.erase(price);
  }
  noteBestNode(ladder);
}

template <typename Ladder>
bool OrderBook::removeFrom(Ladder& ladder, PriceRung::Handle order) {
  const QueuedOrder& record = orders()[order];
  const LadderEntry filed = filedAs(record, order);
  // Only an order at the best price can move the top.
  const bool atBest = priceOf(record) == bestPriceOf(ladder);
  const DepthLevel before = atBest ? topOf(ladder) : DepthLevel{};
  if (filed.alone) {
    eraseEntry(ladder, record.alonePrice(), atBest);
    orders().free(order);
  } else {
    PriceRung& rung = levels()[filed.handle];
    rung.removeOrder(orders(), order);
    // Erase on the last order, not on a zero volume: the volume is clamped,
    // so only emptiness says that no order rests here any more.
    if (rung.empty()) {
      eraseEntry(ladder, rung.getPrice(), atBest);
      levels().free(filed.handle);
      --mLevelCount;
    }
  }
  --mOrderCount;
  return atBest && topMoved(before, topOf(ladder));
}

OrderBook::Filed OrderBook::fileOrder(bool bidSide, double price, long qty, int exchOrderId) {
  PriceRung::Handle order = PriceRung::kNone;
  const bool topUpdated = bidSide ? addTo(mBidQueue, true, price, qty, exchOrderId, order)
                                  : addTo(mAskQueue, false, price, qty, exchOrderId, order);
  ++mOrderCount;
  return Filed{order, topUpdated};
}

template <typename Ladder>
OrderBook::Arrival OrderBook::prefetchArrivalIn(const Ladder& ladder, double price) const {
  const auto entry = ladder.find(price);
  if (entry == ladder.end()) {
    return Arrival{};
  }
  const Arrival arrival{entry->second.handle, entry->second.alone};
  if (arrival.alone) {
    Talvoro::Exchange::prefetch(&orders()[arrival.handle]);
  } else {
    Talvoro::Exchange::prefetch(&levels()[arrival.handle]);
  }
  return arrival;
}

OrderBook::Arrival OrderBook::prefetchArrival(bool bidSide, double price) const {
  return bidSide ? prefetchArrivalIn(mBidQueue, price) : prefetchArrivalIn(mAskQueue, price);
}

void OrderBook::prefetchNewest(Arrival arrival) const {
  if (arrival.alone || arrival.handle == PriceRung::kNone || !levels().isLive(arrival.handle)) {
    return;
  }
  const PriceRung::Handle newest = levels()[arrival.handle].newest();
  if (newest != PriceRung::kNone && orders().isLive(newest)) {
    Talvoro::Exchange::prefetch(&orders()[newest]);
  }
}

void OrderBook::prefetchBestNode(bool bidSide) const {
  const auto* const first = static_cast<const char*>(bidSide ? mBidNode : mAskNode);
  if (first == nullptr) {
    return;
  }
  // The node's header lies before its first entry, the rest of its 512
  // bytes after.
  constexpr std::ptrdiff_t kLine = 64;
  for (std::ptrdiff_t line = -1; line < 8; ++line) {
    Talvoro::Exchange::prefetch(first + line * kLine);
  }
}

bool OrderBook::removeFiled(OrderHandle order) {
  return onBidSide(orders()[order]) ? removeFrom(mBidQueue, order) : removeFrom(mAskQueue, order);
}

OrderBook::IdToPair& OrderBook::ids() {
  if (mExchOrderIdToSidePrice == nullptr) {
    mExchOrderIdToSidePrice = std::make_unique<IdToPair>();
  }
  return *mExchOrderIdToSidePrice;
}

bool OrderBook::addOrder(bool bidSide, double price, long qty, int /*clientOrderId*/,
                         int exchOrderId) {
  const Filed filed = fileOrder(bidSide, price, qty, exchOrderId);
  try {
    ids().set(exchOrderId, filed.order);
  } catch (...) {
    // Out of memory: the order leaves again, so the book stays whole.
    removeFiled(filed.order);
    throw;
  }
  return filed.topMoved;
}

bool OrderBook::removeOrder(int exchOrderId) {
  PriceRung::Handle order = PriceRung::kNone;
  if (mExchOrderIdToSidePrice == nullptr || !mExchOrderIdToSidePrice->take(exchOrderId, order)) {
    throw "order not found";
  }
  // Nothing below throws: the order leaves the ladder as it left the index.
  return removeFiled(order);
}

template <typename Ladder>
bool OrderBook::reduceIn(Ladder& ladder, PriceRung::Handle order, long qty) {
  QueuedOrder& record = orders()[order];
  const LadderEntry filed = filedAs(record, order);
  const bool atBest = priceOf(record) == bestPriceOf(ladder);
  const DepthLevel before = atBest ? topOf(ladder) : DepthLevel{};
  if (filed.alone) {
    record.qty -= qty;
  } else {
    levels()[filed.handle].reduceOrder(orders(), order, qty);
  }
  return atBest && topMoved(before, topOf(ladder));
}

bool OrderBook::reduceFiled(OrderHandle order, long qty) {
  return onBidSide(orders()[order]) ? reduceIn(mBidQueue, order, qty)
                                    : reduceIn(mAskQueue, order, qty);
}

bool OrderBook::reduceOrder(int exchOrderId, long qty) {
  return reduceFiled(*findId(exchOrderId), qty);
}

OrderBook::Resting OrderBook::getFiled(OrderHandle order) const {
  const QueuedOrder& record = orders()[order];
  if (record.isAlone()) {
    return Resting{record.alonePrice(), record.qty, record.exchOrderId,
                   record.level == QueuedOrder::kAloneBid};
  }
  const PriceRung& level = levels()[record.level];
  return Resting{level.getPrice(), record.qty, record.exchOrderId, level.bidSide()};
}

QueuePosition OrderBook::getQueuePositionOf(OrderHandle order) const {
  const QueuedOrder& record = orders()[order];
  if (record.isAlone()) {
    return QueuePosition{};
  }
  return levels()[record.level].getPosition(orders(), order);
}

bool OrderBook::holds(OrderHandle order) const {
  if (!orders().isLive(order)) {
    return false;
  }
  const QueuedOrder& record = orders()[order];
  if (!record.isAlone() && !levels().isLive(record.level)) {
    return false;
  }
  const Resting resting = getFiled(order);
  const auto filedHere = [&](const auto& ladder) {
    const auto entry = ladder.find(resting.price);
    return entry != ladder.end() && entry->second == filedAs(record, order);
  };
  return resting.bidSide ? filedHere(mBidQueue) : filedHere(mAskQueue);
}

long OrderBook::getOrderQty(int exchOrderId) const {
  const PriceRung::Handle* const order = findId(exchOrderId);
  return order != nullptr ? orders()[*order].qty : 0;
}

std::optional<QueuePosition> OrderBook::getQueuePosition(int exchOrderId) const {
  const PriceRung::Handle* const order = findId(exchOrderId);
  if (order == nullptr) {
    return std::nullopt;
  }
  return getQueuePositionOf(*order);
}

template <typename Ladder>
void OrderBook::depthOf(const Ladder& ladder, size_t maxLevels,
                        std::vector<DepthLevel>& levels) const {
  levels.clear();
  levels.reserve(std::min(maxLevels, ladder.size()));
  for (auto entry = ladder.begin(); entry != ladder.end() && levels.size() < maxLevels; ++entry) {
    levels.push_back(levelAt(entry->first, entry->second));
  }
}

std::vector<DepthLevel> OrderBook::getDepth(bool bidSide, size_t maxLevels) const {
  std::vector<DepthLevel> depth;
  getDepth(bidSide, maxLevels, depth);
  return depth;
}

void OrderBook::getDepth(bool bidSide, size_t maxLevels, std::vector<DepthLevel>& levels) const {
  if (bidSide) {
    depthOf(mBidQueue, maxLevels, levels);
  } else {
    depthOf(mAskQueue, maxLevels, levels);
  }
}

std::vector<Order> OrderBook::getOrdersAt(bool bidSide, double price) const {
  // No level holds a price that is not above 0; NaN, above all, compares
  // equivalent to every key and would find some level.
  if (!(price > 0)) {
    return {};
  }
  const auto find = [this, price](const auto& ladder) {
    const auto entry = ladder.find(price);
    if (entry == ladder.end()) {
      return std::vector<Order>();
    }
    if (entry->second.alone) {
      const QueuedOrder& alone = orders()[entry->second.handle];
      return std::vector<Order>{Order(alone.exchOrderId, price, alone.qty)};
    }
    return levels()[entry->second.handle].getOrders(orders());
  };
  return bidSide ? find(mBidQueue) : find(mAskQueue);
}

DepthLevel OrderBook::getLevelAt(bool bidSide, double price) const {
  if (!(price > 0)) {
    return DepthLevel{price, 0, 0};
  }
  const auto find = [this, price](const auto& ladder) {
    const auto entry = ladder.find(price);
    return entry == ladder.end() ? DepthLevel{price, 0, 0} : levelAt(price, entry->second);
  };
  return bidSide ? find(mBidQueue) : find(mAskQueue);
}

template <typename Ladder>
size_t OrderBook::verifyLadder(const Ladder& ladder, bool bidSide, size_t& levelCount) const {
  // A book driven by handles keeps no index of ids.
  const bool byIds = indexedIds() != 0;
  const auto indexed = [this, byIds](PriceRung::Handle order, int id) {
    const PriceRung::Handle* where = findId(id);
    if (byIds && (where == nullptr || *where != order)) {
      throw std::logic_error("resting order not indexed to its record");
    }
  };
  size_t orderCount = 0;
  for (const auto& [price, entry] : ladder) {
    if (entry.alone) {
      const QueuedOrder& alone = orders()[entry.handle];
      if (alone.level != (bidSide ? QueuedOrder::kAloneBid : QueuedOrder::kAloneAsk) ||
          alone.alonePrice() != price || alone.qty <= 0) {
        throw std::logic_error("order alone at its price filed under another side or price");
      }
      indexed(entry.handle, alone.exchOrderId);
      ++orderCount;
      continue;
    }
    const PriceRung& level = levels()[entry.handle];
    if (level.empty()) {
      throw std::logic_error("empty level in a ladder");
    }
    if (level.bidSide() != bidSide || level.getPrice() != price) {
      throw std::logic_error("level filed under another side or price");
    }
    level.verify(orders(), entry.handle);
    // The queue's links were checked, so walking them reaches every order.
    for (PriceRung::Handle order = level.oldest(); order != PriceRung::kNone;
         order = orders()[order].next) {
      indexed(order, orders()[order].exchOrderId);
      ++orderCount;
    }
    ++levelCount;
  }
  return orderCount;
}

void OrderBook::verify() const {
  size_t levelCount = 0;
  const size_t orderCount =
      verifyLadder(mBidQueue, true, levelCount) + verifyLadder(mAskQueue, false, levelCount);
  // Each order was found under its own index entry, so equal counts mean
  // no entry is left over and no order is held twice.
  const size_t indexed = indexedIds();
  if (orderCount != mOrderCount || (indexed != 0 && indexed != orderCount) ||
      (mOwnStore != nullptr && orders().size() != orderCount)) {
    throw std::logic_error("book index, pool and ladders disagree on the orders");
  }
  if (levelCount != mLevelCount || (mOwnStore != nullptr && levels().size() != levelCount)) {
    throw std::logic_error("level pool holds levels no ladder files");
  }
  const auto best = [](const auto& ladder) { return ladder.empty() ? 0.0 : ladder.begin()->first; };
  if (mBestBid != best(mBidQueue) || mBestAsk != best(mAskQueue)) {
    throw std::logic_error("best price out of step with its ladder");
  }
}

void OrderBook::reserveLadders(MarketStore& store, size_t levelCount, size_t books) {
  // Learnt once: the sizes depend on the types alone.
  static const std::vector<BlockSizes::Size> seen = ladderBlockSizes<LadderEntry>();
  // A node other than a root holds several prices: one too few for
  // merging with a neighbour means that neighbour is nearly full, so nodes
  // average more than four prices. A quarter of the levels, and a few more
  // for each book's roots and the paths above them, bound the nodes of
  // every side.
  const size_t nodes = levelCount / 4 + 32 * books;
  for (size_t i = 0; i < seen.size(); ++i) {
    store.nodes().reserve(seen[i].bytes, i < 2 ? nodes : 4 * books);
  }
}

void OrderBook::reserve(size_t orderCount, size_t levelCount) {
  orders().reserve(orderCount);
  levels().reserve(levelCount);
  ids().reserve(orderCount);
  reserveLadders(*mStore, levelCount, 1);
}

void OrderBook::refresh() {
  mStore->refresh();
  if (mExchOrderIdToSidePrice != nullptr) {
    mExchOrderIdToSidePrice->refresh();
  }
}

void OrderBook::trim() {
  mStore->trim();
  if (mExchOrderIdToSidePrice != nullptr) {
    mExchOrderIdToSidePrice->trim();
  }
}

double OrderBook::getTopBidPrice() const { return topOf(mBidQueue).price; }
long OrderBook::getTopBidVolume() const { return topOf(mBidQueue).volume; }
double OrderBook::getTopAskPrice() const { return topOf(mAskQueue).price; }
long OrderBook::getTopAskVolume() const { return topOf(mAskQueue).volume; }

}  // namespace Talvoro::Exchange
