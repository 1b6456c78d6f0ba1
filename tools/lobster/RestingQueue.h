#ifndef LIMITBOOK_TOOLS_LOBSTER_RESTING_QUEUE_H_
#define LIMITBOOK_TOOLS_LOBSTER_RESTING_QUEUE_H_

// The hypothetical orders resting at one price of one side, in arrival
// order, each with the shares of the book's own orders ahead of it.
//
// A book order that leaves is ahead of every hypothetical order that came
// after it, a run at the queue's back, since orders come in the order of
// the book's sequence. So the shares that left are kept as offsets from a
// running count (a Fenwick tree over the arrivals), and a departure is one
// update however many orders rest here: what a message costs does not
// grow with the orders resting at its price, only with the rows it
// writes.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace limitbook_tools {

class RestingQueue {
 public:
  // An order's place in the queue, until compact() hands out new ones.
  using Handle = std::uint32_t;

  // Adds `order` at the back: `ahead` shares of the book's orders are
  // ahead of it, those of sequences below `firstBehind`, and it is ahead of
  // every later one. Throws std::bad_alloc, changing nothing.
  // REQUIRES: `firstBehind` at or above every resting order's.
  Handle push(size_t order, long firstBehind, std::uint64_t ahead);

  // Removes the order at `handle`. REQUIRES: it rests here.
  void remove(Handle handle);

  // The shares ahead of the order at `handle`, never below 0.
  std::uint64_t ahead(Handle handle) const;

  // `shares` of the book's order `sequence` left the queue's price: they
  // were ahead of every resting order that sequence is ahead of.
  void departed(long sequence, std::uint64_t shares);

  // Calls visit(order, handle), front first, for each resting order that
  // the book's order `sequence` is behind (all of them, without one).
  // `visit` may remove the order it is given, and no other.
  template <typename Visit>
  void forEachAheadOf(long sequence, Visit visit) {
    for (std::uint32_t at = mFront; at != kNone && mEntries[at].firstBehind <= sequence;) {
      const std::uint32_t next = mEntries[at].next;
      visit(mEntries[at].order, at);
      at = next;
    }
  }
  template <typename Visit>
  void forEach(Visit visit) {
    forEachAheadOf(std::numeric_limits<long>::max(), visit);
  }

  bool empty() const { return mLive == 0; }
  size_t size() const { return mLive; }

  // Whether the places of orders that left outnumber those resting, so
  // that compact() should run.
  bool sparse() const { return mEntries.size() > 2 * mLive + 16; }
  // Drops the places of orders that left, so that memory follows the
  // resting orders; calls moved(order, handle) for each resting order with
  // its new handle. Amortised over the removals that made the queue sparse.
  template <typename Moved>
  void compact(Moved moved) {
    rebuild();
    for (std::uint32_t at = 0; at < mEntries.size(); ++at) {
      moved(mEntries[at].order, at);
    }
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // Shares counted over a whole day: 2^64 departures of 2^63 shares each
  // stay below 2^127, so the running count never wraps.
  __extension__ typedef unsigned __int128 Count;

  struct Entry {
    size_t order;
    long firstBehind;
    std::uint64_t ahead;  // at arrival, or at the last compaction
    Count before;         // the running count then
    std::uint32_t previous;
    std::uint32_t next;
  };

  // The departures at the first `places` places (a prefix sum of the
  // tree): those ahead of the order at place `places` - 1.
  Count prefix(std::uint32_t places) const;
  // Replaces the entries by the resting ones, front first, each with the
  // shares ahead of it now, and the tree by one of no departures.
  void rebuild();

  std::vector<Entry> mEntries;
  // Fenwick tree over places: mTree[i] sums the departures started at
  // places (i - lowbit(i), i], places counted from 1.
  std::vector<Count> mTree{0};
  Count mDeparted = 0;  // every departure in the tree
  std::uint32_t mFront = kNone;
  std::uint32_t mBack = kNone;
  size_t mLive = 0;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_RESTING_QUEUE_H_
