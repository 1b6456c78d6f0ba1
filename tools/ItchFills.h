#ifndef LIMITBOOK_TOOLS_ITCH_FILLS_H_
#define LIMITBOOK_TOOLS_ITCH_FILLS_H_

// When hypothetical orders would have filled, from an ITCH day's own
// queues: each order arrives after every message of its stock at or before
// its arrival time, rests at the back of its price's queue, and is told of
// what happens around it until it fills, leaves at its cancel time, or the
// file ends. It never changes the books.
//
//   its arrival crossing the other side   takes the visible levels, best
//                                         first, at their prices (take)
//   an order ahead of it leaves (E, C, X, D, a U's original)
//                                         the shares ahead fall by the
//                                         shares that left
//   E or C of an order behind it at its price
//                                         fills at its price (queue)
//   E or C on its side at a worse price   fills at its price (through)
//   A, F or a U's new order on the other side at or through its price
//                                         fills at its price (cross)
//   its cancel time; the end of the file  leaves (cancel; end)
//
// Each fill takes at most the shares of the order that caused it and what
// the hypothetical order has left.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "HypotheticalOrders.h"
#include "ItchBooks.h"
#include "ItchFormat.h"

namespace limitbook_tools {

class ItchFills : private ItchBooks::Watcher {
 public:
  // Watches `books`, which must outlive this object and hold no stock yet,
  // for `orders`.
  ItchFills(ItchBooks& books, std::vector<HypotheticalOrder> orders);
  ItchFills(const ItchFills&) = delete;
  ItchFills& operator=(const ItchFills&) = delete;
  ~ItchFills() override;

  // Applies `message` to the books, after the orders of the stock it
  // changes that arrive or leave before it. Throws ItchFault as
  // ItchBooks::apply() does.
  void apply(const itch::Message& message);

  // Ends the day: the orders still waiting arrive and leave as the file's
  // last message's time allows, and each order left over ends. Returns
  // every order's rows, order by order, each in time order.
  std::vector<Fill> finish();

  // The first order whose stock the directory never named.
  std::optional<size_t> firstUnnamed() const;

  const HypotheticalOrder& order(size_t index) const { return mOrders[index]; }

 private:
  // Where an order is in its life.
  enum class Phase : std::uint8_t { kWaiting, kResting, kDone };

  struct State {
    std::uint64_t left = 0;
    std::uint64_t ahead = 0;  // shares ahead of it in its queue
    int firstBehind = 0;      // the book's ids from here on arrived after it
    Phase phase = Phase::kWaiting;
  };

  // Resting orders of one side of a stock, by price.
  using Side = std::map<std::uint32_t, std::vector<size_t>>;

  // A stock with hypothetical orders.
  struct Tracked {
    std::vector<size_t> arrivals;  // its orders by arrival time
    size_t nextArrival = 0;
    // (cancel time, order) of the orders that arrived with one.
    std::priority_queue<std::pair<std::uint64_t, size_t>,
                        std::vector<std::pair<std::uint64_t, size_t>>, std::greater<>>
        cancels;
    Side buys;
    Side sells;
    int nextId = 0;  // the id the stock's book gives its next order
  };

  void changing(std::uint16_t locate, const ItchBooks::Change& change) override;
  void changed(std::uint16_t /*locate*/, const ItchBooks::Change& /*change*/) override {}

  void named(std::uint16_t locate);
  // Lets the stock's orders arrive and leave up to, not at, `time`.
  void settle(std::uint16_t locate, Tracked& stock, std::uint64_t time);
  void arrive(std::uint16_t locate, Tracked& stock, size_t order);
  void leave(Tracked& stock, size_t order, std::uint64_t time, FillEvent event);
  // Fills `order` by up to `shares` at `time`; true when it has none left.
  bool fill(size_t order, FillEvent event, std::uint64_t shares, std::uint64_t time,
            std::uint32_t price);
  // Fills every order of `side` at prices from `from` up to, not at, `to`.
  void fillRange(Side& side, Side::iterator from, Side::iterator to, FillEvent event,
                 std::uint64_t shares);
  // The changes to the orders at the change's own price and side.
  void atPrice(Side& side, const ItchBooks::Change& change);
  // Drops the orders of `at` that are done, and `at` itself once empty.
  static Side::iterator sweep(Side& side, Side::iterator at, const std::vector<State>& states);

  ItchBooks& mBooks;
  std::vector<HypotheticalOrder> mOrders;
  std::vector<State> mStates;
  std::map<std::string, std::vector<size_t>, std::less<>> mByStock;  // until named
  std::vector<std::unique_ptr<Tracked>> mTracked;                    // by locate
  std::vector<Fill> mFills;
  std::uint64_t mTime = 0;  // the message being applied, or the last
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_ITCH_FILLS_H_
