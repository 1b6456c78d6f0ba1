/*
 * Keeps partial sums of a queue's orders and shares in a Fenwick tree.
 */
#include "lobster/QueueRanks.h"

#include <algorithm>

namespace limitbook_tools {

void QueueRanks::reset(size_t live) {
  mTree.assign(std::max(2 * live, kSmallest) + 1, Sums{});
  mNext = 0;
  mLive = 0;
}

QueueRanks::Slot QueueRanks::push(long size) {
  const Slot slot = mNext++;
  add(slot, size, 1);
  ++mLive;
  return slot;
}

void QueueRanks::add(Slot slot, long shares, long orders) {
  // Adding the lowest set bit climbs to the next node that covers this slot: slot 4 updates nodes
  // 5, 6, 8 and 16.
  for (size_t node = slot + 1; node < mTree.size(); node += node & (~node + 1)) {
    mTree[node].shares += shares;
    mTree[node].orders += orders;
  }
}

Talvoro::Exchange::QueuePosition QueueRanks::ahead(Slot slot) const {
  Sums sums;
  // Starting at node `slot` leaves the slot itself out: slot 5 sums nodes 5 and 4, which cover
  // slots 0 to 4.
  for (size_t node = slot; node > 0; node -= node & (~node + 1)) {
    sums.shares += mTree[node].shares;
    sums.orders += mTree[node].orders;
  }
  return Talvoro::Exchange::QueuePosition{static_cast<size_t>(sums.orders), sums.shares};
}

}  // namespace limitbook_tools
