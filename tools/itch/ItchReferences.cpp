#include "itch/ItchReferences.h"

#include <algorithm>
#include <new>

namespace limitbook_tools {

ItchReferences::ItchReferences() = default;

ItchReferences::~ItchReferences() = default;

const ItchReferences::Placed* ItchReferences::findSpilled(std::uint64_t reference) const {
  return mSpilled.find(reference);
}

void ItchReferences::Spilled::erase(std::uint64_t reference) {
  Shard& shard = shardOf(reference);
  mSize -= shard.erase(reference);
  // A shard gives its memory back once it has emptied to a sixteenth: a
  // rehash of what is left, paid for by the erases before it.
  if (shard.capacity() > 1024 && shard.size() * 16 < shard.capacity()) {
    try {
      shard.rehash(0);
    } catch (const std::bad_alloc&) {
      // It keeps the memory it has: nothing is lost.
    }
  }
}

void ItchReferences::insert(std::uint64_t reference, std::uint32_t order, std::uint16_t locate) {
  const std::uint64_t number = reference >> kPageBits;
  Slot* slot = homeOf(number);
  if (slot != nullptr && slot->page == nullptr && !worthAPage(number)) {
    slot = nullptr;
  }
  if (slot == nullptr) {
    mSpilled.emplace(reference, Placed(order, locate));
    mSpilledHigh = std::max(mSpilledHigh, number);
    return;
  }
  if (slot->page == nullptr) {
    slot->page = std::make_unique<Page>();
    ++mPages;
  }
  (*slot->page)[reference & kSlotMask] = Placed(order, locate);
  ++slot->live;
  ++mPaged;
  if (slot->inserted < kPageSize / 4 && ++slot->inserted == kPageSize / 4) {
    mDenseUpTo = mDenseUpTo == kNoPage ? number : std::max(mDenseUpTo, number);
  }
  if (number > mNewest) {
    const std::uint64_t before = mNewest;
    mNewest = number;
    thinOut(before);
  }
}

bool ItchReferences::worthAPage(std::uint64_t number) {
  // Next to the pages the feed has filled densely, the run goes on.
  if (mDenseUpTo != kNoPage && number <= mDenseUpTo + 1 && number + kRecentPages >= mDenseUpTo) {
    return true;
  }
  // Elsewhere a page must prove itself: its first orders go to the hash
  // map, and only a page that many arrive in gets made.
  if (number != mCandidate) {
    mCandidate = number;
    mCandidateCount = 0;
  }
  return ++mCandidateCount >= kPageSize / 16;
}

void ItchReferences::thinOut(std::uint64_t before) {
  // The pages that have just stopped being among the newest: at most
  // kRecentPages + 1, wherever the newest page jumped to.
  std::uint64_t number = std::max(before >= kRecentPages ? before - kRecentPages : 0, mBase);
  for (; number <= before && number + kRecentPages < mNewest; ++number) {
    Slot* const slot = slotOf(number);
    if (slot != nullptr && slot->page != nullptr && slot->live < kThinPage) {
      spill(number, *slot);
    }
  }
  dropEmptyFront();
}

void ItchReferences::erase(std::uint64_t reference) {
  const std::uint64_t number = reference >> kPageBits;
  Slot* const slot = slotOf(number);
  if (slot != nullptr && slot->page != nullptr) {
    Placed& placed = (*slot->page)[reference & kSlotMask];
    if (placed.order() != kNoOrder) {
      placed = Placed();
      --mPaged;
      if (--slot->live == 0) {
        slot->page.reset();
        --mPages;
        dropEmptyFront();
      } else if (slot->live < kThinPage && number + kRecentPages < mNewest) {
        spill(number, *slot);
        dropEmptyFront();
      }
      return;
    }
  }
  mSpilled.erase(reference);
  // A page made after its number's first orders went to the map may hold
  // few of its own: found thin as its number's orders leave, wherever
  // they were kept.
  if (slot != nullptr && slot->page != nullptr && slot->live < kThinPage &&
      number + kRecentPages < mNewest) {
    spill(number, *slot);
    dropEmptyFront();
  }
}

ItchReferences::Slot* ItchReferences::homeOf(std::uint64_t number) {
  if (mHead == mWindow.size()) {
    // An empty window starts at the first page asked for.
    mWindow.clear();
    mHead = 0;
    mBase = number;
  }
  if (number < mBase) {
    return nullptr;
  }
  // A page beyond the window's reach moves its oldest pages out of the
  // way, a few at a time.
  for (size_t moved = 0; number - mBase >= kMaxPages && moved < kSlidePages; ++moved) {
    Slot& front = mWindow[mHead];
    if (front.page != nullptr) {
      spill(mBase, front);
      if (front.page != nullptr) {
        throw std::bad_alloc();  // the map could not take its orders
      }
    }
    ++mHead;
    ++mBase;
    dropEmptyFront();
    if (mHead == mWindow.size()) {
      mWindow.clear();
      mHead = 0;
      mBase = number;
    }
  }
  if (number - mBase >= kMaxPages) {
    return nullptr;
  }
  const size_t at = mHead + static_cast<size_t>(number - mBase);
  if (at >= mWindow.size()) {
    mWindow.resize(at + 1);
  }
  return &mWindow[at];
}

void ItchReferences::spill(std::uint64_t number, Slot& slot) {
  // No reserve() first: on a map that erases have left marks in, it builds
  // the whole table anew, for a moment twice its memory, where inserting
  // reuses the marks in place.
  const std::uint64_t first = number << kPageBits;
  size_t at = 0;
  try {
    for (; at < kPageSize; ++at) {
      const Placed& placed = (*slot.page)[at];
      if (placed.order() != kNoOrder) {
        mSpilled.emplace(first + at, placed);
      }
    }
  } catch (const std::bad_alloc&) {
    // The page stays, and with it every order it holds: it costs memory,
    // not orders.
    for (size_t moved = 0; moved < at; ++moved) {
      if ((*slot.page)[moved].order() != kNoOrder) {
        mSpilled.erase(first + moved);
      }
    }
    return;
  }
  mSpilledHigh = std::max(mSpilledHigh, number);
  mPaged -= slot.live;
  slot.live = 0;
  slot.page.reset();
  --mPages;
}

void ItchReferences::dropEmptyFront() {
  while (mHead < mWindow.size() && mWindow[mHead].page == nullptr) {
    ++mHead;
    ++mBase;
  }
  if (mHead == mWindow.size()) {
    mWindow.clear();
    mHead = 0;
  } else if (mHead >= 64 && mHead * 2 >= mWindow.size()) {
    // Slots before the head are dropped once they are half the window,
    // so each is moved at most once.
    mWindow.erase(mWindow.begin(), mWindow.begin() + static_cast<std::ptrdiff_t>(mHead));
    mHead = 0;
  }
}

}  // namespace limitbook_tools
