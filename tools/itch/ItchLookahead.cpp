#include "itch/ItchLookahead.h"

#include <cstring>

namespace limitbook_tools {

void ItchLookahead::fill() {
  while (!mEnded && mCount < kDepth) {
    itch::Message message;
    try {
      // Only the first waits for the file: what has come is handed out
      // while a stream's writer pauses.
      if (mCount == 0 ? !mReader.next(message) : !mReader.nextBuffered(message)) {
        mEnded = mCount == 0;
        return;
      }
    } catch (...) {
      mFailure = std::current_exception();
      mEnded = true;
      return;
    }
    Held& held = mHeld[(mFirst + mCount) % kDepth];
    std::memcpy(held.bytes.data(), message.bytes(), message.length());
    held.length = message.length();
    held.offset = message.offset();
    ++mCount;
    mBooks.fetchAhead(held.view(), ItchBooks::Fetch::kReference);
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
  if (mCount > kDepth / 2) {
    mBooks.fetchAhead(at(kDepth / 2).view(), ItchBooks::Fetch::kOrder);
  }
  if (mCount > kDepth / 4) {
    mBooks.fetchAhead(at(kDepth / 4).view(), ItchBooks::Fetch::kLevel);
  }
  message = at(0).view();
  mFirst = (mFirst + 1) % kDepth;
  --mCount;
  return true;
}

}  // namespace limitbook_tools
