#ifndef LIMITBOOK_TOOLS_LOBSTER_QUEUE_RANKS_H_
#define LIMITBOOK_TOOLS_LOBSTER_QUEUE_RANKS_H_

// The orders and shares queued ahead of any order of one price level, in
// logarithmic time, however long the queue.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PriceRung.h"

namespace limitbook_tools {

// Each order of a level takes a slot as it arrives at the back, so slots
// rise along the queue, and a Fenwick tree sums the orders and shares in
// the slots below any one. Adding, changing and asking take O(log n).
//
// Slots are not reused: once the last is taken, the level gives its orders
// new slots, in queue order, from a fresh start (renumbering), which it
// also does when few of the slots hold a live order, so that memory
// follows the live orders. Either costs time for the live orders and comes
// after at least as many changes.
class QueueRanks {
 public:
  using Slot = std::uint32_t;

  // Whether the level must renumber before the next push: every slot
  // taken, or (after a removal) fewer than an eighth of them live.
  bool needsRenumbering() const {
    return mNext == capacity() || (capacity() > kSmallest && mLive * 8 < capacity());
  }

  // Starts afresh, with room for `live` orders and as many again; the
  // level then pushes its orders in queue order.
  void reset(size_t live);

  // Takes the next slot, at the back of the queue, for an order of `size`.
  // REQUIRES: !needsRenumbering() or just reset.
  Slot push(long size);

  // Changes the shares in a slot by `delta`.
  void resize(Slot slot, long delta) { add(slot, delta, 0); }

  // Empties a slot, which held `size` shares.
  void erase(Slot slot, long size) {
    add(slot, -size, -1);
    --mLive;
  }

  // The orders and shares in the slots before `slot`.
  Talvoro::Exchange::QueuePosition ahead(Slot slot) const;

 private:
  struct Sums {
    long shares = 0;
    long orders = 0;
  };

  // Fewer slots than this are never too many.
  static constexpr size_t kSmallest = 16;

  size_t capacity() const { return mTree.empty() ? 0 : mTree.size() - 1; }
  void add(Slot slot, long shares, long orders);

  std::vector<Sums> mTree;  // a Fenwick tree: slot i is node i + 1
  Slot mNext = 0;           // the slot the next push takes
  size_t mLive = 0;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_QUEUE_RANKS_H_
