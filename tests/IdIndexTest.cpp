#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "IdIndex.h"

namespace Talvoro::Exchange {
namespace {

TEST(IdIndexTest, FindsWhatWasSetUntilErased) {
  IdIndex<double> index;
  EXPECT_EQ(index.find(0), nullptr);
  index.set(0, 1.5);
  index.set(5000, 2.5);  // a second page
  index.set(0, 3.5);     // replaces
  ASSERT_NE(index.find(0), nullptr);
  EXPECT_EQ(*index.find(0), 3.5);
  EXPECT_EQ(*index.find(5000), 2.5);
  EXPECT_EQ(index.find(1), nullptr);
  EXPECT_EQ(index.size(), 2u);
  index.erase(0);
  index.erase(0);  // erasing an absent id changes nothing
  index.erase(123456789);
  EXPECT_EQ(index.find(0), nullptr);
  EXPECT_EQ(index.size(), 1u);
}

TEST(IdIndexTest, TakesAnyInt) {
  IdIndex<int> index;
  const int ids[] = {-1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 7};
  for (const int id : ids) {
    index.set(id, id / 2);
  }
  for (const int id : ids) {
    ASSERT_NE(index.find(id), nullptr) << id;
    EXPECT_EQ(*index.find(id), id / 2);
  }
  std::vector<int> seen;
  index.forEach([&seen](int id, int) { seen.push_back(id); });
  EXPECT_EQ(seen, (std::vector<int>{7, std::numeric_limits<int>::max(),
                                    std::numeric_limits<int>::min(), -1}));
}

TEST(IdIndexTest, PagesComeAndGoWithTheirEntries) {
  IdIndex<int> index;
  // Ids pass through many pages while only a few are live at a time, as
  // when orders are added and removed for hours.
  for (int id = 0; id < 1000000; ++id) {
    index.set(id, id);
    if (id >= 3) {
      index.erase(id - 3);
    }
  }
  EXPECT_EQ(index.size(), 3u);
  std::vector<std::pair<int, int>> live;
  index.forEach([&live](int id, int value) { live.emplace_back(id, value); });
  EXPECT_EQ(live, (std::vector<std::pair<int, int>>{
                      {999997, 999997}, {999998, 999998}, {999999, 999999}}));
}

}  // namespace
}  // namespace Talvoro::Exchange
