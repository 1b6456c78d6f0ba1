#include "PriceRung.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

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

TEST(FindOrderTest, MatchesTheEntryIdAndNamesItsTypes) {
  static_assert(std::is_same_v<FindOrder::argument_type, PriceRung::QueueEntry>);
  static_assert(std::is_same_v<FindOrder::result_type, bool>);
  const FindOrder find(4);
  EXPECT_TRUE(find({4, Order(4, 1.0, 1)}));
  EXPECT_FALSE(find({5, Order(4, 1.0, 1)}));
}

}  // namespace
}  // namespace Talvoro::Exchange
