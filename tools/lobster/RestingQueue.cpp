#include "lobster/RestingQueue.h"

#include <algorithm>

namespace limitbook_tools {

namespace {

// The lowest set bit of `i`: the span of places tree node i sums.
std::uint32_t lowBit(std::uint32_t i) { return i & (~i + 1); }

}  // namespace

RestingQueue::Handle RestingQueue::push(size_t order, long firstBehind, std::uint64_t ahead) {
  const auto at = static_cast<std::uint32_t>(mEntries.size());
  // Node `node` sums the departures at places (node - lowbit, node]; the
  // new place has none yet.
  const std::uint32_t node = at + 1;
  const Count sum = prefix(node - 1) - prefix(node - lowBit(node));
  // Room first, growing as push_back would, so that a failure changes
  // nothing.
  if (mTree.size() == mTree.capacity()) {
    mTree.reserve(2 * mTree.capacity());
  }
  mEntries.push_back(Entry{order, firstBehind, ahead, mDeparted, mBack, kNone});
  mTree.push_back(sum);
  if (mBack == kNone) {
    mFront = at;
  } else {
    mEntries[mBack].next = at;
  }
  mBack = at;
  ++mLive;
  return at;
}

void RestingQueue::remove(Handle handle) {
  Entry& entry = mEntries[handle];
  (entry.previous == kNone ? mFront : mEntries[entry.previous].next) = entry.next;
  (entry.next == kNone ? mBack : mEntries[entry.next].previous) = entry.previous;
  entry.previous = entry.next = kNone;
  --mLive;
  if (mLive == 0) {
    // Nothing rests: the queue starts again, with its memory.
    mEntries.clear();
    mTree.assign(1, 0);
    mDeparted = 0;
  }
}

std::uint64_t RestingQueue::ahead(Handle handle) const {
  const Entry& entry = mEntries[handle];
  const Count left = prefix(handle + 1) - entry.before;
  return left >= entry.ahead ? 0 : entry.ahead - static_cast<std::uint64_t>(left);
}

void RestingQueue::departed(long sequence, std::uint64_t shares) {
  // The first place, by arrival, that the order `sequence` is ahead of.
  const auto first =
      std::upper_bound(mEntries.begin(), mEntries.end(), sequence,
                       [](long value, const Entry& entry) { return value < entry.firstBehind; });
  if (first == mEntries.end() || shares == 0) {
    return;
  }
  for (auto node = static_cast<std::uint32_t>(first - mEntries.begin()) + 1; node < mTree.size();
       node += lowBit(node)) {
    mTree[node] += shares;
  }
  mDeparted += shares;
}

RestingQueue::Count RestingQueue::prefix(std::uint32_t places) const {
  Count sum = 0;
  for (std::uint32_t node = places; node > 0; node -= lowBit(node)) {
    sum += mTree[node];
  }
  return sum;
}

void RestingQueue::rebuild() {
  std::vector<Entry> resting;
  resting.reserve(mLive);
  for (std::uint32_t at = mFront; at != kNone; at = mEntries[at].next) {
    const auto place = static_cast<std::uint32_t>(resting.size());
    resting.push_back(Entry{mEntries[at].order, mEntries[at].firstBehind, ahead(at), 0,
                            place == 0 ? kNone : place - 1, kNone});
    if (place > 0) {
      resting[place - 1].next = place;
    }
  }
  mEntries = std::move(resting);
  mTree.assign(mEntries.size() + 1, 0);
  mDeparted = 0;
  mFront = mEntries.empty() ? kNone : 0;
  mBack = mEntries.empty() ? kNone : static_cast<std::uint32_t>(mEntries.size() - 1);
}

}  // namespace limitbook_tools
