#include "history/LobsterHistory.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstdint>

#include "lobster/LobsterFills.h"
#include "lobster/LobsterReplay.h"
#include "lobster/ReplayedBook.h"

namespace limitbook_tools {

namespace {

// The replayed book, telling the history of every change the commands make.
class RecordingBook : public CommandSink {
 public:
  explicit RecordingBook(BookHistory& history) : mBook("LOBSTER"), mHistory(history) {}

  // The time the next changes are told at.
  void at(std::int64_t time) { mTime = time; }

  void add(bool bid, long price, long size, int clientOrderId) override {
    mBook.add(bid, price, size, clientOrderId);
    mOrders[mNextId++] = {bid, price, size};
    record(bid, price, size, 1);
  }

  void remove(int exchOrderId) override {
    mBook.remove(exchOrderId);
    const auto found = mOrders.find(exchOrderId);
    if (found != mOrders.end()) {
      const Resting order = found->second;
      mOrders.erase(found);
      record(order.bid, order.price, -order.size, -1);
    }
  }

  bool reduce(int exchOrderId, long shares) override {
    if (!mBook.reduce(exchOrderId, shares)) {
      return false;
    }
    const auto found = mOrders.find(exchOrderId);
    if (found != mOrders.end()) {
      Resting& order = found->second;
      order.size -= shares;
      record(order.bid, order.price, -shares, 0);
    }
    return true;
  }

 private:
  struct Resting {
    bool bid;
    long price;
    long size;
  };

  void record(bool bid, long price, long shares, std::int64_t orders) {
    const auto best = [&](bool side) {
      const std::vector<BookLevel> top = mBook.side(side, 1);
      return top.empty() ? std::int64_t{0} : std::int64_t{top.front().price};
    };
    mHistory.changes.push_back(
        LevelChange{mTime, bid ? 1 : -1, price, shares, orders, best(true), best(false)});
  }

  ReplayedBook mBook;
  BookHistory& mHistory;
  absl::flat_hash_map<int, Resting> mOrders;
  int mNextId = 0;  // as a fresh limitbook gives them
  std::int64_t mTime = 0;
};

}  // namespace

BookHistory lobsterHistory(const std::string& messagesPath, const std::string& orderbookPath,
                           const OnInterrupt& onInterrupt) {
  BookHistory history;
  RecordingBook book(history);
  LobsterReplay replay(messagesPath, orderbookPath, LobsterConverter::Positions::kUntracked,
                       onInterrupt);
  std::uint64_t last = 0;
  constexpr long kMessagesBetweenChecks = 1 << 16;
  for (long row = 1; replay.read(); ++row) {
    if (onInterrupt && row % kMessagesBetweenChecks == 0) {
      onInterrupt();
    }
    const Message& message = replay.message();
    const std::uint64_t time =
        std::max(last, messageNanoseconds(message.time, messagesPath + ":" + std::to_string(row)));
    if (row == 1) {
      history.start = static_cast<std::int64_t>(time);
    }
    book.at(static_cast<std::int64_t>(time));
    replay.apply(book);
    if ((message.type == kExecution || message.type == kHiddenExecution) && message.size > 0) {
      history.trades.push_back(Trade{static_cast<std::int64_t>(time), message.price, message.size,
                                     message.direction == 1 ? 1 : -1});
    }
    last = time;
  }
  history.end = static_cast<std::int64_t>(last);
  return history;
}

}  // namespace limitbook_tools
