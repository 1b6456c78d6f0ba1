/*
 * Replays LOBSTER messages through a book and tells a queue model what arrives, leaves and
 * executes, which yields the fills of hypothetical orders. lobsterFills() reads a message, gives
 * it a time that never runs backwards, and passes it to applyWithFills(), which settles the model,
 * has the replay send its commands to the FillsBook, then reports the add or execution. FillsBook
 * keeps its own record of resting orders by id, because removals and reductions arrive with an id
 * alone while the model needs side and price.
 */
#include "lobster/LobsterFills.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "lobster/LobsterReplay.h"

namespace limitbook_tools {

FillsBook::FillsBook(StockFills& fills, OnChange onChange)
    : mBook("LOBSTER"), mFills(fills), mOnChange(std::move(onChange)) {}

void FillsBook::add(bool bid, long price, long size, int clientOrderId) {
  mBook.add(bid, price, size, clientOrderId);
  // Ids are counted here from 0, one per add, and must match those the book assigns, since
  // remove() and reduce() look orders up by them. After the first add the model hears that the
  // next id is 1.
  mOrders[mNextId] = {bid, static_cast<std::uint64_t>(price), size};
  mFills.nextSequence(++mNextId);
  if (mOnChange) {
    mOnChange(bid, static_cast<std::uint64_t>(price), size, 1);
  }
}

void FillsBook::remove(int exchOrderId) {
  const auto found = mOrders.find(exchOrderId);
  const bool known = found != mOrders.end();
  // A copy, because the entry is erased before the callback needs its side, price and size.
  const Resting order = known ? found->second : Resting{};
  if (known) {
    mFills.left(order.bid, order.price, static_cast<std::uint64_t>(order.size), exchOrderId);
    mOrders.erase(found);
  }
  mBook.remove(exchOrderId);
  if (known && mOnChange) {
    mOnChange(order.bid, order.price, -order.size, -1);
  }
}

bool FillsBook::reduce(int exchOrderId, long shares) {
  const auto found = mOrders.find(exchOrderId);
  Resting* const order = found != mOrders.end() ? &found->second : nullptr;
  if (order != nullptr) {
    mFills.left(order->bid, order->price, static_cast<std::uint64_t>(shares), exchOrderId);
    // Keeps the record at what still rests, so a later remove() reports just the remainder: 500
    // reduced by 200 leaves 300.
    order->size -= shares;
  }
  const bool reduced = mBook.reduce(exchOrderId, shares);
  if (order != nullptr && mOnChange) {
    mOnChange(order->bid, order->price, -shares, 0);
  }
  return reduced;
}

void FillsBook::depth(bool bid, size_t levels,
                      std::vector<Talvoro::Exchange::DepthLevel>& into) const {
  mBook.depth(bid, levels, into);
}

std::uint64_t FillsBook::best(bool bid) const {
  const std::vector<BookLevel> top = mBook.side(bid, 1);
  return top.empty() ? 0 : static_cast<std::uint64_t>(top.front().price);
}

std::uint64_t FillsBook::volumeAt(bool bid, std::uint64_t price) const {
  return static_cast<std::uint64_t>(mBook.volumeAt(bid, static_cast<long>(price)));
}

void applyWithFills(LobsterReplay& replay, FillsBook& book, StockFills& fills, std::uint64_t time) {
  const Message& message = replay.message();
  fills.settle(time, book);
  // An order the replay does not know was placed before the file: ahead.
  long sequence = -1;
  if (message.type == kExecution) {
    // Looked up before apply(), whose commands may take the executed order out of the book. The
    // fallback of -1 sorts before every id FillsBook gives, as those start at 0.
    sequence = replay.converter().exchangeIdOf(message.orderId).value_or(-1);
  }
  replay.apply(book);
  const bool bid = message.direction == 1;
  // Applied, an add's or an execution's price and size are positive.
  const auto price = static_cast<std::uint64_t>(message.price);
  const auto shares = static_cast<std::uint64_t>(message.size);
  // Cancels and deletions need no branch: their shares reach the model through FillsBook during
  // apply().
  if (message.type == kNewOrder) {
    fills.arrived(bid, price, shares, time);
  } else if (message.type == kExecution) {
    fills.executed(bid, price, shares, sequence, time, false);
  }
}

std::vector<Fill> lobsterFills(const std::string& messagesPath, const std::string& orderbookPath,
                               std::vector<HypotheticalOrder> orders,
                               const OnInterrupt& onInterrupt) {
  FillLedger ledger(std::move(orders));
  std::vector<size_t> arrivals(ledger.orders().size());
  for (size_t order = 0; order < arrivals.size(); ++order) {
    arrivals[order] = order;
  }
  // Sorts indices rather than orders, so the ledger keeps the caller's order. Being stable, it
  // leaves equal arrivals as given: times 30, 10, 10 give 1, 2, 0.
  std::stable_sort(arrivals.begin(), arrivals.end(), [&](const size_t a, const size_t b) {
    return ledger.orders()[a].arrival < ledger.orders()[b].arrival;
  });
  StockFills fills(ledger, std::move(arrivals));
  FillsBook book(fills);
  LobsterReplay replay(messagesPath, orderbookPath, LobsterConverter::Positions::kUntracked,
                       onInterrupt);
  std::uint64_t last = 0;
  constexpr long kMessagesBetweenChecks = 1 << 16;
  for (long row = 1; replay.read(); ++row) {
    if (onInterrupt && row % kMessagesBetweenChecks == 0) {
      onInterrupt();
    }
    const Message& message = replay.message();
    // A time earlier than the previous message's is raised to it, so the model's clock holds still
    // instead of going back.
    const std::uint64_t time =
        std::max(last, messageNanoseconds(message.time, messagesPath + ":" + std::to_string(row)));
    applyWithFills(replay, book, fills, time);
    last = time;
  }
  fills.finish(last, book);
  return ledger.takeFills();
}

std::uint64_t messageNanoseconds(std::string_view time, const std::string& where) {
  const size_t dot = time.find('.');
  std::uint64_t nanoseconds = 0;
  // With the point at index 5, "34200.0123456789" has ten decimals and is cut to 15 characters,
  // "34200.012345678".
  if (dot != std::string_view::npos && time.size() - dot - 1 > 9) {
    time = time.substr(0, dot + 10);
  }
  if (!parseSecondsOfDay(time, nanoseconds)) {
    throw ReplayError(where + ": the time is not a time of day: " + std::string(time));
  }
  return nanoseconds;
}

std::string stockOfLobsterName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t underscore = name.find('_');
  if (underscore == 0 || underscore == std::string_view::npos) {
    return {};
  }
  // The rest: a date, two numbers, the kind, a number and ".csv".
  std::string_view rest = name.substr(underscore + 1);
  // Consumes a run of digits and the text after it; a count of 0 accepts one or more digits. From
  // "2012-06-21_", (4, "-") leaves "06-21_". On failure `rest` is unchanged.
  const auto digitsThen = [&rest](size_t count, std::string_view then) {
    const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if ((count == 0 ? digits == 0 : digits != count) || rest.substr(digits, then.size()) != then) {
      return false;
    }
    rest.remove_prefix(digits + then.size());
    return true;
  };
  // The calls must run left to right, as each starts where the last one stopped; the final test
  // refuses anything after ".csv".
  const bool lobsterName = digitsThen(4, "-") && digitsThen(2, "-") && digitsThen(2, "_") &&
                           digitsThen(0, "_") && digitsThen(0, "_message_") &&
                           digitsThen(0, ".csv") && rest.empty();
  return lobsterName ? std::string(name.substr(0, underscore)) : std::string();
}

}  // namespace limitbook_tools
