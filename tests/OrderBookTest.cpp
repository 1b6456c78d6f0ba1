#include <gtest/gtest.h>

#include <limits>
#include <vector>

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

}  // namespace
}  // namespace Talvoro::Exchange
