#ifndef LIMITBOOK_TOOLS_ITCH_ITCH_REFERENCES_H_
#define LIMITBOOK_TOOLS_ITCH_ITCH_REFERENCES_H_

// ITCH order references to where their orders rest: a paged direct table
// for the dense run of references a day hands out, a hash map for the rest.

#include <absl/container/flat_hash_map.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "Prefetch.h"

namespace limitbook_tools {

// An exchange numbers its orders' references upwards through the day, so
// the live ones crowd a window of recent numbers. The table keeps that
// window as pages of consecutive references, each found by its number
// alone: a lookup is a load of the page and one of its slot, with no hash.
//
// Memory follows the live orders, whatever references arrive:
// - a page is made only where references come densely: next to pages a
//   quarter full, or once a sixteenth of its references have come (the
//   first of them go to the hash map);
// - a page is freed when its last order leaves;
// - a page behind the newest few whose live orders have thinned below a
//   sixteenth (orders resting from the open to the close) moves them to
//   the hash map and is freed, so a survivor never holds a page of its
//   own: it is looked at as the newest moves past it, and again whenever
//   an order of its number leaves, from the page or from the hash map;
// - the window spans at most kMaxPages pages: a reference further ahead
//   moves the oldest pages' orders to the hash map a few pages at a time,
//   or goes to the hash map itself; one far below the window goes there too.
// No call moves more than a few pages' orders, however many are live; the
// hash map is 256 shards by reference, each rebuilt on its own as it grows
// or empties, so no call moves more than a shard's entries either.
//
// A table is never copied.
class ItchReferences {
 public:
  static constexpr std::uint32_t kNoOrder = std::numeric_limits<std::uint32_t>::max();

  // Where an order rests: its handle in the books' store, and its stock.
  // Six bytes of 16-bit halves, so that a page holds a quarter more than
  // a 32-bit handle's alignment would let it.
  class Placed {
   public:
    Placed() : Placed(kNoOrder, 0) {}  // no order
    Placed(std::uint32_t order, std::uint16_t locate)
        : mOrderHigh(static_cast<std::uint16_t>(order >> 16)),
          mOrderLow(static_cast<std::uint16_t>(order)),
          mLocate(locate) {}

    std::uint32_t order() const { return std::uint32_t{mOrderHigh} << 16 | mOrderLow; }
    std::uint16_t locate() const { return mLocate; }

   private:
    std::uint16_t mOrderHigh;
    std::uint16_t mOrderLow;
    std::uint16_t mLocate;
  };

  ItchReferences();
  ItchReferences(const ItchReferences&) = delete;
  ItchReferences& operator=(const ItchReferences&) = delete;
  ~ItchReferences();

  // Where the order of `reference` rests, or nullptr when none is live.
  const Placed* find(std::uint64_t reference) const {
    const std::uint64_t number = reference >> kPageBits;
    if (const Slot* slot = slotOf(number); slot != nullptr && slot->page != nullptr) {
      const Placed& placed = (*slot->page)[reference & kSlotMask];
      if (placed.order() != kNoOrder) {
        return &placed;
      }
    }
    // Only a page the hash map has taken orders of can have one there.
    return mSpilled.empty() || number > mSpilledHigh ? nullptr : findSpilled(reference);
  }

  // Starts fetching the memory find(reference) will read.
  void prefetch(std::uint64_t reference) const {
    const std::uint64_t number = reference >> kPageBits;
    if (const Slot* slot = slotOf(number); slot != nullptr && slot->page) {
      // A slot may straddle two cache lines.
      const Placed& placed = (*slot->page)[reference & kSlotMask];
      Talvoro::Exchange::prefetch(&placed);
      Talvoro::Exchange::prefetch(reinterpret_cast<const char*>(&placed) + sizeof placed - 1);
    } else if (!mSpilled.empty() && number <= mSpilledHigh) {
      mSpilled.prefetch(reference);
    }
  }

  // Records a new live order. Throws std::bad_alloc, changing nothing.
  // REQUIRES: find(reference) == nullptr and placed.order() != kNoOrder.
  void insert(std::uint64_t reference, Placed placed) {
    insert(reference, placed.order(), placed.locate());
  }
  // The same for an order's handle and stock: the caller need not build a
  // Placed in memory to hand over (a 64-bit load of three 16-bit stores
  // waits for every store before them to reach the cache).
  void insert(std::uint64_t reference, std::uint32_t order, std::uint16_t locate);

  // Forgets a live order. REQUIRES: find(reference) != nullptr.
  void erase(std::uint64_t reference);

  // The live orders.
  size_t size() const { return mPaged + mSpilled.size(); }
  // The pages held and the orders kept in the hash map: for tests.
  size_t pages() const { return mPages; }
  size_t spilled() const { return mSpilled.size(); }

  static constexpr unsigned kPageBits = 10;
  static constexpr size_t kPageSize = size_t{1} << kPageBits;
  static constexpr size_t kMaxPages = size_t{1} << 15;

 private:
  static constexpr std::uint64_t kSlotMask = kPageSize - 1;
  // A page counts as one of the newest while this few pages or fewer
  // stand between it and the newest page: orders there are still coming.
  static constexpr std::uint64_t kRecentPages = 4;
  // A page behind the newest with fewer live orders than this gives them
  // to the hash map.
  static constexpr size_t kThinPage = kPageSize / 16;
  // The oldest pages moved out of the way of a reference ahead of the
  // window, at most, per insert.
  static constexpr size_t kSlidePages = 4;

  using Page = std::array<Placed, kPageSize>;
  static_assert(sizeof(Placed) == 6, "a slot is three 16-bit words");
  struct Slot {
    std::unique_ptr<Page> page;
    std::uint16_t live = 0;
    std::uint16_t inserted = 0;  // orders placed in it, up to kPageSize / 4
  };
  // The orders kept by hash, in shards by reference: a shard grows and
  // shrinks (rebuilding its table) on its own, so no call moves more than a
  // shard's entries, a 256th of them, however many are kept.
  class Spilled {
   public:
    const Placed* find(std::uint64_t reference) const {
      const Shard& shard = shardOf(reference);
      const auto found = shard.find(reference);
      return found == shard.end() ? nullptr : &found->second;
    }
    void prefetch(std::uint64_t reference) const { shardOf(reference).prefetch(reference); }
    // Throws std::bad_alloc, changing nothing.
    void emplace(std::uint64_t reference, Placed placed) {
      mSize += shardOf(reference).emplace(reference, placed).second ? 1 : 0;
    }
    void erase(std::uint64_t reference);
    bool empty() const { return mSize == 0; }
    size_t size() const { return mSize; }

   private:
    using Shard = absl::flat_hash_map<std::uint64_t, Placed>;
    static constexpr unsigned kShardBits = 8;

    // Fibonacci hashing: the consecutive references of a day spread evenly.
    static size_t shardIndex(std::uint64_t reference) {
      return static_cast<size_t>((reference * 0x9e3779b97f4a7c15ULL) >> (64 - kShardBits));
    }
    const Shard& shardOf(std::uint64_t reference) const { return mShards[shardIndex(reference)]; }
    Shard& shardOf(std::uint64_t reference) { return mShards[shardIndex(reference)]; }

    std::array<Shard, size_t{1} << kShardBits> mShards;
    size_t mSize = 0;
  };

  // The window's slot of `number`, or nullptr outside it.
  const Slot* slotOf(std::uint64_t number) const {
    const std::uint64_t at = number - mBase;  // wraps far above for a number below
    return at < mWindow.size() - mHead ? &mWindow[mHead + at] : nullptr;
  }
  Slot* slotOf(std::uint64_t number) {
    return const_cast<Slot*>(static_cast<const ItchReferences&>(*this).slotOf(number));
  }
  const Placed* findSpilled(std::uint64_t reference) const;
  // The slot that `number`'s page should go in, made room for; nullptr
  // when its references belong in the hash map.
  Slot* homeOf(std::uint64_t number);
  // Moves a page's live orders to the hash map and frees it; keeps it when
  // the map cannot grow.
  void spill(std::uint64_t number, Slot& slot);
  // Whether a reference of page `number`, which has no page, gets one:
  // pages are made where references come densely, so that a feed of
  // scattered references (one stock's messages cut from a day) costs no
  // page for each.
  bool worthAPage(std::uint64_t number);
  // Spills the thin pages among those that stopped being the newest when
  // the newest page moved on from `before`.
  void thinOut(std::uint64_t before);
  // Drops freed pages from the window's front.
  void dropEmptyFront();
  void shrinkSpilled();

  std::vector<Slot> mWindow;  // pages mBase, mBase + 1, ... from mHead on
  size_t mHead = 0;
  std::uint64_t mBase = 0;
  std::uint64_t mNewest = 0;  // the highest page number made
  static constexpr std::uint64_t kNoPage = std::numeric_limits<std::uint64_t>::max();
  // The highest page that a quarter of its references were placed in.
  std::uint64_t mDenseUpTo = kNoPage;
  std::uint64_t mCandidate = kNoPage;  // the page last asked for away from those
  size_t mCandidateCount = 0;
  size_t mPages = 0;
  size_t mPaged = 0;  // live orders in pages
  Spilled mSpilled;
  std::uint64_t mSpilledHigh = 0;  // no order of a higher page is in mSpilled
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_REFERENCES_H_
