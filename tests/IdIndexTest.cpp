#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "IdIndex.h"

namespace Talvoro::Exchange {
namespace {

constexpr int kMinInt = std::numeric_limits<int>::min();
constexpr int kMaxInt = std::numeric_limits<int>::max();

std::map<int, long> contents(const IdIndex<long>& index) {
  std::map<int, long> seen;
  index.forEach([&seen](int id, long value) {
    EXPECT_TRUE(seen.emplace(id, value).second) << "id " << id << " listed twice";
  });
  return seen;
}

TEST(IdIndexTest, FindsWhatWasSetUntilErased) {
  IdIndex<long> index;
  EXPECT_EQ(index.find(0), nullptr);
  index.set(0, 15);
  index.set(5000, 25);
  index.set(0, 35);  // replaces
  ASSERT_NE(index.find(0), nullptr);
  EXPECT_EQ(*index.find(0), 35);
  EXPECT_EQ(*index.find(5000), 25);
  EXPECT_EQ(index.find(1), nullptr);
  EXPECT_EQ(index.size(), 2u);
  index.erase(0);
  index.erase(0);  // erasing an absent id changes nothing
  index.erase(123456789);
  EXPECT_EQ(index.find(0), nullptr);
  EXPECT_EQ(index.size(), 1u);
  long taken = 0;
  EXPECT_FALSE(index.take(0, taken));
  EXPECT_TRUE(index.take(5000, taken));
  EXPECT_EQ(taken, 25);
  EXPECT_EQ(index.find(5000), nullptr);
  EXPECT_EQ(index.size(), 0u);
}

TEST(IdIndexTest, TakesAnyInt) {
  IdIndex<long> index;
  const int ids[] = {-1, -2, -3, kMinInt, kMaxInt, 0, 7};
  for (const int id : ids) {
    index.set(id, id / 2);
  }
  for (const int id : ids) {
    ASSERT_NE(index.find(id), nullptr) << id;
    EXPECT_EQ(*index.find(id), id / 2);
  }
  EXPECT_EQ(contents(index).size(), std::size(ids));
  for (const int id : ids) {
    index.erase(id);
    EXPECT_EQ(index.find(id), nullptr) << id;
  }
  EXPECT_EQ(index.size(), 0u);
}

// Long random runs against a std::map, through many rounds of growing and
// shrinking, with lookups while a move between tables is under way.
class IdIndexModelTest : public testing::TestWithParam<unsigned> {};

TEST_P(IdIndexModelTest, AgreesWithAMapAfterEveryStep) {
  std::mt19937 random(GetParam());
  IdIndex<long> index;
  std::map<int, long> model;
  int next = 0;
  for (int step = 0; step < 200000; ++step) {
    // Phases of mostly adding and mostly removing make the table resize.
    const bool growing = (step / 20000) % 2 == 0;
    const unsigned roll = random() % 100;
    if (roll < (growing ? 70u : 30u)) {
      const int id = roll % 10 == 0 ? static_cast<int>(random()) : next++;
      index.set(id, step);
      model[id] = step;
    } else if (!model.empty()) {
      auto victim = model.lower_bound(static_cast<int>(random() % (next + 1)));
      if (victim == model.end()) {
        victim = model.begin();
      }
      // Half the removals take the value out in the same lookup.
      long taken = -1;
      if (roll % 2 == 0) {
        ASSERT_TRUE(index.take(victim->first, taken)) << "step " << step;
        ASSERT_EQ(taken, victim->second) << "step " << step;
      } else {
        index.erase(victim->first);
      }
      const int gone = victim->first;
      model.erase(victim);
      ASSERT_FALSE(index.take(gone, taken)) << "step " << step;
    }
    const int probe = static_cast<int>(random() % (next + 2)) - 1;
    const auto expected = model.find(probe);
    const long* found = index.find(probe);
    ASSERT_EQ(found == nullptr, expected == model.end()) << "step " << step << " id " << probe;
    if (found != nullptr) {
      ASSERT_EQ(*found, expected->second) << "step " << step;
    }
    ASSERT_EQ(index.size(), model.size()) << "step " << step;
  }
  EXPECT_EQ(contents(index), model);
}

INSTANTIATE_TEST_SUITE_P(Seeds, IdIndexModelTest, testing::Values(1u, 2u, 3u));

// With multiplier 1, every small key's home is slot 0: one run as long as
// the table is full. While a grown table takes over, the old table's moved
// slots are given back; the entries still to move sit at the end of that
// run and must stay reachable.
TEST(HashTableTest, EntriesStillToMoveStayReachableWhileTheOldTableShrinks) {
  detail::HashTable<std::uint32_t> table(1);
  constexpr std::uint32_t kKeys = 1800;
  for (std::uint32_t key = 0; key < kKeys; ++key) {
    table.set(key, key * 3);
    if (key % 16 == 0) {
      for (std::uint32_t earlier = 0; earlier <= key; ++earlier) {
        const std::uint32_t* value = table.find(earlier);
        ASSERT_NE(value, nullptr) << "key " << earlier << " after " << key << " were set";
        ASSERT_EQ(*value, earlier * 3);
      }
    }
  }
  EXPECT_EQ(table.size(), kKeys);
}

// Memory follows the live entries, not the span of ids they came from.
TEST(IdIndexTest, CapacityFollowsTheLiveEntries) {
  IdIndex<long> index;
  for (int id = 0; id < 1000000; ++id) {
    index.set(id, id);
    if (id >= 3) {
      index.erase(id - 3);
    }
  }
  EXPECT_EQ(index.size(), 3u);
  EXPECT_LE(index.capacity(), 128u);

  // One live id in every 4,096, the rest come and go.
  IdIndex<long> sparse;
  for (int id = 0; id < (1 << 22); ++id) {
    sparse.set(id, id);
    if (id % 4096 != 0) {
      sparse.erase(id);
    }
  }
  EXPECT_EQ(sparse.size(), 1024u);
  EXPECT_LE(sparse.capacity(), 40u * 1024u);  // a page of 32 ids and a table slot or two each
  EXPECT_EQ(contents(sparse).begin()->first, 0);
}

}  // namespace
}  // namespace Talvoro::Exchange
