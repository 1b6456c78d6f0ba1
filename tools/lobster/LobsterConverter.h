#ifndef LIMITBOOK_TOOLS_LOBSTER_LOBSTER_CONVERTER_H_
#define LIMITBOOK_TOOLS_LOBSTER_LOBSTER_CONVERTER_H_

// Turns LOBSTER messages into limitbook commands, so that real order flow
// can be replayed through limitbook; given LOBSTER's orderbook rows too, it
// corrects limitbook's book after every message so that it equals the
// venue's on every level the row shows. The commands go to a CommandSink:
// written as text for the console (CommandText), or run on an exchange.
//
// limitbook gives every add the next exchange order id, so the converter
// predicts the id of each add it sends, removes orders by that id, and
// keeps its own copy of the book those commands build. A partial
// cancellation or execution that leaves shares cuts the order in place
// where the sink can (an exchange in-process), so it keeps its place in
// the queue as at the venue; the console's text has no such command, so
// there it is a removal and a new add of the remainder at the same price,
// at the back of the queue. The levels hold the venue's volume either way.
//
// A message file lists only the messages that changed the book within its
// levels, so an order cancelled deeper leaves no trace, and orders placed
// before the file starts appear only when a message names them. The
// orderbook row shows what the book then holds; reconcile() sends the
// fewest commands that make limitbook's book show the same, removals and
// trims before additions:
//   - a level within the row's window (at or better than its last shown
//     level, or the whole side when the row shows fewer levels than the
//     file has) that the row does not show is emptied;
//   - a level holding more than the row's size is trimmed, newest orders
//     first and the converter's own added liquidity before any venue
//     order; an order trimmed part way is cut as a message would cut it;
//   - a level holding less gets one added order for the difference, with
//     client order id kAddedClientId, behind the orders of earlier
//     messages but ahead of an order the message itself placed there: a
//     level the rows show is kept equal to them, so the missing shares
//     came before the file or while the level was beyond its levels,
//     after the orders it held then, and before this message.
// A message of type 2, 3 or 4 about an order the converter does not know
// takes its size out of the added liquidity at its side and price, down to
// zero.

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PriceRung.h"
#include "lobster/LobsterRows.h"
#include "lobster/QueueRanks.h"

namespace limitbook_tools {

// What the corrections took, and how often the book agreed without them.
// Share counts stop at the largest long rather than wrap.
struct Corrections {
  long rows = 0;                // book rows reconciled
  long levels = 0;              // levels those rows show
  long rowsAgreed = 0;          // rows the book equalled before any correction
  long levelsEmptied = 0;       // levels the row does not show, emptied
  long sharesTrimmed = 0;       // shares taken off levels holding too many
  long sharesAdded = 0;         // shares added to levels holding too few
  long unknownMessages = 0;     // messages of type 2, 3 or 4 about unknown orders
  long unknownSharesTaken = 0;  // of their shares, taken out of added liquidity
};

// Where the converter's commands go: written as text for the console, or
// run on an exchange in-process. Every add takes the next exchange order
// id, as limitbook gives them, so removals name the ids the converter
// predicted.
class CommandSink {
 public:
  virtual ~CommandSink() = default;

  // An order of `size` shares at `price` ticks (dollars times 10,000).
  virtual void add(bool bid, long price, long size, int clientOrderId) = 0;
  virtual void remove(int exchOrderId) = 0;
  // Takes `shares` off a resting order, fewer than it holds, and keeps its
  // place in its queue, as the venue does. Returns false, sending nothing,
  // where no such command exists: the order is then removed and what is
  // left added anew, at the back of the queue under the next id.
  virtual bool reduce(int exchOrderId, long shares) = 0;
};

// Command lines for limitbook's console, each ended by a newline, appended
// to a string the caller owns and may empty between commands.
class CommandText : public CommandSink {
 public:
  CommandText(std::string stock, std::string& text) : mStock(std::move(stock)), mText(text) {}

  void add(bool bid, long price, long size, int clientOrderId) override;
  void remove(int exchOrderId) override;
  // The console has no such command.
  bool reduce(int /*exchOrderId*/, long /*shares*/) override { return false; }

 private:
  std::string mStock;
  std::string& mText;
};

// Dollars times 10,000, written exactly: 2238100 as "223.81".
std::string priceText(long ticks);

class LobsterConverter {
 public:
  // The client order id of liquidity the converter adds: no LOBSTER order
  // id is negative.
  static constexpr int kAddedClientId = -1;

  // Whether the converter keeps, for positionBefore(), the orders and
  // shares ahead of each of its orders (a little time per command).
  enum class Positions { kUntracked, kTracked };

  // `firstExchangeId`: the id limitbook gives the first add written.
  explicit LobsterConverter(int firstExchangeId = 0, Positions positions = Positions::kUntracked);

  // Sends the commands of one message to `sink`; returns how many it sent.
  // Throws MalformedRow, sending nothing, for a message that does not fit
  // the book: an unknown direction, a price or size that is not positive, a
  // price above kMaxPriceTicks, a new order whose id is live or whose
  // shares would take its level's volume past the largest long.
  int convert(const Message& message, CommandSink& sink);

  // Sends the commands that make the book equal `row` on every level the
  // row shows; returns how many it sent.
  int reconcile(const BookRow& row, CommandSink& sink);

  // The id limitbook will give the next add.
  int nextExchangeId() const { return mNextExchangeId; }

  // The exchange order id of the venue order `lobsterId`, or nullopt for an
  // order the converter does not know.
  std::optional<int> exchangeIdOf(long lobsterId) const {
    const auto known = mKnown.find(lobsterId);
    if (known == mKnown.end()) {
      return std::nullopt;
    }
    return known->second.order->exchOrderId;
  }

  // Where the order `message` names stands in limitbook's book before the
  // message applies: a new order's place on arrival, behind every order at
  // its price; nullopt for an order the converter does not know, or a
  // message that names no resting order (types 5, 6 and 7). limitbook
  // queues a level's orders by exchange order id, so this is the
  // exchange's own answer, in O(log n) however long the queue.
  // REQUIRES: Positions::kTracked.
  std::optional<Talvoro::Exchange::QueuePosition> positionBefore(const Message& message) const;

  const Corrections& corrections() const { return mCorrections; }

 private:
  // An order resting in limitbook's book, as the converter's commands put
  // it there.
  struct Order {
    int exchOrderId;
    long size;
    bool added;                 // the converter's own liquidity, named by no message
    long lobsterId;             // of a venue order
    QueueRanks::Slot slot = 0;  // with Positions::kTracked
  };

  using Queue = std::list<Order>;
  // The orders of one price level and their total. limitbook queues them
  // by exchange order id; the venue's and the converter's own are kept
  // apart, each oldest first, so that either can be taken without passing
  // the other.
  struct Level {
    Queue venue;
    Queue added;
    long volume = 0;
    QueueRanks ranks;  // with Positions::kTracked

    bool empty() const { return venue.empty() && added.empty(); }
    Queue& queue(bool addedLiquidity) { return addedLiquidity ? added : venue; }
  };
  // Prices in dollars times 10,000; the best level first. A B-tree keeps
  // the first levels, which every row compares, side by side in memory; a
  // level's queues move with it, and their orders stay where they are.
  using Asks = absl::btree_map<long, Level>;
  using Bids = absl::btree_map<long, Level, std::greater<>>;

  // Where an order the venue named rests.
  struct Place {
    bool bid;
    long price;
    Queue::iterator order;
  };

  // Empties and trims the levels of one side that hold more than `shown`;
  // notes in `missing` the shares each shown level lacks. Returns the
  // commands written.
  template <typename Side, typename Missing>
  int reconcileSide(Side& side, bool bid, const std::vector<BookLevel>& shown, size_t levels,
                    Missing& missing, CommandSink& sink);
  template <typename Side>
  static bool agrees(const Side& side, const std::vector<BookLevel>& shown, size_t levels);

  // Adds `shares` of the converter's own liquidity to a level: at its
  // back, but ahead of an order the last message placed there. Returns the
  // commands sent.
  int restore(bool bid, long price, long shares, CommandSink& sink);
  // Sends an add and files the order at the back of its level.
  void place(bool bid, long price, long size, bool added, long lobsterId, CommandSink& sink);
  // Sends a removal and takes the order out of its level, which goes when
  // it empties.
  void withdraw(bool bid, long price, Queue::iterator order, CommandSink& sink);
  // Takes `shares`, fewer than it holds, off the order: in place where the
  // sink can, else by a removal and an add of the rest. Returns the
  // commands sent.
  int cut(bool bid, long price, Queue::iterator order, long shares, CommandSink& sink);
  // Empties the level, newest orders first; returns the commands sent.
  int empty(bool bid, long price, CommandSink& sink);
  // Takes up to `shares` off the level, newest orders first, added
  // liquidity before venue orders (or added liquidity only); returns the
  // commands sent. Costs time for the orders it touches, not the level.
  int trim(bool bid, long price, long shares, bool addedOnly, CommandSink& sink);
  Level* findLevel(bool bid, long price);
  const Level* findLevel(bool bid, long price) const;
  // Gives the level's orders new slots in its ranks, in queue order.
  static void renumber(Level& level);
  // The shares resting at `price`, 0 where no level is.
  long volumeAt(bool bid, long price);

  int mNextExchangeId;
  bool mTracked;
  Asks mAsks;
  Bids mBids;
  absl::flat_hash_map<long, Place> mKnown;  // by LOBSTER order id
  // The LOBSTER id of the order the last message placed, if it placed one.
  std::optional<long> mPlacedByMessage;
  Corrections mCorrections;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_LOBSTER_CONVERTER_H_
