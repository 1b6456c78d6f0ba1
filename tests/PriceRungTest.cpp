#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "PriceRung.h"

namespace Talvoro::Exchange {
namespace {

constexpr long kMaxLong = std::numeric_limits<long>::max();

TEST(PriceRungTest, NewLevelIsEmpty) {
  const PriceRung level;
  EXPECT_TRUE(level.empty());
  EXPECT_EQ(level.getVolume(), 0);
  EXPECT_TRUE(level.getOrderIds().empty());
}

TEST(PriceRungTest, QueuesInArrivalOrderAndSumsVolume) {
  PriceRung level;
  level.addOrder(1, 10.0, 100);
  level.addOrder(2, 10.0, 50);
  level.addOrder(3, 10.0, 25);
  EXPECT_EQ(level.getOrderIds(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(level.getVolume(), 175);
  EXPECT_FALSE(level.empty());
}

TEST(PriceRungTest, RemovalKeepsTheOrderOfTheRest) {
  PriceRung level;
  level.addOrder(1, 10.0, 100);
  level.addOrder(2, 10.0, 50);
  level.addOrder(3, 10.0, 25);
  level.removeOrder(2);
  EXPECT_EQ(level.getOrderIds(), (std::vector<int>{1, 3}));
  EXPECT_EQ(level.getVolume(), 125);
  level.removeOrder(1);
  level.removeOrder(3);
  EXPECT_TRUE(level.empty());
  EXPECT_EQ(level.getVolume(), 0);
}

TEST(PriceRungTest, RemovingAnUnknownIdThrowsAndChangesNothing) {
  PriceRung level;
  level.addOrder(1, 10.0, 100);
  try {
    level.removeOrder(7);
    FAIL() << "no exception";
  } catch (const char* what) {
    EXPECT_STREQ(what, "order not found");
  }
  EXPECT_EQ(level.getOrderIds(), (std::vector<int>{1}));
  EXPECT_EQ(level.getVolume(), 100);
}

TEST(PriceRungTest, VolumeBeyondLongRangeIsClampedAndEveryOrderStaysRemovable) {
  PriceRung level;
  level.addOrder(1, 10.0, kMaxLong);
  level.addOrder(2, 10.0, kMaxLong);
  level.addOrder(3, 10.0, 5);
  EXPECT_EQ(level.getVolume(), kMaxLong);
  level.removeOrder(1);
  EXPECT_EQ(level.getVolume(), kMaxLong);
  level.removeOrder(2);
  EXPECT_EQ(level.getVolume(), 5);
  level.removeOrder(3);
  EXPECT_TRUE(level.empty());
}

TEST(PriceRungTest, LongQueueKeepsOrderThroughRemovalsAnywhere) {
  PriceRung level;
  std::vector<int> expected;
  for (int id = 0; id < 1000; ++id) {
    level.addOrder(id, 10.0, id + 1);
    expected.push_back(id);
  }
  // Remove from the middle, the back and the front, enough to compact.
  std::mt19937 random(7);
  long volume = 1000 * 1001 / 2;
  while (expected.size() > 10) {
    const size_t pick = random() % expected.size();
    level.removeOrder(expected[pick]);
    volume -= expected[pick] + 1;
    expected.erase(expected.begin() + static_cast<long>(pick));
    ASSERT_EQ(level.getVolume(), volume);
  }
  EXPECT_EQ(level.getOrderIds(), expected);
  // Adding after compaction still queues at the back.
  level.addOrder(5000, 10.0, 1);
  expected.push_back(5000);
  EXPECT_EQ(level.getOrderIds(), expected);
}

TEST(PriceRungTest, IdsOutOfOrderAreFoundToo) {
  PriceRung level;
  for (const int id : {50, 7, 90, -3, 8}) {
    level.addOrder(id, 1.0, 1);
  }
  level.removeOrder(90);
  level.removeOrder(-3);
  EXPECT_EQ(level.getOrderIds(), (std::vector<int>{50, 7, 8}));
  EXPECT_THROW(level.removeOrder(90), const char*);
  level.removeOrder(50);
  level.removeOrder(7);
  level.removeOrder(8);
  EXPECT_TRUE(level.empty());
  EXPECT_EQ(level.getVolume(), 0);
}

TEST(PriceRungTest, RemovedIdIsNotFoundAgain) {
  PriceRung level;
  level.addOrder(1, 1.0, 5);
  level.addOrder(2, 1.0, 6);
  level.removeOrder(1);
  EXPECT_THROW(level.removeOrder(1), const char*);
  EXPECT_EQ(level.getVolume(), 6);
}

TEST(FindOrderTest, MatchesTheEntryIdAndNamesItsTypes) {
  static_assert(std::is_same_v<FindOrder::argument_type, PriceRung::QueueEntry>);
  static_assert(std::is_same_v<FindOrder::result_type, bool>);
  const FindOrder find(4);
  EXPECT_TRUE(find({4, Order(4, 1.0, 1)}));
  EXPECT_FALSE(find({5, Order(4, 1.0, 1)}));
}

}  // namespace
}  // namespace Talvoro::Exchange
