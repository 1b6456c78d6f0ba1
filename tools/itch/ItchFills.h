#ifndef LIMITBOOK_TOOLS_ITCH_ITCH_FILLS_H_
#define LIMITBOOK_TOOLS_ITCH_ITCH_FILLS_H_

// When hypothetical orders would have filled, from an ITCH day's own
// queues (StockFills has the model): each order arrives after every
// message of its stock at or before its arrival time. An order's place is
// its book id, which counts up as orders arrive; a U's new order is behind
// every order before it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "itch/ItchBooks.h"
#include "itch/ItchFormat.h"
#include "lobster/HypotheticalOrders.h"
#include "lobster/StockFills.h"

namespace limitbook_tools {

// A stock's book as a hypothetical order's arrival reads it.
class ItchFillView : public FillBookView {
 public:
  explicit ItchFillView(const Talvoro::Exchange::OrderBook& book) : mBook(book) {}

  void depth(bool bid, size_t levels,
             std::vector<Talvoro::Exchange::DepthLevel>& into) const override;
  std::uint64_t volumeAt(bool bid, std::uint64_t price) const override;

 private:
  const Talvoro::Exchange::OrderBook& mBook;
};

// Tells `stock`, the hypothetical orders of the stock `locate` of `books`,
// of `change`, made by a message at `time`: first the orders due before
// the message arrive and leave, on the book as it stands before the
// change (a new order's id is already taken).
void tellFills(StockFills& stock, const ItchBooks& books, std::uint16_t locate,
               const ItchBooks::Change& change, std::uint64_t time);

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
  // last message's time allows (one due later never arrives), and each
  // order left over ends. Returns every order's rows, order by order, each
  // in time order.
  std::vector<Fill> finish();

  // The first order whose stock the directory never named.
  std::optional<size_t> firstUnnamed() const;

  const HypotheticalOrder& hypotheticalOrder(size_t index) const { return mLedger.orders()[index]; }

 private:
  // Declines the changes of a stock with no order resting and none due
  // before this message.
  bool wants(std::uint16_t locate) const override {
    const StockFills::Reach& reach = mReach[locate];
    return !reach.idle() || reach.due < mTime;
  }
  void changing(std::uint16_t locate, const ItchBooks::Change& change) override;
  void changed(std::uint16_t /*locate*/, const ItchBooks::Change& /*change*/) override {}

  void named(std::uint16_t locate);

  ItchBooks& mBooks;
  FillLedger mLedger;
  std::map<std::string, std::vector<size_t>, std::less<>> mByStock;  // until named
  std::vector<std::unique_ptr<StockFills>> mStocks;                  // by locate
  // Beside mStocks, by locate, so that a change that concerns no
  // hypothetical order costs one look at a small array: each stock's reach
  // as last seen.
  std::vector<StockFills::Reach> mReach;
  std::uint64_t mTime = 0;  // the message being applied, or the last
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_FILLS_H_
