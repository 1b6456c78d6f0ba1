#ifndef LIMITBOOK_TOOLS_LOBSTER_LOBSTER_FILLS_H_
#define LIMITBOOK_TOOLS_LOBSTER_LOBSTER_FILLS_H_

// When hypothetical orders would have filled, from a LOBSTER pair replayed
// through limitbook's book (StockFills has the model): the queues as the
// replay knows them. An order's place is its exchange order id in that
// book: exact for orders the messages placed, estimated for the liquidity
// the corrections add for orders placed before the file or beyond its
// levels (behind the orders of earlier messages; see LobsterConverter).
// An execution of an order the replay does not know counts as one ahead.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "io/InputFile.h"
#include "lobster/HypotheticalOrders.h"
#include "lobster/LobsterConverter.h"
#include "lobster/ReplayedBook.h"
#include "lobster/StockFills.h"

namespace limitbook_tools {

// A LOBSTER pair's replayed book as the fills model sees it: the commands
// go on to limitbook's book, and the hypothetical orders hear of every
// share that leaves it and of each order's id (as a fresh limitbook gives
// them). `onChange`, when given, hears of every change to a level, once
// the book has made it: the shares added (above 0) or taken off (below),
// and 1 for an order that arrived, -1 for one that left, 0 for one resized.
class FillsBook : public CommandSink, public FillBookView {
 public:
  using OnChange = std::function<void(bool bid, std::uint64_t price, long shares, int orders)>;

  explicit FillsBook(StockFills& fills, OnChange onChange = {});

  void add(bool bid, long price, long size, int clientOrderId) override;
  void remove(int exchOrderId) override;
  bool reduce(int exchOrderId, long shares) override;

  void depth(bool bid, size_t levels,
             std::vector<Talvoro::Exchange::DepthLevel>& into) const override;
  std::uint64_t volumeAt(bool bid, std::uint64_t price) const override;
  // The best price of a side, in ticks; 0 for an empty side.
  std::uint64_t best(bool bid) const;

 private:
  struct Resting {
    bool bid = false;
    std::uint64_t price = 0;  // ticks, up to the replay's 2^52
    long size = 0;
  };

  ReplayedBook mBook;
  StockFills& mFills;
  OnChange mOnChange;
  absl::flat_hash_map<int, Resting> mOrders;
  int mNextId = 0;
};

class LobsterReplay;

// One step of the fills model on a LOBSTER replay, at `time`: what is due
// by then settles, the replay's current message is applied to `book`, and
// `fills` is told of an add's arrival or an execution's shares. Throws
// ReplayError as the replay does.
void applyWithFills(LobsterReplay& replay, FillsBook& book, StockFills& fills, std::uint64_t time);

// Replays the pair (messages, orderbook) with `orders`, all of its one
// stock, and returns every order's rows, order by order, each in time
// order. Throws ReplayError as the replay does. `onInterrupt` as for
// LineFile, and called every 65,536 messages too, so that a caller hears
// its signals; it may throw to give up.
std::vector<Fill> lobsterFills(const std::string& messagesPath, const std::string& orderbookPath,
                               std::vector<HypotheticalOrder> orders,
                               const OnInterrupt& onInterrupt = {});

// A LOBSTER message's time, seconds after midnight as the file writes it,
// to the nanosecond (decimals beyond the ninth dropped). Throws ReplayError
// "<where>: the time is not a time of day: <time>".
std::uint64_t messageNanoseconds(std::string_view time, const std::string& where);

// The stock a LOBSTER file's name gives, as LOBSTER names its files
// (CODE_YYYY-MM-DD_FROMMS_TOMS_message_LEVELS.csv); empty for a name of
// another form.
std::string stockOfLobsterName(const std::string& path);

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_LOBSTER_FILLS_H_
