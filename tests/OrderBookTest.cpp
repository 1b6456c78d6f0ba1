#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "MarketStore.h"
#include "OrderBook.h"

namespace Talvoro::Exchange {
namespace {

constexpr bool kBid = true;
constexpr bool kAsk = false;
constexpr long kMaxLong = std::numeric_limits<long>::max();

struct Tops {
  double bidPrice;
  long bidVolume;
  double askPrice;
  long askVolume;

  bool operator==(const Tops& o) const {
    return bidPrice == o.bidPrice && bidVolume == o.bidVolume && askPrice == o.askPrice &&
           askVolume == o.askVolume;
  }
};

std::ostream& operator<<(std::ostream& out, const Tops& t) {
  return out << "bid " << t.bidPrice << " x " << t.bidVolume << ", ask " << t.askPrice << " x "
             << t.askVolume;
}

Tops topsOf(const OrderBook& book) {
  return {book.getTopBidPrice(), book.getTopBidVolume(), book.getTopAskPrice(),
          book.getTopAskVolume()};
}

// One step of a script run against a single book: an add when `add` is
// set, else a removal of `id`; then the result and the tops it must leave.
struct Step {
  bool add;
  bool bidSide;
  double price;
  long qty;
  int id;
  bool topUpdated;
  Tops tops;
};

Step add(bool bidSide, double price, long qty, int id, bool topUpdated, Tops tops) {
  return {true, bidSide, price, qty, id, topUpdated, tops};
}

Step remove(int id, bool topUpdated, Tops tops) {
  return {false, false, 0.0, 0, id, topUpdated, tops};
}

void runScript(const std::vector<Step>& steps) {
  OrderBook book("BHP");
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i);
    const bool updated = s.add ? book.addOrder(s.bidSide, s.price, s.qty, /*clientOrderId=*/0, s.id)
                               : book.removeOrder(s.id);
    EXPECT_EQ(updated, s.topUpdated);
    EXPECT_EQ(topsOf(book), s.tops);
  }
}

TEST(OrderBookTest, NewBookIsEmpty) {
  const OrderBook book("RIO");
  EXPECT_EQ(book.getStockCode(), "RIO");
  EXPECT_EQ(topsOf(book), (Tops{0.0, 0, 0.0, 0}));
}

TEST(OrderBookTest, BidsReportOnlyChangesOfTheTop) {
  runScript({
      add(kBid, 10.0, 100, 1, true, {10.0, 100, 0.0, 0}),
      add(kBid, 10.0, 50, 2, true, {10.0, 150, 0.0, 0}),  // top grows
      add(kBid, 9.5, 70, 3, false, {10.0, 150, 0.0, 0}),  // below the top
      add(kBid, 10.5, 20, 4, true, {10.5, 20, 0.0, 0}),   // new best
      remove(3, false, {10.5, 20, 0.0, 0}),               // below the top
      remove(4, true, {10.0, 150, 0.0, 0}),               // next level up
      remove(1, true, {10.0, 50, 0.0, 0}),                // top shrinks
      remove(2, true, {0.0, 0, 0.0, 0}),                  // side empties
  });
}

TEST(OrderBookTest, AsksReportOnlyChangesOfTheTop) {
  runScript({
      add(kAsk, 11.0, 10, 1, true, {0.0, 0, 11.0, 10}),
      add(kAsk, 10.8, 20, 2, true, {0.0, 0, 10.8, 20}),
      add(kAsk, 11.2, 30, 3, false, {0.0, 0, 10.8, 20}),
      remove(2, true, {0.0, 0, 11.0, 10}),
      remove(1, true, {0.0, 0, 11.2, 30}),
  });
}

TEST(OrderBookTest, BookMayStandCrossedAndSidesStayIndependent) {
  runScript({
      add(kBid, 10.0, 100, 1, true, {10.0, 100, 0.0, 0}),
      add(kAsk, 9.0, 5, 2, true, {10.0, 100, 9.0, 5}),  // nothing trades
      add(kAsk, 9.0, 5, 3, true, {10.0, 100, 9.0, 10}),
      remove(1, true, {0.0, 0, 9.0, 10}),
      add(kBid, 12.0, 1, 4, true, {12.0, 1, 9.0, 10}),
  });
}

TEST(OrderBookTest, AnErasedLevelReopensFresh) {
  runScript({
      add(kBid, 10.0, 100, 1, true, {10.0, 100, 0.0, 0}),
      remove(1, true, {0.0, 0, 0.0, 0}),
      add(kBid, 10.0, 7, 2, true, {10.0, 7, 0.0, 0}),
  });
}

TEST(OrderBookTest, EqualDoublesShareALevel) {
  runScript({
      add(kBid, 0.1 + 0.2, 1, 1, true, {0.1 + 0.2, 1, 0.0, 0}),
      add(kBid, 0.1 + 0.2, 2, 2, true, {0.1 + 0.2, 3, 0.0, 0}),
      // 0.3 is a different double, just below 0.1 + 0.2: a level of its own.
      add(kBid, 0.3, 4, 3, false, {0.1 + 0.2, 3, 0.0, 0}),
      remove(1, true, {0.1 + 0.2, 2, 0.0, 0}),
      remove(2, true, {0.3, 4, 0.0, 0}),
  });
}

TEST(OrderBookTest, LevelBeyondLongRangeKeepsEveryOrder) {
  runScript({
      add(kAsk, 5.0, kMaxLong, 1, true, {0.0, 0, 5.0, kMaxLong}),
      // The clamped top cannot grow any more, so no change is reported.
      add(kAsk, 5.0, kMaxLong, 2, false, {0.0, 0, 5.0, kMaxLong}),
      add(kAsk, 5.0, 3, 3, false, {0.0, 0, 5.0, kMaxLong}),
      remove(1, false, {0.0, 0, 5.0, kMaxLong}),
      remove(2, true, {0.0, 0, 5.0, 3}),
      remove(3, true, {0.0, 0, 0.0, 0}),
  });
}

TEST(OrderBookTest, RemovingAnUnknownIdThrowsAndChangesNothing) {
  OrderBook book("BHP");
  book.addOrder(kBid, 10.0, 100, 0, 1);
  EXPECT_TRUE(book.removeOrder(1));
  book.addOrder(kBid, 9.0, 10, 0, 2);
  for (const int id : {1, 3, -1}) {
    try {
      book.removeOrder(id);
      FAIL() << "no exception for " << id;
    } catch (const char* what) {
      EXPECT_STREQ(what, "order not found");
    }
  }
  EXPECT_EQ(topsOf(book), (Tops{9.0, 10, 0.0, 0}));
  EXPECT_TRUE(book.removeOrder(2));
}

TEST(OrderBookTest, SameClientOrderIdMakesIndependentOrders) {
  OrderBook book("BHP");
  book.addOrder(kBid, 10.0, 100, /*clientOrderId=*/5, 1);
  book.addOrder(kBid, 10.0, 30, /*clientOrderId=*/5, 2);
  EXPECT_TRUE(book.removeOrder(1));
  EXPECT_EQ(topsOf(book), (Tops{10.0, 30, 0.0, 0}));
}

// A level keeps its orders in arrival order through removals anywhere.
TEST(OrderBookTest, LevelKeepsArrivalOrderThroughRemovals) {
  OrderBook book("BHP");
  for (const int id : {1, 2, 3, 4}) {
    book.addOrder(kBid, 10.0, 10L * id, 0, id);
  }
  book.removeOrder(2);
  book.removeOrder(4);
  book.addOrder(kBid, 10.0, 5, 0, 5);
  std::vector<int> ids;
  for (const Order& order : book.getOrdersAt(kBid, 10.0)) {
    EXPECT_EQ(order.getPrice(), 10.0);
    ids.push_back(order.getId());
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 3, 5}));
  EXPECT_TRUE(book.getOrdersAt(kAsk, 10.0).empty());
  EXPECT_NO_THROW(book.verify());
}

// An order alone at its price is kept without a level record until a second
// arrives; every view must read the price the same way in both states.
TEST(OrderBookTest, AnOrderAloneAtItsPriceReadsAsALevel) {
  OrderBook book("BHP");
  const auto depth = [&book](bool bidSide) { return book.getDepth(bidSide, 10); };
  const auto ids = [&book](bool bidSide, double price) {
    std::vector<int> queued;
    for (const Order& order : book.getOrdersAt(bidSide, price)) {
      EXPECT_EQ(order.getPrice(), price);
      queued.push_back(order.getId());
    }
    return queued;
  };
  book.addOrder(kAsk, 7.5, 30, 0, 1);
  book.addOrder(kAsk, 8.25, 40, 0, 2);  // alone, behind the top
  book.addOrder(kBid, 8.25, 50, 0, 3);  // the same price on the other side
  EXPECT_EQ(depth(kAsk), (std::vector<DepthLevel>{{7.5, 30, 1}, {8.25, 40, 1}}));
  EXPECT_EQ(ids(kAsk, 8.25), (std::vector<int>{2}));
  EXPECT_EQ(book.getLevelAt(kAsk, 8.25), (DepthLevel{8.25, 40, 1}));
  EXPECT_EQ(book.getLevelAt(kBid, 7.5), (DepthLevel{7.5, 0, 0}));
  EXPECT_NO_THROW(book.verify());

  // A second order at 8.25 makes a level that keeps the first in front.
  EXPECT_FALSE(book.addOrder(kAsk, 8.25, 5, 0, 4));
  EXPECT_EQ(depth(kAsk), (std::vector<DepthLevel>{{7.5, 30, 1}, {8.25, 45, 2}}));
  EXPECT_EQ(ids(kAsk, 8.25), (std::vector<int>{2, 4}));
  EXPECT_EQ(book.getLevelAt(kAsk, 8.25), (DepthLevel{8.25, 45, 2}));
  EXPECT_NO_THROW(book.verify());

  // The level stays while an order rests there, also once it is alone.
  EXPECT_FALSE(book.removeOrder(2));
  EXPECT_EQ(depth(kAsk), (std::vector<DepthLevel>{{7.5, 30, 1}, {8.25, 5, 1}}));
  EXPECT_NO_THROW(book.verify());
  EXPECT_FALSE(book.removeOrder(4));
  EXPECT_TRUE(book.removeOrder(1));  // the alone top leaves
  EXPECT_TRUE(depth(kAsk).empty());
  EXPECT_EQ(depth(kBid), (std::vector<DepthLevel>{{8.25, 50, 1}}));
  EXPECT_EQ(book.getOrderCount(), 1U);
  EXPECT_NO_THROW(book.verify());
}

// Books that share a store keep apart what they file: a level one book
// frees is the next another takes, and each sees only its own orders.
TEST(SharedStoreTest, BooksSharingAStoreSeeOnlyTheirOwnOrders) {
  MarketStore store;
  auto first = std::make_unique<OrderBook>("BHP", store);
  OrderBook second("RIO", store);

  // Two orders at one price make a level; the other book's same price is its own.
  const OrderBook::Filed a = first->fileOrder(kBid, 10.0, 100, 0);
  const OrderBook::Filed b = first->fileOrder(kBid, 10.0, 50, 1);
  const OrderBook::Filed c = second.fileOrder(kBid, 10.0, 7, 0);
  EXPECT_TRUE(a.topMoved);
  EXPECT_TRUE(c.topMoved);
  EXPECT_EQ(first->getDepth(kBid, 5), (std::vector<DepthLevel>{{10.0, 150, 2}}));
  EXPECT_EQ(second.getDepth(kBid, 5), (std::vector<DepthLevel>{{10.0, 7, 1}}));
  EXPECT_TRUE(first->holds(b.order));
  EXPECT_FALSE(second.holds(b.order));
  EXPECT_FALSE(first->holds(c.order));
  EXPECT_EQ(store.orders().size(), 3U);
  EXPECT_EQ(store.levels().size(), 1U);

  // The first book's level empties and goes back; the second book's next
  // level takes its record, and the first book does not see it.
  EXPECT_TRUE(first->removeFiled(b.order));  // the top's volume fell
  EXPECT_TRUE(first->removeFiled(a.order));
  EXPECT_EQ(store.levels().size(), 0U);
  const OrderBook::Filed d = second.fileOrder(kBid, 10.0, 3, 1);
  EXPECT_TRUE(d.topMoved);  // the top's volume grew
  EXPECT_EQ(store.levels().size(), 1U);
  EXPECT_EQ(second.getDepth(kBid, 5), (std::vector<DepthLevel>{{10.0, 10, 2}}));
  EXPECT_EQ(second.getQueuePositionOf(d.order), (QueuePosition{1, 7}));
  EXPECT_TRUE(first->getDepth(kBid, 5).empty());
  EXPECT_EQ(first->getOrderCount(), 0U);
  EXPECT_NO_THROW(first->verify());
  EXPECT_NO_THROW(second.verify());

  // A book that goes gives its records back; the other keeps its own.
  first->fileOrder(kAsk, 11.0, 1, 2);
  first->fileOrder(kAsk, 11.0, 2, 3);
  first.reset();
  EXPECT_EQ(store.orders().size(), 2U);
  EXPECT_EQ(store.levels().size(), 1U);
  EXPECT_EQ(second.getFiled(d.order).qty, 3);
  EXPECT_NO_THROW(second.verify());
}

}  // namespace
}  // namespace Talvoro::Exchange
