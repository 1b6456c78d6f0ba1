#ifndef LIMITBOOK_TOOLS_ITCH_ITCH_LOOKAHEAD_H_
#define LIMITBOOK_TOOLS_ITCH_ITCH_LOOKAHEAD_H_

// Reads ITCH messages a few ahead of the books, so that the memory each
// one will touch is on its way to the cache before the books need it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "itch/ItchBooks.h"
#include "itch/ItchFormat.h"
#include "itch/ItchReader.h"

namespace limitbook_tools {

// A day's replay is bound by memory latency: nearly every message touches
// a reference's slot, an order's record and its level that no recent
// message touched. Reading kDepth messages ahead, the lookahead asks the
// books to fetch, for the message kDepth - 1 ahead, its reference's slot
// and its book; kDepth * 3 / 4 ahead, an add's ladder node (the book is in
// the cache by then); kDepth / 2 ahead, its order's record, or an add's
// level; kDepth / 4 ahead, the record's level, going on from the order or
// the level found kDepth / 2 ahead instead of looking it up again (one
// that has left since is skipped). Each fetch looks at the books as they
// stand, and is only a hint: what the books do is the same with or
// without it. Deeper, the fetches of more messages at once only wait on
// each other.
//
// next() hands out the messages of reader.next() in order, and fails as
// reader.next() did, at the message where it did: an error met while
// reading ahead waits for the messages before it to be handed out. It
// reads ahead only what the reader holds already, so that a stream whose
// writer pauses has every message that came handed out.
class ItchLookahead {
 public:
  // Both must outlive the lookahead.
  ItchLookahead(ItchReader& reader, const ItchBooks& books) : mReader(reader), mBooks(books) {}
  ItchLookahead(const ItchLookahead&) = delete;
  ItchLookahead& operator=(const ItchLookahead&) = delete;

  // As ItchReader::next: the message is valid until the next call.
  bool next(itch::Message& message);

  static constexpr size_t kDepth = 8;

 private:
  // Reads messages until kDepth wait or the reader ends or fails.
  void fill();
  const itch::Message& at(size_t distance) const { return mHeld[(mFirst + distance) % kDepth]; }
  // Has the books fetch `what` for the message `distance` ahead.
  void fetch(size_t distance, ItchBooks::Fetch what) {
    const size_t index = (mFirst + distance) % kDepth;
    mBooks.fetchAhead(mHeld[index], what, mCarried[index]);
  }

  ItchReader& mReader;
  const ItchBooks& mBooks;
  // The reader's own messages: it reads the file only when none is held.
  std::array<itch::Message, kDepth> mHeld{};
  // What the books found fetching for each held message, for their next
  // fetch for it.
  std::array<ItchBooks::Carried, kDepth> mCarried{};
  size_t mFirst = 0;  // the next message to hand out
  size_t mCount = 0;  // messages waiting
  bool mEnded = false;
  std::exception_ptr mFailure;  // what ended the reading, if not the end
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_LOOKAHEAD_H_
