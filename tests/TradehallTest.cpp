#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Tradehall.h"

namespace Talvoro::Exchange {
namespace {

using Events = std::vector<std::string>;
constexpr int kMaxInt = std::numeric_limits<int>::max();

// Records every callback of an exchange as one line of text.
class Recorder {
 public:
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
  void SetUp() override {
    Tradehall::setNextIdForTesting(0);
    recorder.attach(exchange);
  }

  Tradehall exchange;
  Recorder recorder;
};

TEST_F(TradehallTest, FirstBidFeedsThenReportsAdded) {
  exchange.AddOrder("BHP", true, 10.5, 100, 7);
  EXPECT_EQ(recorder.take(), (Events{"feed BHP 10.5 100 0 0", "added 0 7 0"}));
  exchange.AddOrder("BHP", true, 10.5, 25, 8);
  EXPECT_EQ(recorder.take(), (Events{"feed BHP 10.5 125 0 0", "added 1 8 0"}));
  exchange.AddOrder("BHP", true, 10.0, 25, 9);
  EXPECT_EQ(recorder.take(), (Events{"added 2 9 0"}));
}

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

TEST_P(TradehallRejectTest, RejectsWithFirstFailingCheckAndUsesUpTheId) {
  const RejectedAdd& c = GetParam();
  exchange.AddOrder(c.stock, true, c.price, c.qty, -3);
  EXPECT_EQ(recorder.take(), (Events{"added 0 -3 " + std::to_string(c.code)}));
  exchange.RemoveOrder(0);
  EXPECT_EQ(recorder.take(), (Events{"removed 0 2"}));
  exchange.AddOrder("BHP", false, 1.0, 1, 4);
  EXPECT_EQ(recorder.take(), (Events{"feed BHP 0 0 1 1", "added 1 4 0"}));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
                           return std::string(info.param.name);
                         });

TEST_F(TradehallTest, AcceptsExtremePrices) {
  exchange.AddOrder("ANZ", true, std::numeric_limits<double>::denorm_min(), 1, 1);
  exchange.AddOrder("ANZ", false, std::numeric_limits<double>::infinity(), 1, 2);
  const Events events = recorder.take();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1], "added 0 1 0");
  EXPECT_EQ(events[2], "feed ANZ 4.94066e-324 1 inf 1");
  EXPECT_EQ(events[3], "added 1 2 0");
}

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

TEST_F(TradehallTest, EchoesClientIdsUnchecked) {
  exchange.AddOrder("BHP", true, 5.0, 1, -8);
  exchange.AddOrder("BHP", true, 4.0, 1, -8);
  EXPECT_EQ(recorder.take(), (Events{"feed BHP 5 1 0 0", "added 0 -8 0", "added 1 -8 0"}));
}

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

TEST_F(TradehallTest, RepeatedCodeGetsOneBook) {
  Tradehall twice({"XYZ", "XYZ"});
  Recorder twiceRecorder;
  twiceRecorder.attach(twice);
  twice.AddOrder("XYZ", true, 2.0, 3, 0);
  twice.AddOrder("XYZ", true, 2.0, 4, 0);
  EXPECT_EQ(twiceRecorder.take(),
            (Events{"feed XYZ 2 3 0 0", "added 0 0 0", "feed XYZ 2 7 0 0", "added 1 0 0"}));
}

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

}  // namespace
}  // namespace Talvoro::Exchange
