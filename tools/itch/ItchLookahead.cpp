#include "itch/ItchLookahead.h"

namespace limitbook_tools {

void ItchLookahead::fill() {
  while (!mEnded && mCount < kDepth) {
    const size_t index = (mFirst + mCount) % kDepth;
    try {
      // Only the first may read the file (none is held then, and none was
      // handed out that the caller may still use), and only it waits:
      // what has come is handed out while a stream's writer pauses.
      if (mCount == 0 ? !mReader.next(mHeld[index]) : !mReader.nextBuffered(mHeld[index])) {
        mEnded = mCount == 0;
        return;
      }
    } catch (...) {
      mFailure = std::current_exception();
      mEnded = true;
      return;
    }
    mCarried[index] = ItchBooks::kNothingCarried;
    fetch(mCount++, ItchBooks::Fetch::kReference);
  }
}

bool ItchLookahead::next(itch::Message& message) {
  fill();
  if (mCount == 0) {
    if (mFailure) {
      std::rethrow_exception(mFailure);
    }
    return false;
  }
  if (mCount > kDepth * 3 / 4) {
    fetch(kDepth * 3 / 4, ItchBooks::Fetch::kLadder);
  }
  if (mCount > kDepth / 2) {
    fetch(kDepth / 2, ItchBooks::Fetch::kOrder);
  }
  if (mCount > kDepth / 4) {
    fetch(kDepth / 4, ItchBooks::Fetch::kLevel);
  }
  message = at(0);
  mFirst = (mFirst + 1) % kDepth;
  --mCount;
  return true;
}

}  // namespace limitbook_tools
