#ifndef LIMITBOOK_ID_INDEX_H_
#define LIMITBOOK_ID_INDEX_H_

// Maps from exchange order id to where the order rests, whose memory follows
// the live orders rather than the span of their ids.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
#include <type_traits>
#include <utility>

#include "Slab.h"

namespace Talvoro::Exchange {

namespace detail {

// Writes the first element of every page of `count` elements at `first`
// with its own value: see writeEveryPage.
template <typename E>
void rewritePages(E* first, size_t count) {
  constexpr size_t kPerPage = 4096 / sizeof(E);
  for (size_t at = 0; at < count; at += kPerPage) {
    volatile E& element = first[at];
    const E value = element;
    element = value;
  }
}

// A map from 32-bit keys below 2^32 - 2 to a small value T, with memory
// that follows the live entries and no operation that takes time for all
// of them.
//
// Entries sit in an open-addressing table (linear probing, multiplicative
// hashing with a multiplier drawn for each map, so that no one can pick
// keys that collide) that keeps between 1/8 and 3/4 of its slots in use.
// When it must grow or shrink, a new table is made and the old one's
// entries move over a few slots at every change, so no single call pays
// for a rehash; a fresh table's pages come zeroed from the kernel,
// untouched until used, and the old table's pages go back as the move
// passes them. Lookups cost a probe of each table while both exist.
template <typename T>
class HashTable {
  static_assert(std::is_trivially_copyable_v<T>, "values are moved as plain bytes");

 public:
  HashTable() : mMultiplier(drawMultiplier()) {}
  // A map with a chosen multiplier, for tests that need keys to collide.
  explicit HashTable(std::uint32_t multiplier) : mMultiplier(multiplier | 1U) {}
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  // Returns the value of `number`, or nullptr when there is none.
  const T* find(std::uint32_t number) const {
    const std::uint32_t key = number + 2;
    if (const T* value = mTable.find(key, mMultiplier)) {
      return value;
    }
    return mOld.find(key, mMultiplier);
  }

  // Sets the value of `number`, adding the entry when there is none.
  // Throws std::bad_alloc, changing nothing, when the table cannot grow.
  void set(std::uint32_t number, const T& value) {
    const std::uint32_t key = number + 2;
    if (T* existing = mTable.findMutable(key, mMultiplier)) {
      *existing = value;
      return;
    }
    if (T* existing = mOld.findMutable(key, mMultiplier)) {
      *existing = value;
      return;
    }
    // Sizes count the entries of both tables: all of them end up in mTable.
    if ((mSize + 1) * 4 > mTable.capacity() * 3) {
      resize(mTable.capacity() * 2);
    }
    mTable.insert(key, value, mMultiplier);
    ++mSize;
    migrateSome();
  }

  // Removes the entry of `number`, if any. Never throws.
  void erase(std::uint32_t number) {
    const std::uint32_t key = number + 2;
    if (!mTable.erase(key, mMultiplier) && !mOld.bury(key, mMultiplier)) {
      return;
    }
    --mSize;
    if (mSize * 8 < mTable.capacity() && mTable.capacity() > kMinCapacity &&
        mTable.capacity() > mReservedCapacity) {
      try {
        resize(mTable.capacity() / 2);
      } catch (const std::bad_alloc&) {
        // A table that cannot shrink now stays as it is: removing an entry
        // never fails.
      }
    }
    migrateSome();
  }

  size_t size() const { return mSize; }

  // Makes room for `count` entries ahead of need: until trim(), while at
  // most `count` entries are held, set() and erase() take no memory from
  // the system, touch no fresh page and never resize. Moves every entry at
  // once. Throws std::bad_alloc, changing nothing, when the room cannot be
  // made.
  void reserve(size_t count) {
    const size_t slots = capacityFor(count + 1);
    if (slots > mReservedCapacity || mTable.capacity() < slots) {
      rebuild(std::max(slots, mTable.capacity()), true);
    }
    mReservedCapacity = std::max(mReservedCapacity, slots);
  }

  // Writes every page of the table again, changing nothing: after other
  // memory was reserved, the table is in place again for the first calls.
  void refresh() {
    mTable.rewrite();
    mOld.rewrite();
  }

  // Ends the reservation: the table shrinks to what its entries need.
  void trim() {
    mReservedCapacity = 0;
    // Twice the entries, so that the next few changes need no resize.
    const size_t slots = capacityFor(mSize * 2);
    if (slots < mTable.capacity()) {
      rebuild(slots, false);
    }
  }

  // The slots held, in both tables: what the index costs in memory.
  size_t capacity() const { return mTable.capacity() + mOld.capacity(); }

  // Calls fn(number, value) for every entry, in no particular order.
  template <typename Fn>
  void forEach(Fn fn) const {
    mTable.forEach(fn);
    mOld.forEach(fn);
  }

 private:
  // Keys are numbers shifted by two, so that 0 and 1 can mark a slot empty
  // or freed.
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kFreed = 1;
  static constexpr size_t kMinCapacity = 16;
  // Slots of the old table moved per change: enough to empty it before the
  // new table can need to resize again.
  static constexpr size_t kMigrationStep = 16;
  // Slots whose memory the migration gives back at a time: a page of keys,
  // since handing pages back costs microseconds each.
  static constexpr size_t kReleaseStride = 1024;

  // An odd multiplier of the map's own, from a source outside the input.
  // One source per thread: exchanges may be made on several threads.
  static std::uint32_t drawMultiplier() {
    static thread_local std::random_device source;
    return source() | 1U;
  }

  // Zeroed memory straight from the kernel, whose pages are touched only
  // when used and can be handed back a range at a time: neither making a
  // large table nor dropping one costs a pause.
  class Mapping {
   public:
    Mapping() = default;
    // With `populated`, the pages are in place and written from the start.
    explicit Mapping(size_t bytes, bool populated = false)
        : mMemory(static_cast<unsigned char*>(mapPages(roundToPages(bytes), populated))),
          mBytes(roundToPages(bytes)) {}
    Mapping(Mapping&& other) noexcept
        : mMemory(std::exchange(other.mMemory, nullptr)), mBytes(std::exchange(other.mBytes, 0)) {}
    Mapping& operator=(Mapping&& other) noexcept {
      if (this != &other) {
        unmap();
        mMemory = std::exchange(other.mMemory, nullptr);
        mBytes = std::exchange(other.mBytes, 0);
      }
      return *this;
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { unmap(); }

    unsigned char* data() const { return mMemory; }

    // Gives back the whole pages within [first, last) bytes; they read as
    // zeros if touched again.
    void release(size_t first, size_t last) const {
      first = roundToPages(first);
      last &= ~(kPage - 1);
      if (first < last) {
        madvise(mMemory + first, last - first, MADV_DONTNEED);
      }
    }

   private:
    static constexpr size_t kPage = 4096;
    static size_t roundToPages(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }
    void unmap() {
      if (mMemory != nullptr) {
        munmap(mMemory, mBytes);
      }
    }

    unsigned char* mMemory = nullptr;
    size_t mBytes = 0;
  };

  // One open-addressing table; slots hold a key, or kEmpty, or kFreed (a
  // slot of the old table whose entry has gone, which probes pass over).
  struct Table {
    Mapping keyMemory;
    Mapping valueMemory;
    std::uint32_t* keys = nullptr;
    T* values = nullptr;
    unsigned bits = 0;  // capacity is 1 << bits, or 0 without slots
    size_t used = 0;

    Table() = default;
    // A table moved from is left empty, not pointing into memory it gave up.
    Table(Table&& other) noexcept { *this = std::move(other); }
    Table& operator=(Table&& other) noexcept {
      keyMemory = std::move(other.keyMemory);
      valueMemory = std::move(other.valueMemory);
      keys = std::exchange(other.keys, nullptr);
      values = std::exchange(other.values, nullptr);
      bits = std::exchange(other.bits, 0);
      used = std::exchange(other.used, 0);
      return *this;
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() = default;

    size_t capacity() const { return keys == nullptr ? 0 : size_t{1} << bits; }
    size_t mask() const { return capacity() - 1; }
    size_t home(std::uint32_t key, std::uint32_t multiplier) const {
      return static_cast<std::uint32_t>(key * multiplier) >> (32 - bits);
    }

    // Allocates `capacity` zeroed slots (a power of two, at least 2).
    static Table make(size_t capacity, bool populated = false) {
      Table table;
      table.keyMemory = Mapping(capacity * sizeof(std::uint32_t), populated);
      table.valueMemory = Mapping(capacity * sizeof(T), populated);
      table.keys = reinterpret_cast<std::uint32_t*>(table.keyMemory.data());
      table.values = reinterpret_cast<T*>(table.valueMemory.data());
      while ((size_t{1} << table.bits) < capacity) {
        ++table.bits;
      }
      return table;
    }

    // Writes every page of the slots again, each value unchanged.
    void rewrite() {
      rewritePages(keys, capacity());
      rewritePages(values, capacity());
    }

    // Gives back the memory of slots [first, last), which hold nothing the
    // table will read again.
    void release(size_t first, size_t last) const {
      keyMemory.release(first * sizeof(std::uint32_t), last * sizeof(std::uint32_t));
      valueMemory.release(first * sizeof(T), last * sizeof(T));
    }

    // The slot of `key`, or capacity() when absent. Probes pass over freed
    // slots and end at an empty one; a table never runs out of empty slots,
    // since freeing never empties one and the load stays below 3/4.
    size_t locate(std::uint32_t key, std::uint32_t multiplier) const {
      if (used == 0) {
        return capacity();
      }
      for (size_t slot = home(key, multiplier);; slot = (slot + 1) & mask()) {
        if (keys[slot] == key) {
          return slot;
        }
        if (keys[slot] == kEmpty) {
          return capacity();
        }
      }
    }
    const T* find(std::uint32_t key, std::uint32_t multiplier) const {
      const size_t slot = locate(key, multiplier);
      return slot == capacity() ? nullptr : &values[slot];
    }
    T* findMutable(std::uint32_t key, std::uint32_t multiplier) {
      const size_t slot = locate(key, multiplier);
      return slot == capacity() ? nullptr : &values[slot];
    }

    // REQUIRES: the table was made, `key` is absent and a slot is free.
    void insert(std::uint32_t key, const T& value, std::uint32_t multiplier) {
      size_t slot = home(key, multiplier);
      while (keys[slot] > kFreed) {
        slot = (slot + 1) & mask();
      }
      keys[slot] = key;
      values[slot] = value;  // NOLINT(clang-analyzer-core.NullDereference): made, as required
      ++used;
    }

    // Removes `key` and closes the gap by moving later entries of its run
    // back, so that no freed slots build up. Returns false when absent.
    bool erase(std::uint32_t key, std::uint32_t multiplier) {
      size_t hole = locate(key, multiplier);
      if (hole == capacity()) {
        return false;
      }
      for (size_t next = (hole + 1) & mask(); keys[next] != kEmpty; next = (next + 1) & mask()) {
        // The entry at `next` may fill the hole unless its home lies
        // cyclically after the hole and at or before `next`.
        const size_t start = home(keys[next], multiplier);
        const bool homeBetween =
            hole <= next ? (hole < start && start <= next) : (hole < start || start <= next);
        if (!homeBetween) {
          keys[hole] = keys[next];
          values[hole] = values[next];
          hole = next;
        }
      }
      keys[hole] = kEmpty;
      --used;
      return true;
    }

    // Marks the slot of `key` freed without moving any entry, so that the
    // migration's progress through the slots stays valid.
    bool bury(std::uint32_t key, std::uint32_t multiplier) {
      const size_t slot = locate(key, multiplier);
      if (slot == capacity()) {
        return false;
      }
      keys[slot] = kFreed;
      --used;
      return true;
    }

    template <typename Fn>
    void forEach(Fn& fn) const {
      for (size_t slot = 0; slot < capacity(); ++slot) {
        if (keys[slot] > kFreed) {
          fn(keys[slot] - 2, values[slot]);
        }
      }
    }
  };

  // Starts moving every entry into a table of `capacity` slots.
  void resize(size_t capacity) {
    capacity = capacity < kMinCapacity ? kMinCapacity : capacity;
    Table fresh = Table::make(capacity);  // may throw: nothing has changed yet
    finishMigration();
    mOld = std::move(mTable);
    mTable = std::move(fresh);
    mMigrated = 0;
    mLastEmpty = 0;
    mReleased = 0;
  }

  // Moves the entries of the next few slots of the old table, and gives
  // back its memory a stretch at a time behind them, so that dropping the
  // old table at the end costs little.
  void migrateSome() {
    if (mOld.keys == nullptr) {
      return;
    }
    const size_t end = mMigrated + kMigrationStep;
    for (; mMigrated < end && mMigrated < mOld.capacity(); ++mMigrated) {
      if (mOld.keys[mMigrated] == kEmpty) {
        mLastEmpty = mMigrated;
      }
      moveSlot(mMigrated);
    }
    // Released slots read as empty. An entry still to move may have its
    // home before mMigrated, its probe run crossing slots that have moved;
    // no run crosses an empty slot, so only slots before the last empty
    // one passed are safe to give back.
    const size_t releasable = mLastEmpty / kReleaseStride * kReleaseStride;
    if (releasable > mReleased) {
      mOld.release(mReleased, releasable);
      mReleased = releasable;
    }
    if (mMigrated == mOld.capacity() || mOld.used == 0) {
      mOld = Table();
    }
  }

  // The fewest slots, a power of two, that hold `entries` below the most
  // a table is allowed to fill (3/4).
  static size_t capacityFor(size_t entries) {
    size_t slots = kMinCapacity;
    while (slots * 3 < entries * 4) {
      slots *= 2;
    }
    return slots;
  }

  // Moves every entry into a new table of `capacity` slots at once.
  void rebuild(size_t capacity, bool populated) {
    Table fresh = Table::make(capacity, populated);  // may throw: nothing has changed yet
    for (const Table* from : {&mTable, &mOld}) {
      for (size_t slot = 0; slot < from->capacity(); ++slot) {
        if (from->keys[slot] > kFreed) {
          fresh.insert(from->keys[slot], from->values[slot], mMultiplier);
        }
      }
    }
    mOld = Table();
    mTable = std::move(fresh);
    mMigrated = 0;
    mLastEmpty = 0;
    mReleased = 0;
  }

  // Only if the tables must resize again before the old one is empty,
  // which the step size rules out: the rest moves at once.
  void finishMigration() {
    for (; mMigrated < mOld.capacity(); ++mMigrated) {
      moveSlot(mMigrated);
    }
    mOld = Table();
  }

  void moveSlot(size_t slot) {
    const std::uint32_t key = mOld.keys[slot];
    if (key > kFreed) {
      mTable.insert(key, mOld.values[slot], mMultiplier);
      mOld.keys[slot] = kFreed;
      --mOld.used;
    }
  }

  Table mTable;
  Table mOld;             // the table being emptied into mTable, if any
  size_t mMigrated = 0;   // the old table's slots before this have moved on
  size_t mLastEmpty = 0;  // the last empty slot of the old table the move passed
  size_t mReleased = 0;   // the old table's slots before this are given back
  std::uint32_t mMultiplier;
  size_t mSize = 0;
  size_t mReservedCapacity = 0;  // the table keeps at least this many slots
};

}  // namespace detail

// A map from exchange order id to a small value T, built for ids that are
// handed out in ascending order: neighbouring ids share a page of 32
// values, so a run of recent orders is a few cache lines, while a hash
// table finds the pages. A page exists only while one of its ids has an
// entry, so memory follows the live entries whatever pattern of ids they
// have (at most a page and a table slot each), and no call takes time for
// all of them.
//
// Any int is a valid key.
template <typename T>
class IdIndex {
  static_assert(std::is_trivially_copyable_v<T>, "values are moved as plain bytes");

 public:
  IdIndex() = default;
  IdIndex(const IdIndex&) = delete;
  IdIndex& operator=(const IdIndex&) = delete;

  // Returns the value of `id`, or nullptr when there is none.
  const T* find(int id) const {
    const PageHandle* page = findPage(pageNumber(id));
    if (page == nullptr) {
      return nullptr;
    }
    const Page& entries = mPages[*page];
    const unsigned slot = slotOf(id);
    return (entries.used >> slot & 1U) != 0 ? &entries.values[slot] : nullptr;
  }

  // Sets the value of `id`, adding the entry when there is none.
  // Throws std::bad_alloc, changing nothing, when memory runs out.
  void set(int id, const T& value) {
    const std::uint32_t number = pageNumber(id);
    PageHandle page = 0;
    if (const PageHandle* found = findPage(number)) {
      page = *found;
    } else {
      page = mPages.allocate(Page{});
      try {
        mPageTable.set(number, page);
      } catch (...) {
        mPages.free(page);
        throw;
      }
      if (number > mNewest.number || mNewest.page == kNoPage) {
        retireNewest();
        mNewest = {number, page};
      }
    }
    Page& entries = mPages[page];
    const unsigned slot = slotOf(id);
    if ((entries.used >> slot & 1U) == 0) {
      entries.used |= 1U << slot;
      ++mSize;
    }
    entries.values[slot] = value;
  }

  // Removes the entry of `id`, if any. Never throws.
  void erase(int id) {
    T ignored;
    take(id, ignored);
  }

  // Removes the entry of `id` and sets `value` to what it held, in one
  // lookup; returns false, changing nothing, when there is none. Never
  // throws.
  bool take(int id, T& value) {
    const std::uint32_t number = pageNumber(id);
    const PageHandle* found = findPage(number);
    if (found == nullptr) {
      return false;
    }
    const PageHandle page = *found;
    Page& entries = mPages[page];
    const unsigned slot = slotOf(id);
    if ((entries.used >> slot & 1U) == 0) {
      return false;
    }
    value = entries.values[slot];
    entries.used &= ~(1U << slot);
    --mSize;
    // The newest page, where ids arrive, is kept while empty: otherwise a
    // steady add and remove would make and drop a page every 32 ids.
    if (entries.used == 0 && page != mNewest.page) {
      mPageTable.erase(number);
      mPages.free(page);
    }
    return true;
  }

  size_t size() const { return mSize; }

  // Makes room for `count` entries, whatever their ids, ahead of need:
  // until trim(), while at most `count` are held, set() and erase() take no
  // memory from the system and touch no fresh page. Every entry may need a
  // page of its own. Throws std::bad_alloc when the room cannot be made;
  // what was made by then is kept until trim().
  void reserve(size_t count) {
    // The newest page may be kept empty beside one page per entry.
    mPageTable.reserve(count + 1);
    mPages.reserve(count + 1);
  }

  // Writes every page of the page table and of the next chunk of pages
  // again, changing nothing.
  void refresh() {
    mPageTable.refresh();
    mPages.refresh();
  }

  // Ends the reservation and gives back the memory it kept.
  void trim() {
    mPageTable.trim();
    mPages.trim();
  }

  // What the index holds in memory: the slots of its page table and the
  // ids of its pages.
  size_t capacity() const { return mPageTable.capacity() + mPages.size() * kPageSize; }

  // Calls fn(id, value) for every entry, in no particular order.
  template <typename Fn>
  void forEach(Fn fn) const {
    mPageTable.forEach([this, &fn](std::uint32_t number, PageHandle page) {
      const Page& entries = mPages[page];
      for (unsigned slot = 0; slot < kPageSize; ++slot) {
        if ((entries.used >> slot & 1U) != 0) {
          fn(static_cast<int>(number << kPageBits | slot), entries.values[slot]);
        }
      }
    });
  }

 private:
  static constexpr unsigned kPageBits = 5;
  static constexpr unsigned kPageSize = 1U << kPageBits;

  struct Page {
    T values[kPageSize];
    std::uint32_t used;  // a bit per id
  };
  using PageHandle = typename Slab<Page>::Handle;

  static constexpr PageHandle kNoPage = Slab<Page>::kNone;

  static std::uint32_t pageNumber(int id) { return static_cast<std::uint32_t>(id) >> kPageBits; }

  // The newest page answers without the table: most ids asked for are
  // recent ones.
  const PageHandle* findPage(std::uint32_t number) const {
    if (number == mNewest.number && mNewest.page != kNoPage) {
      return &mNewest.page;
    }
    return mPageTable.find(number);
  }

  // Drops the newest page if it was kept only for being the newest.
  void retireNewest() {
    if (mNewest.page != kNoPage && mPages[mNewest.page].used == 0) {
      mPageTable.erase(mNewest.number);
      mPages.free(mNewest.page);
    }
    mNewest.page = kNoPage;
  }
  static unsigned slotOf(int id) { return static_cast<std::uint32_t>(id) & (kPageSize - 1); }

  struct Newest {
    std::uint32_t number = 0;
    PageHandle page = kNoPage;
  };

  detail::HashTable<PageHandle> mPageTable;
  Slab<Page> mPages;
  Newest mNewest;  // the page of the highest page number made so far
  size_t mSize = 0;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_ID_INDEX_H_
