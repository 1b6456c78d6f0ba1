#ifndef LIMITBOOK_TOOLS_HISTORY_ITCH_HISTORY_H_
#define LIMITBOOK_TOOLS_HISTORY_ITCH_HISTORY_H_

// One stock's BookHistory from an ITCH day, recorded as the books replay it.

#include <cstdint>
#include <string>

#include "history/BookHistory.h"
#include "itch/ItchBooks.h"
#include "itch/ItchFormat.h"

namespace limitbook_tools {

class ItchHistory : private ItchBooks::Watcher {
 public:
  // Records the stock `code` of `books`, which must hold no stock yet.
  ItchHistory(ItchBooks& books, std::string code);
  ItchHistory(const ItchHistory&) = delete;
  ItchHistory& operator=(const ItchHistory&) = delete;
  ~ItchHistory() override = default;

  // Applies `message` to the books, recording what it does to the stock.
  // Throws ItchFault as ItchBooks::apply() does.
  void apply(const itch::Message& message);

  // Whether the directory named the stock.
  bool named() const { return mNamed; }
  const BookHistory& history() const { return mHistory; }
  BookHistory& history() { return mHistory; }

 private:
  void changing(std::uint16_t locate, const ItchBooks::Change& change) override;
  void changed(std::uint16_t locate, const ItchBooks::Change& change) override;

  ItchBooks& mBooks;
  std::string mCode;
  bool mStarted = false;  // by a first message
  bool mNamed = false;
  std::uint16_t mLocate = 0;
  const itch::Message* mMessage = nullptr;  // the one being applied
  LevelChange mPending{};                   // the change under way
  BookHistory mHistory;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_HISTORY_ITCH_HISTORY_H_
