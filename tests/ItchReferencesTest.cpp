// The table of live ITCH references: every pattern of references a feed
// (or an attacker) can send, checked against a plain map, and the memory it
// holds once orders leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "itch/ItchReferences.h"

namespace {

using limitbook_tools::ItchReferences;
using Placed = ItchReferences::Placed;

constexpr std::uint64_t kPage = ItchReferences::kPageSize;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The table beside a plain map of the same orders.
class Checked {
 public:
  void insert(std::uint64_t reference) {
    ASSERT_EQ(mTable.find(reference), nullptr) << reference;
    const Placed placed(mNext++, static_cast<std::uint16_t>(reference % 65521));
    mTable.insert(reference, placed);
    mModel[reference] = placed;
  }
  void erase(std::uint64_t reference) {
    ASSERT_NE(mTable.find(reference), nullptr) << reference;
    mTable.erase(reference);
    mModel.erase(reference);
  }
  // Every live reference found with its own value, and a few that are not.
  void check(std::mt19937_64& random) const {
    ASSERT_EQ(mTable.size(), mModel.size());
    for (const auto& [reference, placed] : mModel) {
      const Placed* found = mTable.find(reference);
      ASSERT_NE(found, nullptr) << reference;
      ASSERT_EQ(found->order(), placed.order()) << reference;
      ASSERT_EQ(found->locate(), placed.locate()) << reference;
    }
    for (int i = 0; i < 100; ++i) {
      const std::uint64_t other = random();
      ASSERT_EQ(mTable.find(other) != nullptr, mModel.count(other) == 1) << other;
    }
  }
  void eraseAll() {
    while (!mModel.empty()) {
      erase(mModel.begin()->first);
    }
  }
  std::vector<std::uint64_t> live() const {
    std::vector<std::uint64_t> references;
    for (const auto& entry : mModel) {
      references.push_back(entry.first);
    }
    return references;
  }
  const ItchReferences& table() const { return mTable; }

 private:
  ItchReferences mTable;
  std::unordered_map<std::uint64_t, Placed> mModel;
  std::uint32_t mNext = 0;
};

struct Pattern {
  std::string name;
  // The i-th reference a feed of this pattern sends.
  std::function<std::uint64_t(std::uint64_t i, std::mt19937_64& random)> reference;
};

void PrintTo(const Pattern& pattern, std::ostream* out) { *out << pattern.name; }

std::vector<Pattern> patterns() {
  return {
      {"Dense", [](std::uint64_t i, std::mt19937_64&) { return i + 1; }},
      {"Sparse", [](std::uint64_t i, std::mt19937_64&) { return i * kPage * 37 + 5; }},
      {"Descending", [](std::uint64_t i, std::mt19937_64&) { return 50'000'000 - i * 3; }},
      {"FromTheTop", [](std::uint64_t i, std::mt19937_64&) { return kMax - i; }},
      {"EndsOfTheRange",
       [](std::uint64_t i, std::mt19937_64&) { return i % 2 == 0 ? i / 2 : kMax - i / 2; }},
      {"Random", [](std::uint64_t, std::mt19937_64& random) { return random(); }},
      {"BackIntoOldPages",
       [](std::uint64_t i, std::mt19937_64& random) {
         // Mostly rising, and every eighth one into the pages behind,
         // where survivors have left them packed.
         return i % 8 == 0 && i > 0 ? random() % (i * 2) : i * 2;
       }},
      {"RisingWithJumps",
       [](std::uint64_t i, std::mt19937_64& random) {
         return i * 3 + (random() % 1000 == 0 ? kPage * ItchReferences::kMaxPages * 2 : 0);
       }},
  };
}

class ReferencePatternTest : public testing::TestWithParam<Pattern> {};

// Orders arrive in the pattern and leave at random, some resting long:
// the table answers as the map does, and once every order has gone it
// holds no page and nothing in its hash map.
TEST_P(ReferencePatternTest, FindsWhatTheMapFindsAndKeepsNothingOnceEmpty) {
  std::mt19937_64 random(7);
  Checked checked;
  std::vector<std::uint64_t> recent;
  for (std::uint64_t i = 0; i < 60'000; ++i) {
    const std::uint64_t reference = GetParam().reference(i, random);
    if (checked.table().find(reference) != nullptr) {
      continue;  // a pattern may repeat one, as a fault in a feed does
    }
    checked.insert(reference);
    recent.push_back(reference);
    // Most orders leave soon; one in twenty rests until the end.
    while (recent.size() > 50) {
      const size_t at = random() % recent.size();
      if (random() % 20 != 0) {
        checked.erase(recent[at]);
      }
      recent[at] = recent.back();
      recent.pop_back();
    }
    if (i % 20'000 == 0) {
      checked.check(random);
    }
  }
  checked.check(random);
  checked.eraseAll();
  checked.check(random);
  EXPECT_EQ(checked.table().pages(), 0U);
  EXPECT_EQ(checked.table().packedPages(), 0U);
  EXPECT_EQ(checked.table().spilled(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ReferencePatternTest, testing::ValuesIn(patterns()),
                         [](const testing::TestParamInfo<Pattern>& info) {
                           return info.param.name;
                         });

// A day's references come densely: once the first page has proved the run,
// each page after it is made at its first reference, and no later order
// waits in the hash map for its page to be made.
TEST(ReferenceTableTest, ADenseRunFillsPagesFromTheirFirstReference) {
  Checked checked;
  constexpr std::uint64_t kPages = 64;
  for (std::uint64_t reference = 0; reference < kPages * kPage; ++reference) {
    checked.insert(reference);
  }
  EXPECT_EQ(checked.table().pages(), kPages);
  EXPECT_LT(checked.table().spilled(), kPage / 8);
}

// Orders that rest all day leave their pages thin: such a page gives its
// orders to the hash map instead of being kept for them.
TEST(ReferenceTableTest, FewSurvivorsHoldNoPage) {
  std::mt19937_64 random(11);
  Checked checked;
  constexpr std::uint64_t kPages = 2'000;
  for (std::uint64_t reference = 0; reference < kPages * kPage; ++reference) {
    checked.insert(reference);
    // Each reference two pages back leaves, unless it is one of its page's
    // two survivors.
    if (reference >= 2 * kPage && (reference - 2 * kPage) % kPage >= 2) {
      checked.erase(reference - 2 * kPage);
    }
  }
  // Two survivors a page, 4,000 orders in all, and the newest pages full.
  EXPECT_LE(checked.table().pages(), 8U);
  EXPECT_GE(checked.table().spilled(), 2 * (kPages - 8));
  checked.check(random);
  checked.eraseAll();
  EXPECT_EQ(checked.table().pages(), 0U);
}

// A day's survivors are scattered: pages behind the newest that hold a
// tenth of their orders are packed, every order still found as the rest
// of each page's orders leave in any order and new ones come back into
// the gaps, until a page returns to full and then leaves altogether.
TEST(ReferenceTableTest, ThinPagesArePackedAndEveryOrderIsStillFound) {
  std::mt19937_64 random(17);
  Checked checked;
  constexpr std::uint64_t kPages = 200;
  for (std::uint64_t reference = 0; reference < kPages * kPage; ++reference) {
    checked.insert(reference);
    // Each reference two pages back leaves unless it is one of its page's
    // survivors, a tenth of them at random.
    if (reference >= 2 * kPage && random() % 10 != 0) {
      checked.erase(reference - 2 * kPage);
    }
  }
  EXPECT_GE(checked.table().packedPages(), kPages - 8);
  EXPECT_LE(checked.table().pages(), 8U);
  EXPECT_LT(checked.table().spilled(), kPage);
  checked.check(random);

  // Survivors leave at random, and new orders fill a tenth of the first
  // pages' gaps back, until some hold more than a packed page keeps.
  std::vector<std::uint64_t> live = checked.live();
  std::shuffle(live.begin(), live.end(), random);
  for (size_t i = 0; i < live.size() / 2; ++i) {
    checked.erase(live[i]);
  }
  checked.check(random);
  for (std::uint64_t reference = 0; reference < 20 * kPage; ++reference) {
    if (checked.table().find(reference) == nullptr && random() % 4 != 0) {
      checked.insert(reference);
    }
  }
  EXPECT_GE(checked.table().pages(), 20U);
  checked.check(random);
  checked.eraseAll();
  EXPECT_EQ(checked.table().pages(), 0U);
  EXPECT_EQ(checked.table().packedPages(), 0U);
  EXPECT_EQ(checked.table().spilled(), 0U);
}

// A page made behind the newest keeps one order of its own while the rest
// of its number wait in the hash map: when those leave, the page is found
// thin as surely as when its own orders leave, and gives its one order to
// the map instead of holding a page for it.
TEST(ReferenceTableTest, APageIsFoundThinHoweverItsNumbersOrdersLeave) {
  std::mt19937_64 random(5);
  Checked checked;
  constexpr std::uint64_t kPages = 1'000;
  // The window starts at a page of many orders, and its newest page is
  // far ahead.
  for (const std::uint64_t first : {std::uint64_t{0}, kPages * kPage}) {
    for (std::uint64_t slot = 0; slot < kPage / 4; ++slot) {
      checked.insert(first + slot);
    }
  }
  for (std::uint64_t page = 1; page < kPages; ++page) {
    const std::uint64_t first = page * kPage;
    // Slots 1 to 63 wait in the map, until slot 0 makes the page.
    for (std::uint64_t slot = kPage / 16 - 1; slot > 0; --slot) {
      checked.insert(first + slot);
    }
    checked.insert(first);
    for (std::uint64_t slot = 1; slot < kPage / 16; ++slot) {
      checked.erase(first + slot);
    }
  }
  EXPECT_LE(checked.table().pages(), 8U);
  checked.check(random);
  checked.eraseAll();
  EXPECT_EQ(checked.table().pages(), 0U);
}

// Scattered references all go to the hash map, which grows a shard at a
// time: a quarter of a million of them live at once, every one found as
// they come and go, and nothing kept once they have gone.
TEST(ReferenceTableTest, ManyScatteredOrdersAreFoundAsTheMapGrowsAndShrinks) {
  std::mt19937_64 random(13);
  Checked checked;
  std::vector<std::uint64_t> references;
  for (int i = 0; i < 250'000; ++i) {
    references.push_back(random());
    checked.insert(references.back());
  }
  EXPECT_EQ(checked.table().spilled(), references.size());
  checked.check(random);
  for (size_t i = 0; i < references.size(); i += 2) {
    checked.erase(references[i]);
  }
  checked.check(random);
  checked.eraseAll();
  EXPECT_EQ(checked.table().spilled(), 0U);
  EXPECT_EQ(checked.table().pages(), 0U);
}

// The window reaches a bounded number of pages: a reference far ahead of
// full pages moves a few of them to the hash map, so no number, however
// large, makes the window grow beyond its reach.
TEST(ReferenceTableTest, AReferenceFarAheadMovesOnlyAFewPages) {
  std::mt19937_64 random(3);
  Checked checked;
  for (std::uint64_t reference = 0; reference < 16 * kPage; ++reference) {
    checked.insert(reference);
  }
  checked.insert(kMax);
  checked.insert(kPage * (ItchReferences::kMaxPages + 3));
  EXPECT_LE(checked.table().spilled(), 5 * kPage);
  EXPECT_GE(checked.table().pages(), 11U);
  checked.check(random);
  checked.eraseAll();
  EXPECT_EQ(checked.table().pages(), 0U);
  EXPECT_EQ(checked.table().spilled(), 0U);
}

}  // namespace
