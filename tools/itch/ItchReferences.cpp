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

ItchReferences::PackedPage::PackedPage(const Page& page, size_t live) {
  mEntries.reserve(live);
  for (size_t slot = 0; slot < kPageSize; ++slot) {
    if (page[slot].order() != kNoOrder) {
      mHeld[slot / 64] |= std::uint64_t{1} << (slot % 64);
      mEntries.push_back(page[slot]);
    }
  }
  countBefore();
}

void ItchReferences::PackedPage::place(size_t slot, Placed placed) {
  if (held(slot)) {
    mEntries[indexOf(slot)] = placed;  // the mark of an order gone
    return;
  }
  mEntries.insert(mEntries.begin() + static_cast<std::ptrdiff_t>(indexOf(slot)), placed);
  mHeld[slot / 64] |= std::uint64_t{1} << (slot % 64);
  for (size_t word = slot / 64 + 1; word < kWords; ++word) {
    ++mBefore[word];
  }
}

void ItchReferences::PackedPage::erase(size_t slot, size_t live) {
  mEntries[indexOf(slot)] = Placed();
  if (live * 2 < mEntries.size()) {
    repack();
  }
}

void ItchReferences::PackedPage::repack() {
  size_t kept = 0;
  size_t index = 0;
  for (std::uint64_t& word : mHeld) {
    for (std::uint64_t bits = word; bits != 0; bits &= bits - 1) {
      const Placed placed = mEntries[index++];
      if (placed.order() == kNoOrder) {
        word &= ~(bits & -bits);
      } else {
        mEntries[kept++] = placed;
      }
    }
  }
  mEntries.resize(kept);
  try {
    mEntries.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    // It keeps the memory it has.
  }
  countBefore();
}

void ItchReferences::PackedPage::countBefore() {
  size_t before = 0;
  for (size_t word = 0; word < kWords; ++word) {
    mBefore[word] = static_cast<std::uint16_t>(before);
    before += bitCount(mHeld[word]);
  }
}

void ItchReferences::insert(std::uint64_t reference, std::uint32_t order, std::uint16_t locate) {
  const std::uint64_t number = reference >> kPageBits;
  Slot* slot = homeOf(number);
  if (slot != nullptr && slot->packed() != nullptr) {
    placePacked(*slot, reference & kSlotMask, Placed(order, locate));
    return;
  }
  if (slot != nullptr && !slot->held() && !worthAPage(number)) {
    slot = nullptr;
  }
  if (slot == nullptr) {
    mSpilled.emplace(reference, Placed(order, locate));
    mSpilledHigh = std::max(mSpilledHigh, number);
    return;
  }
  if (!slot->held()) {
    slot->hold(std::make_unique<Page>());
    ++mPages;
  }
  (*slot->full())[reference & kSlotMask] = Placed(order, locate);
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

void ItchReferences::placePacked(Slot& slot, size_t at, Placed placed) {
  if (slot.packed()->canPlace(at)) {
    slot.packed()->place(at, placed);
  } else {
    auto page = std::make_unique<Page>();
    slot.packed()->forEach([&page](size_t held, const Placed& each) { (*page)[held] = each; });
    (*page)[at] = placed;
    slot.hold(std::move(page));
    --mPackedPages;
    ++mPages;
  }
  ++slot.live;
  ++mPaged;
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
    if (slot != nullptr && slot->full() != nullptr && slot->live < kThinPage) {
      settle(number, *slot);
    }
  }
  dropEmptyFront();
}

void ItchReferences::erase(std::uint64_t reference) {
  const std::uint64_t number = reference >> kPageBits;
  Slot* const slot = slotOf(number);
  if (slot != nullptr && slot->full() != nullptr) {
    Placed& placed = (*slot->full())[reference & kSlotMask];
    if (placed.order() != kNoOrder) {
      placed = Placed();
      --mPaged;
      if (--slot->live == 0) {
        slot->release();
        --mPages;
        dropEmptyFront();
      } else if (slot->live < kThinPage && number + kRecentPages < mNewest) {
        settle(number, *slot);
        dropEmptyFront();
      }
      return;
    }
  } else if (slot != nullptr && slot->packed() != nullptr &&
             slot->packed()->find(reference & kSlotMask) != nullptr) {
    --mPaged;
    if (--slot->live == 0) {
      slot->release();
      --mPackedPages;
      dropEmptyFront();
    } else {
      slot->packed()->erase(reference & kSlotMask, slot->live);
      if (slot->live < kFewest && number + kRecentPages < mNewest) {
        spill(number, *slot);
        dropEmptyFront();
      }
    }
    return;
  }
  mSpilled.erase(reference);
  // A page made after its number's first orders went to the map may hold
  // few of its own: found thin as its number's orders leave, wherever
  // they were kept.
  if (slot != nullptr && slot->held() && number + kRecentPages < mNewest) {
    settle(number, *slot);
    dropEmptyFront();
  }
}

void ItchReferences::settle(std::uint64_t number, Slot& slot) {
  if (slot.live < kFewest) {
    spill(number, slot);
  } else if (slot.full() != nullptr && slot.live < kThinPage) {
    pack(slot);
  }
}

void ItchReferences::pack(Slot& slot) {
  std::unique_ptr<PackedPage> packed;
  try {
    packed = std::make_unique<PackedPage>(*slot.full(), slot.live);
  } catch (const std::bad_alloc&) {
    return;  // it stays full: memory, not orders
  }
  slot.hold(std::move(packed));
  --mPages;
  ++mPackedPages;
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
    if (front.held()) {
      spill(mBase, front);
      if (front.held()) {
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
  std::vector<std::uint64_t> moved;
  const auto move = [&](size_t at, const Placed& placed) {
    mSpilled.emplace(first + at, placed);
    moved.push_back(first + at);
  };
  try {
    moved.reserve(slot.live);
    if (const Page* page = slot.full(); page != nullptr) {
      for (size_t at = 0; at < kPageSize; ++at) {
        if ((*page)[at].order() != kNoOrder) {
          move(at, (*page)[at]);
        }
      }
    } else {
      slot.packed()->forEach(move);
    }
  } catch (const std::bad_alloc&) {
    // The page stays, and with it every order it holds: it costs memory,
    // not orders.
    for (const std::uint64_t reference : moved) {
      mSpilled.erase(reference);
    }
    return;
  }
  mSpilledHigh = std::max(mSpilledHigh, number);
  mPaged -= slot.live;
  slot.live = 0;
  if (slot.full() != nullptr) {
    --mPages;
  } else {
    --mPackedPages;
  }
  slot.release();
}

void ItchReferences::dropEmptyFront() {
  while (mHead < mWindow.size() && !mWindow[mHead].held()) {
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
