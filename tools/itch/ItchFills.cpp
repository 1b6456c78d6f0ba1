/*
 * Runs hypothetical orders against the books as an ITCH day is applied. The orders wait by stock
 * code until an R names the stock, then move into a StockFills of their own, and this object
 * starts watching that book. Each change then reaches changing() before the book moves, which
 * passes on only what the stock's cached reach says matters.
 */
#include "itch/ItchFills.h"

#include <algorithm>

#include "OrderBook.h"
#include "lobster/LobsterRows.h"

namespace limitbook_tools {

void ItchFillView::depth(bool bid, size_t levels,
                         std::vector<Talvoro::Exchange::DepthLevel>& into) const {
  mBook.getDepth(bid, levels, into);
}

std::uint64_t ItchFillView::volumeAt(bool bid, std::uint64_t price) const {
  return static_cast<std::uint64_t>(
      mBook.getLevelAt(bid, priceOfTicks(static_cast<long>(price))).volume);
}

void tellFills(StockFills& stock, const ItchBooks& books, std::uint16_t locate,
               const ItchBooks::Change& change, std::uint64_t time) {
  // (The stock's messages that change no book change nothing for the
  // orders either.)
  stock.nextSequence(change.type == kNewOrder ? change.id : books.nextId(locate));
  // Comes before the switch, so that orders due arrive on the book without this change. If the new
  // order has id 7, nextId() already says 8, hence change.id above.
  stock.settle(time, ItchFillView(books.book(locate)));
  switch (change.type) {
    case kNewOrder:
      stock.arrived(change.bid, change.price, change.shares, time);
      break;
    case kExecution:
      stock.executed(change.bid, change.price, change.shares, change.id, time, true);
      break;
    default:  // a partial cancel or a deletion
      stock.left(change.bid, change.price, change.shares, change.id);
      break;
  }
}

ItchFills::ItchFills(ItchBooks& books, std::vector<HypotheticalOrder> orders)
    : mBooks(books), mLedger(std::move(orders)) {
  const std::vector<HypotheticalOrder>& all = mLedger.orders();
  for (size_t order = 0; order < all.size(); ++order) {
    mByStock[all[order].stock].push_back(order);
  }
  for (auto& [code, indices] : mByStock) {
    // Stable, so orders with equal arrivals keep the order given: arrivals 5, 3, 5 give indices 1,
    // 0, 2.
    std::stable_sort(indices.begin(), indices.end(), [&](const size_t a, const size_t b) {
      return all[a].arrival < all[b].arrival;
    });
  }
}

ItchFills::~ItchFills() = default;

void ItchFills::apply(const itch::Message& message) {
  // Set before the books change, because wants() and changing() read it during apply(); an earlier
  // timestamp never turns it back.
  mTime = std::max(mTime, message.timestamp());
  const std::uint16_t locate = message.locate();
  const size_t stocksBefore = mBooks.directory().size();
  mBooks.apply(message);
  // Only an R for a new locate lengthens the directory; a repeated one does not.
  if (mBooks.directory().size() > stocksBefore) {
    named(locate);
  }
}

void ItchFills::named(std::uint16_t locate) {
  const auto found = mByStock.find(mBooks.code(locate));
  if (found == mByStock.end()) {
    return;
  }
  if (locate >= mStocks.size()) {
    mStocks.resize(size_t{locate} + 1);
    mReach.resize(size_t{locate} + 1);
  }
  mStocks[locate] = std::make_unique<StockFills>(mLedger, std::move(found->second));
  mByStock.erase(found);  // a code named again keeps its first stock
  mBooks.watch(locate, this);
}

void ItchFills::changing(std::uint16_t locate, const ItchBooks::Change& change) {
  StockFills::Reach& reach = mReach[locate];
  const bool concerns = change.type == kNewOrder ? reach.arrivalConcerns(change.bid, change.price)
                        : change.type == kExecution
                            ? reach.executionConcerns(change.bid, change.price)
                            : reach.departureConcerns(change.bid, change.price);
  // An order due exactly at the message's time still waits: due 100 is passed over at 100 and
  // settled at 101.
  if (!concerns && reach.due >= mTime) {
    return;
  }
  StockFills& stock = *mStocks[locate];
  tellFills(stock, mBooks, locate, change, mTime);
  // Telling the stock may change what concerns it, so the cached copy is renewed at once.
  reach = stock.reach();
}

std::vector<Fill> ItchFills::finish() {
  for (size_t locate = 0; locate < mStocks.size(); ++locate) {
    if (mStocks[locate] != nullptr) {
      mStocks[locate]->nextSequence(mBooks.nextId(static_cast<std::uint16_t>(locate)));
      mStocks[locate]->finish(mTime, ItchFillView(mBooks.book(static_cast<std::uint16_t>(locate))));
    }
  }
  return mLedger.takeFills();
}

std::optional<size_t> ItchFills::firstUnnamed() const {
  std::optional<size_t> first;
  for (const auto& [code, orders] : mByStock) {
    // The map runs by code and each list by arrival, so the lowest index can be anywhere and all
    // are compared.
    for (const size_t order : orders) {
      first = first ? std::min(*first, order) : order;
    }
  }
  return first;
}

}  // namespace limitbook_tools
