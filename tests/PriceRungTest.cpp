/*
 * Tests one price level as a first-in, first-out queue whose order records live in a separate
 * pool. The level and the pool must stay paired, so the fixture holds one of each and passes that
 * pool whenever orders are added, removed, listed or verified. Removal takes a handle rather than
 * an id, and the fixture's map translates between them. The last test covers the FindOrder
 * predicate without a level.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <type_traits>
#include <vector>

#include "PriceRung.h"

namespace Talvoro::Exchange {
namespace {

constexpr long kMaxLong = std::numeric_limits<long>::max();

// One bid level at 10.0 with its order pool, as a book holds them.
class PriceRungTest : public testing::Test {
 protected:
  // The number given to addOrder must be given to verify as well, so both take it from here.
  static constexpr std::uint32_t kSelf = 7;

  PriceRung::Handle add(int id, long qty) {
    const PriceRung::Handle order = level.addOrder(orders, kSelf, id, qty);
    handles[id] = order;
    return order;
  }
  void remove(int id) {
    // at() throws for an id that is not queued. Erasing the entry afterwards keeps a handle from
    // being used once its record is freed.
    level.removeOrder(orders, handles.at(id));
    handles.erase(id);
  }
  std::vector<int> ids() const {
    std::vector<int> queued;
    for (const Order& order : level.getOrders(orders)) {
      EXPECT_EQ(order.getPrice(), 10.0);
      queued.push_back(order.getId());
    }
    return queued;
  }

  PriceRung::OrderPool orders;
  PriceRung level{true, 10.0};
  std::map<int, PriceRung::Handle> handles;
};

TEST_F(PriceRungTest, NewLevelIsEmptyAndKnowsItsSideAndPrice) {
  EXPECT_TRUE(level.empty());
  EXPECT_EQ(level.getVolume(), 0);
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(level.bidSide());
  EXPECT_EQ(level.getPrice(), 10.0);
  const PriceRung ask(false, 10.5);
  EXPECT_FALSE(ask.bidSide());
  EXPECT_EQ(ask.getPrice(), 10.5);
}

TEST_F(PriceRungTest, QueuesInArrivalOrderAndSumsVolume) {
  add(1, 100);
  add(2, 50);
  add(3, 25);
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(level.getVolume(), 175);
  EXPECT_EQ(level.getOrderCount(), 3u);
  EXPECT_NO_THROW(level.verify(orders, kSelf));
}

TEST_F(PriceRungTest, RemovalAnywhereKeepsTheOrderOfTheRestAndFreesTheRecord) {
  for (const int id : {1, 2, 3, 4}) {
    add(id, id * 10);
  }
  remove(2);  // middle
  EXPECT_EQ(ids(), (std::vector<int>{1, 3, 4}));
  remove(4);  // back
  remove(1);  // front
  EXPECT_EQ(ids(), (std::vector<int>{3}));
  EXPECT_EQ(level.getVolume(), 30);
  // Three of the four records have gone back to the pool, so removal must free the record as well
  // as unlink it.
  EXPECT_EQ(orders.size(), 1u);
  add(5, 1);  // still queues at the back
  EXPECT_EQ(ids(), (std::vector<int>{3, 5}));
  remove(3);
  remove(5);
  EXPECT_TRUE(level.empty());
  EXPECT_EQ(level.getVolume(), 0);
  EXPECT_EQ(orders.size(), 0u);
  EXPECT_NO_THROW(level.verify(orders, kSelf));
}

TEST_F(PriceRungTest, VolumeBeyondLongRangeIsClampedAndEveryOrderStaysRemovable) {
  add(1, kMaxLong);
  add(2, kMaxLong);
  add(3, 5);
  EXPECT_EQ(level.getVolume(), kMaxLong);
  remove(1);
  // The true sum is now the maximum plus 5, still beyond the range. Subtracting from the clamped
  // figure would give 0 here, so the level has to keep track of more than the volume it reports.
  EXPECT_EQ(level.getVolume(), kMaxLong);
  remove(2);
  EXPECT_EQ(level.getVolume(), 5);
  remove(3);
  EXPECT_TRUE(level.empty());
}

TEST_F(PriceRungTest, LongQueueKeepsOrderThroughRandomRemovals) {
  std::vector<int> expected;
  for (int id = 0; id < 5000; ++id) {
    add(id, id + 1);
    expected.push_back(id);
  }
  std::mt19937 random(7);
  // Order id has quantity id + 1, so the total is 1 + 2 + ... + 5000 = 12502500.
  long volume = 5000L * 5001 / 2;
  while (expected.size() > 10) {
    const size_t pick = random() % expected.size();
    remove(expected[pick]);
    // The quantity is worked out from the id, so this must come before the erase shifts another id
    // into that position.
    volume -= expected[pick] + 1;
    expected.erase(expected.begin() + static_cast<long>(pick));
    ASSERT_EQ(level.getVolume(), volume);
  }
  EXPECT_EQ(ids(), expected);
  EXPECT_NO_THROW(level.verify(orders, kSelf));
}

TEST(FindOrderTest, MatchesTheOrderIdAndNamesItsTypes) {
  static_assert(std::is_same_v<FindOrder::argument_type, QueuedOrder>);
  static_assert(std::is_same_v<FindOrder::result_type, bool>);
  const FindOrder find(4);
  // The predicate holds 4 and matches the second field; the other fields are the same in both
  // records, so only the id decides.
  EXPECT_TRUE(find(QueuedOrder{1, 4, 0, PriceRung::kNone, PriceRung::kNone}));
  EXPECT_FALSE(find(QueuedOrder{1, 5, 0, PriceRung::kNone, PriceRung::kNone}));
}

}  // namespace
}  // namespace Talvoro::Exchange
