#ifndef LIMITBOOK_TOOLS_HISTORY_ITCH_HISTORY_H_
#define LIMITBOOK_TOOLS_HISTORY_ITCH_HISTORY_H_

// Chosen stocks' BookHistory from an ITCH day, recorded as the books
// replay it: one pass for all of them.

#include <cstdint>
#include <string>
#include <vector>

#include "history/BookHistory.h"
#include "itch/ItchBooks.h"
#include "itch/ItchFormat.h"

namespace limitbook_tools {

class ItchHistory : private ItchBooks::Watcher {
 public:
  // Records the stocks `codes` of `books`, which must hold no stock yet.
  ItchHistory(ItchBooks& books, std::vector<std::string> codes);
  ItchHistory(const ItchHistory&) = delete;
  ItchHistory& operator=(const ItchHistory&) = delete;
  ~ItchHistory() override = default;

  // Applies `message` to the books, recording what it does to the chosen
  // stocks. Throws ItchFault as ItchBooks::apply() does.
  void apply(const itch::Message& message);

  // The chosen codes, in the order given, and what was recorded of each
  // so far (nothing, for one the directory never named; start and end are
  // the times of the first and the last message applied, either way).
  const std::vector<std::string>& codes() const { return mCodes; }
  // Whether the directory named the stock codes()[index].
  bool named(size_t index) const { return mNamed[index]; }
  BookHistory& history(size_t index);

 private:
  void changing(std::uint16_t locate, const ItchBooks::Change& change) override;
  void changed(std::uint16_t locate, const ItchBooks::Change& change) override;

  BookHistory& of(std::uint16_t locate) { return mHistories[mChosenAt[locate] - 1]; }

  ItchBooks& mBooks;
  std::vector<std::string> mCodes;
  std::vector<bool> mNamed;              // by code
  std::vector<BookHistory> mHistories;   // by code
  std::vector<std::uint32_t> mChosenAt;  // by locate: index in mCodes + 1, or 0
  bool mStarted = false;                 // by a first message
  std::int64_t mStart = 0;
  std::int64_t mEnd = 0;
  const itch::Message* mMessage = nullptr;  // the one being applied
  LevelChange mPending{};                   // the change under way
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_HISTORY_ITCH_HISTORY_H_
