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
#include <utility>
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
//   quarter (orders resting from the open to the close) is packed: 160
//   bytes of bits and counts, and 6 bytes for each order still live, where
//   a full page takes 6 for each of its 1,024 references. A lookup there
//   reads the bits before the order. A page thinned below kFewest moves its
//   orders to the hash map and is freed. A page is looked at as the newest
//   moves past it, and again whenever an order of its number leaves, from
//   the page or from the hash map;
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
    const Slot* const slot = slotOf(number);
    if (slot != nullptr) {
      if (const Page* page = slot->full(); page != nullptr) {
        const Placed& placed = (*page)[reference & kSlotMask];
        if (placed.order() != kNoOrder) {
          return &placed;
        }
      } else if (const PackedPage* packed = slot->packed(); packed != nullptr) {
        if (const Placed* placed = packed->find(reference & kSlotMask)) {
          return placed;
        }
      }
    }
    // Only a page the hash map has taken orders of can have one there.
    return mSpilled.empty() || number > mSpilledHigh ? nullptr : findSpilled(reference);
  }

  // Starts fetching the memory find(reference) will read (of a packed
  // page, what says where its order is).
  void prefetch(std::uint64_t reference) const {
    const std::uint64_t number = reference >> kPageBits;
    const Slot* const slot = slotOf(number);
    if (slot != nullptr && slot->full() != nullptr) {
      // A slot may straddle two cache lines.
      const Placed& placed = (*slot->full())[reference & kSlotMask];
      Talvoro::Exchange::prefetch(&placed);
      Talvoro::Exchange::prefetch(reinterpret_cast<const char*>(&placed) + sizeof placed - 1);
    } else if (slot != nullptr && slot->packed() != nullptr) {
      slot->packed()->prefetchIndex(reference & kSlotMask);
    } else if (!mSpilled.empty() && number <= mSpilledHigh) {
      mSpilled.prefetch(reference);
    }
  }

  // Starts fetching a packed page's order of `reference`, once what
  // prefetch() fetched has come.
  void prefetchPacked(std::uint64_t reference) const {
    if (const Slot* slot = slotOf(reference >> kPageBits); slot != nullptr) {
      if (const PackedPage* packed = slot->packed(); packed != nullptr) {
        packed->prefetchEntry(reference & kSlotMask);
      }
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
  // The full pages held, the packed ones and the orders kept in the hash
  // map: for tests.
  size_t pages() const { return mPages; }
  size_t packedPages() const { return mPackedPages; }
  size_t spilled() const { return mSpilled.size(); }

  static constexpr unsigned kPageBits = 10;
  static constexpr size_t kPageSize = size_t{1} << kPageBits;
  static constexpr size_t kMaxPages = size_t{1} << 15;

 private:
  static constexpr std::uint64_t kSlotMask = kPageSize - 1;
  // A page counts as one of the newest while this few pages or fewer
  // stand between it and the newest page: orders there are still coming.
  static constexpr std::uint64_t kRecentPages = 4;
  // A page behind the newest with fewer live orders than this is packed.
  static constexpr size_t kThinPage = kPageSize / 4;
  // A packed page holds at most this many orders: one more makes it full.
  static constexpr size_t kMostPacked = kPageSize / 2;
  // A page with fewer live orders than this gives them to the hash map,
  // where each costs less than its share of a packed page's bits.
  static constexpr size_t kFewest = 8;
  // The oldest pages moved out of the way of a reference ahead of the
  // window, at most, per insert.
  static constexpr size_t kSlidePages = 4;

  using Page = std::array<Placed, kPageSize>;
  static_assert(sizeof(Placed) == 6, "a slot is three 16-bit words");

  // The orders of a page that few of its references still hold: a bit for
  // each reference that has an entry, and the entries in reference order,
  // found by the bits before them. An order that leaves marks its entry,
  // and the marks are packed out once they are half the entries; a page
  // holds at most kMostPacked entries, so no call moves more than those.
  class PackedPage {
   public:
    // The `live` orders of `page`. Throws std::bad_alloc.
    PackedPage(const Page& page, size_t live);

    const Placed* find(size_t slot) const {
      if (!held(slot)) {
        return nullptr;
      }
      const Placed& placed = mEntries[indexOf(slot)];
      return placed.order() == kNoOrder ? nullptr : &placed;
    }
    void prefetchIndex(size_t slot) const {
      Talvoro::Exchange::prefetch(this);
      Talvoro::Exchange::prefetch(&mHeld[slot / 64]);
    }
    void prefetchEntry(size_t slot) const {
      if (held(slot)) {
        const Placed* const placed = &mEntries[indexOf(slot)];
        Talvoro::Exchange::prefetch(placed);
        Talvoro::Exchange::prefetch(reinterpret_cast<const char*>(placed) + sizeof *placed - 1);
      }
    }
    // Whether an order can be placed at `slot` within kMostPacked entries.
    bool canPlace(size_t slot) const { return held(slot) || mEntries.size() < kMostPacked; }
    // REQUIRES: canPlace(slot) and find(slot) == nullptr. Throws
    // std::bad_alloc, changing nothing.
    void place(size_t slot, Placed placed);
    // Marks the order at `slot` gone; `live` orders are left.
    // REQUIRES: find(slot) != nullptr.
    void erase(size_t slot, size_t live);
    // Calls visit(slot, placed) for each live order, in slot order.
    template <typename Visit>
    void forEach(Visit visit) const {
      size_t index = 0;
      for (size_t word = 0; word < mHeld.size(); ++word) {
        for (std::uint64_t bits = mHeld[word]; bits != 0; bits &= bits - 1) {
          const Placed& placed = mEntries[index++];
          if (placed.order() != kNoOrder) {
            visit(word * 64 + static_cast<size_t>(__builtin_ctzll(bits)), placed);
          }
        }
      }
    }

   private:
    bool held(size_t slot) const { return (mHeld[slot / 64] >> (slot % 64) & 1) != 0; }
    size_t indexOf(size_t slot) const {
      const std::uint64_t below = (std::uint64_t{1} << (slot % 64)) - 1;
      return mBefore[slot / 64] + bitCount(mHeld[slot / 64] & below);
    }
    // The bits set in `bits`, counted in a few instructions: without a
    // target that has one, __builtin_popcountll is a call into the runtime.
    static size_t bitCount(std::uint64_t bits) {
      bits -= bits >> 1 & 0x5555555555555555ULL;
      bits = (bits & 0x3333333333333333ULL) + (bits >> 2 & 0x3333333333333333ULL);
      bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
      return static_cast<size_t>((bits * 0x0101010101010101ULL) >> 56);
    }
    // Drops the marks.
    void repack();
    void countBefore();

    static constexpr size_t kWords = kPageSize / 64;
    // The entries and the count before each word's first in the first
    // line, which a lookup reads with its word's bits.
    alignas(64) std::vector<Placed> mEntries;
    std::array<std::uint16_t, kWords> mBefore{};
    std::array<std::uint64_t, kWords> mHeld{};
  };

  // A page number's orders in the window: a full page, a packed one or
  // neither (those in the hash map aside), owned through one word whose
  // low bit says which, so that a slot takes 16 bytes.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept
        : live(other.live), inserted(other.inserted), mHeld(std::exchange(other.mHeld, 0)) {}
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        release();
        live = other.live;
        inserted = other.inserted;
        mHeld = std::exchange(other.mHeld, 0);
      }
      return *this;
    }
    ~Slot() { release(); }

    Page* full() const {
      return (mHeld & kPackedBit) == 0 ? reinterpret_cast<Page*>(mHeld) : nullptr;
    }
    PackedPage* packed() const {
      return (mHeld & kPackedBit) != 0 ? reinterpret_cast<PackedPage*>(mHeld - kPackedBit)
                                       : nullptr;
    }
    bool held() const { return mHeld != 0; }
    // Frees what it held and holds `page` instead.
    void hold(std::unique_ptr<Page> page) {
      release();
      mHeld = reinterpret_cast<std::uintptr_t>(page.release());
    }
    void hold(std::unique_ptr<PackedPage> page) {
      release();
      mHeld = reinterpret_cast<std::uintptr_t>(page.release()) + kPackedBit;
    }
    void release() {
      delete full();
      delete packed();
      mHeld = 0;
    }

    std::uint16_t live = 0;
    std::uint16_t inserted = 0;  // orders placed in it, up to kPageSize / 4

   private:
    static constexpr std::uintptr_t kPackedBit = 1;
    std::uintptr_t mHeld = 0;  // a Page*, or a PackedPage* + kPackedBit
  };
  static_assert(alignof(PackedPage) > 1, "a packed page's address leaves the low bit free");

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
  // A page behind the newest: packed once thin, spilled once nearly empty.
  void settle(std::uint64_t number, Slot& slot);
  // Packs a full page, or leaves it full when memory cannot be had.
  void pack(Slot& slot);
  // Places an order in a packed page, which becomes full when it would hold
  // more than kMostPacked. Throws std::bad_alloc, changing nothing.
  void placePacked(Slot& slot, size_t at, Placed placed);
  // Whether a reference of page `number`, which has no page, gets one:
  // pages are made where references come densely, so that a feed of
  // scattered references (one stock's messages cut from a day) costs no
  // page for each.
  bool worthAPage(std::uint64_t number);
  // Settles the thin pages among those that stopped being the newest when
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
  size_t mPackedPages = 0;
  size_t mPaged = 0;  // live orders in pages, full or packed
  Spilled mSpilled;
  std::uint64_t mSpilledHigh = 0;  // no order of a higher page is in mSpilled
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_REFERENCES_H_
