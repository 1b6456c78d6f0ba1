/*
 * Drives Tradehall through its public calls and checks the exact order and content of the
 * callbacks it makes. Recorder turns each callback into a line such as "feed BHP 10.5 100 0 0"
 * (stock, bid, its volume, ask, its volume), and take() hands over the lines since the last look.
 * The fixture sets the shared id counter to 0 before each test, so tests can name ids outright.
 * Where a call moves the best price, its feed line comes before the line that reports the order.
 * QueueTest builds on this with resting bids, to check places in the queue and reductions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Tradehall.h"

namespace Talvoro::Exchange {
namespace {

using Events = std::vector<std::string>;
constexpr int kMaxInt = std::numeric_limits<int>::max();

// Records every callback of an exchange as one line of text.
class Recorder {
 public:
  // The callbacks hold a pointer to this recorder, so it must stay where it is and live for as
  // long as the exchange may call back. Attaching again after callbacks were unregistered is fine.
  void attach(Tradehall& exchange) {
    exchange.registerOnOrderAdded(
        [this](int id, int clientId, int code) { record("added", id, clientId, code); });
    exchange.registerOnOrderRemoved([this](int id, int code) { record("removed", id, code); });
    exchange.registerOnBestPriceFeed(
        [this](const std::string& stock, double bid, long bidVolume, double ask, long askVolume) {
          record("feed", stock, bid, bidVolume, ask, askVolume);
        });
  }

  // Returns what was recorded since the last call.
  Events take() { return std::exchange(mEvents, {}); }

 private:
  // Puts a space before each value and uses the stream's default number format, so a price of 10.0
  // is recorded as "10" and a missing side as "0 0".
  template <typename... Args>
  void record(const char* kind, const Args&... args) {
    std::ostringstream line;
    line << kind;
    ((line << ' ' << args), ...);
    mEvents.push_back(line.str());
  }

  Events mEvents;
};

class TradehallTest : public testing::Test {
 protected:
  // The counter is shared by exchanges across the whole process; without the reset the ids would
  // depend on which tests ran before.
  void SetUp() override {
    Tradehall::setNextIdForTesting(0);
    recorder.attach(exchange);
  }

  // Its default stocks include BHP, RIO and ANZ; the tests use XYZ as a code it does not know.
  Tradehall exchange;
  Recorder recorder;
};

// A feed follows a change of the best price or of its volume: the second order lifts the volume at
// 10.5 from 100 to 125. The third rests at 10.0, below the best bid, and gives no feed.
TEST_F(TradehallTest, FirstBidFeedsThenReportsAdded) {
  exchange.AddOrder("BHP", true, 10.5, 100, 7);
  EXPECT_EQ(recorder.take(), (Events{"feed BHP 10.5 100 0 0", "added 0 7 0"}));
  exchange.AddOrder("BHP", true, 10.5, 25, 8);
  EXPECT_EQ(recorder.take(), (Events{"feed BHP 10.5 125 0 0", "added 1 8 0"}));
  exchange.AddOrder("BHP", true, 10.0, 25, 9);
  EXPECT_EQ(recorder.take(), (Events{"added 2 9 0"}));
}

// An order that must be refused, with the code expected in its added callback. The name serves as
// the test's name and in messages.
struct RejectedAdd {
  const char* name;
  std::string stock;
  double price;
  long qty;
  int code;

  friend void PrintTo(const RejectedAdd& c, std::ostream* out) { *out << c.name; }
};

class TradehallRejectTest : public TradehallTest,
                            public testing::WithParamInterface<RejectedAdd> {};

// The refused order takes id 0 but rests nowhere, so removing 0 reports code 2, and the next good
// order gets id 1. That order's feed shows no bid, so the refused one left nothing in the book.
TEST_P(TradehallRejectTest, RejectsWithFirstFailingCheckAndUsesUpTheId) {
  const RejectedAdd& c = GetParam();
  exchange.AddOrder(c.stock, true, c.price, c.qty, -3);
  EXPECT_EQ(recorder.take(), (Events{"added 0 -3 " + std::to_string(c.code)}));
  exchange.RemoveOrder(0);
  EXPECT_EQ(recorder.take(), (Events{"removed 0 2"}));
  exchange.AddOrder("BHP", false, 1.0, 1, 4);
  EXPECT_EQ(recorder.take(), (Events{"feed BHP 0 0 1 1", "added 1 4 0"}));
}

// NaN compares false with everything, so a check written as price <= 0 would let it pass.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The cases with several faults fix the order of the checks, stock first, then price, then
// quantity: XYZ with price 0 and quantity 0 gives 3, BHP with the same values gives 4.
INSTANTIATE_TEST_SUITE_P(Checks, TradehallRejectTest,
                         testing::Values(RejectedAdd{"UnknownStock", "XYZ", 10.0, 10, 3},
                                         RejectedAdd{"LowerCaseStock", "bhp", 10.0, 10, 3},
                                         RejectedAdd{"EmptyStock", "", 10.0, 10, 3},
                                         RejectedAdd{"UnknownStockBeforePrice", "XYZ", 0.0, 0, 3},
                                         RejectedAdd{"ZeroPriceBeforeQty", "BHP", 0.0, 0, 4},
                                         RejectedAdd{"NegativePrice", "BHP", -1.0, 10, 4},
                                         RejectedAdd{"NaNPrice", "BHP", kNaN, 10, 4},
                                         RejectedAdd{"ZeroQty", "BHP", 1.0, 0, 5},
                                         RejectedAdd{"NegativeQty", "RIO", 1.0, -5, 5}),
                         [](const testing::TestParamInfo<RejectedAdd>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique within the suite.
                           return std::string(info.param.name);
                         });

// The smallest positive double and infinity are both valid prices, so the price check has no upper
// bound.
TEST_F(TradehallTest, AcceptsExtremePrices) {
  exchange.AddOrder("ANZ", true, std::numeric_limits<double>::denorm_min(), 1, 1);
  exchange.AddOrder("ANZ", false, std::numeric_limits<double>::infinity(), 1, 2);
  const Events events = recorder.take();
  // Must stop the test on failure, since the lines below index up to 3.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1], "added 0 1 0");
  EXPECT_EQ(events[2], "feed ANZ 4.94066e-324 1 inf 1");
  EXPECT_EQ(events[3], "added 1 2 0");
}

// Order 1 goes first, from below the best bid, so that order 0 is then the last bid and its
// removal empties the side, fed as 0 0. The loop at the end tries ids that were never given out,
// among them -1 and the largest int: each gets code 2 and no feed.
TEST_F(TradehallTest, RemovesOnceAndFeedsOnlyWhenTheTopMoves) {
  exchange.AddOrder("RIO", true, 10.0, 100, 1);
  exchange.AddOrder("RIO", true, 9.0, 50, 2);
  exchange.AddOrder("RIO", false, 11.0, 10, 3);
  recorder.take();

  exchange.RemoveOrder(1);  // below the top: no feed
  EXPECT_EQ(recorder.take(), (Events{"removed 1 0"}));
  exchange.RemoveOrder(0);  // the last bid
  EXPECT_EQ(recorder.take(), (Events{"feed RIO 0 0 11 10", "removed 0 0"}));
  exchange.RemoveOrder(0);
  EXPECT_EQ(recorder.take(), (Events{"removed 0 2"}));
  exchange.RemoveOrder(2);  // the only ask
  EXPECT_EQ(recorder.take(), (Events{"feed RIO 0 0 0 0", "removed 2 0"}));
  for (const int id : {-1, 3, kMaxInt}) {
    exchange.RemoveOrder(id);
    EXPECT_EQ(recorder.take(), (Events{"removed " + std::to_string(id) + " 2"}));
  }
}

// Two orders may carry the same client id, and a negative one is passed back as it came.
TEST_F(TradehallTest, EchoesClientIdsUnchecked) {
  exchange.AddOrder("BHP", true, 5.0, 1, -8);
  exchange.AddOrder("BHP", true, 4.0, 1, -8);
  EXPECT_EQ(recorder.take(), (Events{"feed BHP 5 1 0 0", "added 0 -8 0", "added 1 -8 0"}));
}

// The adds alternate between the exchanges, so the ids 0, 1 and 2 are spread over both; the last
// is used up by a refused order. Exchange ids are thus unique across the two, but removing id 1
// through the exchange that did not issue it gives code 2.
TEST_F(TradehallTest, ExchangesShareOneIdCounter) {
  Tradehall other({"XYZ"});
  Recorder otherRecorder;
  otherRecorder.attach(other);
  exchange.AddOrder("BHP", true, 1.0, 1, 0);
  other.AddOrder("XYZ", true, 1.0, 1, 0);
  exchange.AddOrder("XYZ", true, 1.0, 1, 0);
  EXPECT_EQ(recorder.take(), (Events{"feed BHP 1 1 0 0", "added 0 0 0", "added 2 0 3"}));
  EXPECT_EQ(otherRecorder.take(), (Events{"feed XYZ 1 1 0 0", "added 1 0 0"}));
  // Each exchange knows only its own orders.
  exchange.RemoveOrder(1);
  EXPECT_EQ(recorder.take(), (Events{"removed 1 2"}));
}

// The add on `another` falls between two adds on `own` and must not shift its ids, which run 0, 1,
// 2 with the refused order counted. The shared counter, having given out 0 before, goes on with 1.
TEST_F(TradehallTest, AnExchangeWithItsOwnCounterNumbersFromZeroAlone) {
  exchange.AddOrder("BHP", true, 1.0, 1, 0);  // takes shared id 0
  Tradehall own({"BHP"}, Tradehall::IdCounter::kOwn);
  Tradehall another({"BHP"}, Tradehall::IdCounter::kOwn);
  Recorder ownRecorder;
  ownRecorder.attach(own);
  own.AddOrder("BHP", true, 2.0, 1, 5);
  own.AddOrder("XYZ", true, 2.0, 1, 6);  // rejected, still takes an id
  another.AddOrder("BHP", true, 2.0, 1, 7);
  own.AddOrder("BHP", true, 2.0, 1, 8);
  EXPECT_EQ(ownRecorder.take(), (Events{"feed BHP 2 1 0 0", "added 0 5 0", "added 1 6 3",
                                        "feed BHP 2 2 0 0", "added 2 8 0"}));
  own.RemoveOrder(0);
  EXPECT_EQ(ownRecorder.take(), (Events{"feed BHP 2 1 0 0", "removed 0 0"}));
  // The shared counter went on from where it was.
  exchange.AddOrder("BHP", true, 1.0, 1, 0);
  EXPECT_EQ(recorder.take(),
            (Events{"feed BHP 1 1 0 0", "added 0 0 0", "feed BHP 1 2 0 0", "added 1 0 0"}));
}

// The second add brings the volume to 3 + 4 = 7, which shows both orders in the same book, and
// each change is fed once.
TEST_F(TradehallTest, RepeatedCodeGetsOneBook) {
  Tradehall twice({"XYZ", "XYZ"});
  Recorder twiceRecorder;
  twiceRecorder.attach(twice);
  twice.AddOrder("XYZ", true, 2.0, 3, 0);
  twice.AddOrder("XYZ", true, 2.0, 4, 0);
  EXPECT_EQ(twiceRecorder.take(),
            (Events{"feed XYZ 2 3 0 0", "added 0 0 0", "feed XYZ 2 7 0 0", "added 1 0 0"}));
}

// What happened in silence is read off afterwards: removing 0 again gives code 2, so it had gone,
// and removing 1 empties the bid side, so it was the only order left.
TEST_F(TradehallTest, WithoutCallbacksTheBooksChangeSilently) {
  exchange.unregisterOnOrderAdded();
  exchange.unregisterOnOrderRemoved();
  exchange.unregisterOnBestPriceFeed();
  exchange.AddOrder("BHP", true, 10.0, 100, 1);
  exchange.AddOrder("BHP", true, 10.0, 50, 2);
  exchange.RemoveOrder(0);
  EXPECT_TRUE(recorder.take().empty());

  recorder.attach(exchange);
  exchange.RemoveOrder(0);
  exchange.RemoveOrder(1);
  EXPECT_EQ(recorder.take(), (Events{"removed 0 2", "feed BHP 0 0 0 0", "removed 1 0"}));
}

TEST_F(TradehallTest, RegisteringReplacesTheEarlierCallback) {
  int calls = 0;
  exchange.registerOnOrderRemoved([&calls](int, int) { ++calls; });
  exchange.RemoveOrder(5);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(recorder.take().empty());
}

TEST_F(TradehallTest, IdsRunOutWithoutRepeatingOrOverflowing) {
  Tradehall::setNextIdForTesting(kMaxInt - 1);
  exchange.AddOrder("BHP", true, 1.0, 1, 1);
  exchange.AddOrder("XYZ", true, 1.0, 1, 2);  // takes the last id
  exchange.AddOrder("BHP", true, 2.0, 1, 3);
  exchange.AddOrder("BHP", true, 2.0, 1, 4);
  const std::string last = std::to_string(kMaxInt);
  EXPECT_EQ(recorder.take(),
            (Events{"feed BHP 1 1 0 0", "added " + std::to_string(kMaxInt - 1) + " 1 0",
                    "added " + last + " 2 3", "added -1 3 1", "added -1 4 1"}));
  // Resting orders stay removable once ids have run out.
  exchange.RemoveOrder(kMaxInt - 1);
  EXPECT_EQ(recorder.take(),
            (Events{"feed BHP 0 0 0 0", "removed " + std::to_string(kMaxInt - 1) + " 0"}));
}

// The queue at 10.0 as (id, qty) pairs, front first.
std::vector<std::pair<int, long>> queueAt(const Tradehall& exchange, double price) {
  std::vector<std::pair<int, long>> queue;
  // Looks at the bid side of BHP only; a price at which nothing rests gives an empty list.
  for (const Order& order : exchange.getOrders("BHP", true, price)) {
    queue.emplace_back(order.getId(), order.getQty());
  }
  return queue;
}

// Bids of 100, 50 and 25 at 10.0 (ids 0, 1, 2) and 40 alone at 9.5 (id 3).
class QueueTest : public TradehallTest {
 protected:
  // The base SetUp must run first: it resets the ids, so these orders get 0 to 3, and attaches the
  // recorder. The last take() drops the events of the four adds, so a test sees just its own.
  void SetUp() override {
    TradehallTest::SetUp();
    exchange.AddOrder("BHP", true, 10.0, 100, 10);
    exchange.AddOrder("BHP", true, 10.0, 50, 11);
    exchange.AddOrder("BHP", true, 10.0, 25, 12);
    exchange.AddOrder("BHP", true, 9.5, 40, 13);
    recorder.take();
  }
};

// A queue position is the number of orders ahead and the shares they hold, counted within one
// price level. Order 2 has 100 + 50 = 150 shares ahead, then 50 once order 0 has gone. Order 3 is
// alone at 9.5 and stands at 0, although better bids rest at 10.0.
TEST_F(QueueTest, ShowsEachOrdersPlace) {
  EXPECT_EQ(queueAt(exchange, 10.0),
            (std::vector<std::pair<int, long>>{{0, 100}, {1, 50}, {2, 25}}));
  EXPECT_EQ(queueAt(exchange, 9.5), (std::vector<std::pair<int, long>>{{3, 40}}));
  EXPECT_TRUE(queueAt(exchange, 9.0).empty());
  EXPECT_TRUE(exchange.getOrders("XYZ", true, 10.0).empty());
  EXPECT_TRUE(exchange.getOrders("BHP", false, 10.0).empty());
  EXPECT_EQ(exchange.getQueuePosition(0), (QueuePosition{0, 0}));
  EXPECT_EQ(exchange.getQueuePosition(1), (QueuePosition{1, 100}));
  EXPECT_EQ(exchange.getQueuePosition(2), (QueuePosition{2, 150}));
  EXPECT_EQ(exchange.getQueuePosition(3), (QueuePosition{0, 0}));
  EXPECT_EQ(exchange.getQueuePosition(4), std::nullopt);
  exchange.RemoveOrder(0);
  EXPECT_EQ(exchange.getQueuePosition(0), std::nullopt);
  EXPECT_EQ(exchange.getQueuePosition(2), (QueuePosition{1, 50}));
}

// Prices no order can have name no level: NaN would otherwise compare
// equivalent to a level's price and find its queue.
TEST_F(QueueTest, APriceNoOrderCanHaveShowsNoQueue) {
  for (const double price :
       {std::nan(""), -std::nan(""), 0.0, -10.0, -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE(queueAt(exchange, price).empty()) << price;
    EXPECT_TRUE(exchange.getOrders("BHP", false, price).empty()) << price;
  }
}

// One call of reduceOrder: `qty` is the number of shares to take off, not what should remain, and
// `code` is the value the call returns. The other fields describe callbacks and books after it.
struct Reduction {
  const char* name;
  int id;
  long qty;
  int code;
  Events events;
  std::vector<std::pair<int, long>> queue;  // at 10.0 afterwards
  long alone;                               // the order at 9.5 afterwards
};

class ReduceTest : public QueueTest, public testing::WithParamInterface<Reduction> {};

// Unlike adds and removals, a refused reduction is told through the return value alone: the cases
// with codes 2 and 5 expect no callback.
TEST_P(ReduceTest, KeepsThePlaceAndFeedsTheTop) {
  const Reduction& c = GetParam();
  EXPECT_EQ(exchange.reduceOrder(c.id, c.qty), c.code);
  EXPECT_EQ(recorder.take(), c.events);
  EXPECT_EQ(queueAt(exchange, 10.0), c.queue);
  // No case touches this order's place at 9.5, so at(0) finds it; had it vanished, at() would
  // throw and fail the test.
  EXPECT_EQ(exchange.getOrders("BHP", true, 9.5).at(0).getQty(), c.alone);
  exchange.verify();
  // Orders that arrive later queue behind the reduced one.
  exchange.AddOrder("BHP", true, 10.0, 5, 14);
  // The new order gets id 4, so a reduction uses up no id.
  EXPECT_EQ(queueAt(exchange, 10.0).back(), (std::pair<int, long>{4, 5}));
}

// The volume at 10.0 starts at 175, so taking 30 off the front order feeds 145, and 49 off the
// middle one feeds 126. Taking off all that is left, or more, removes the order and reports it as
// removed after the feed: 1000 off an order of 100 leaves 175 - 100 = 75. A change at 9.5 lies
// below the best bid and is not fed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReduceTest,
    testing::Values(
        Reduction{"Front", 0, 30, 0, {"feed BHP 10 145 0 0"}, {{0, 70}, {1, 50}, {2, 25}}, 40},
        Reduction{"Middle", 1, 49, 0, {"feed BHP 10 126 0 0"}, {{0, 100}, {1, 1}, {2, 25}}, 40},
        Reduction{"BelowTheTop", 3, 10, 0, {}, {{0, 100}, {1, 50}, {2, 25}}, 30},
        Reduction{
            "ToZero", 2, 25, 0, {"feed BHP 10 150 0 0", "removed 2 0"}, {{0, 100}, {1, 50}}, 40},
        Reduction{"ByMoreThanIsLeft",
                  0,
                  1000,
                  0,
                  {"feed BHP 10 75 0 0", "removed 0 0"},
                  {{1, 50}, {2, 25}},
                  40},
        Reduction{"UnknownId", 99, 1, 2, {}, {{0, 100}, {1, 50}, {2, 25}}, 40},
        Reduction{"ZeroShares", 0, 0, 5, {}, {{0, 100}, {1, 50}, {2, 25}}, 40},
        Reduction{"NegativeShares", 0, -5, 5, {}, {{0, 100}, {1, 50}, {2, 25}}, 40}),
    [](const testing::TestParamInfo<Reduction>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Talvoro::Exchange
