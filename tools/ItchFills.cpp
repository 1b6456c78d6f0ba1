/*
 * Works out when hypothetical orders would have filled, without changing the books. apply() hands
 * each message to the books, which call changing() before altering a watched stock; that settles
 * the arrivals and cancels due by then and derives the fills the change causes. An order's
 * progress is kept in mStates, and its index sits in its stock's price maps while it rests.
 * finish() comes last, since it hands the recorded rows away.
 */
#include "ItchFills.h"

#include <algorithm>
#include <limits>

#include "LobsterRows.h"
#include "OrderBook.h"

namespace limitbook_tools {

// mStates takes its size from mOrders, which is declared before it and so is already initialized
// here.
ItchFills::ItchFills(ItchBooks& books, std::vector<HypotheticalOrder> orders)
    : mBooks(books), mOrders(std::move(orders)), mStates(mOrders.size()) {
  for (size_t order = 0; order < mOrders.size(); ++order) {
    mStates[order].left = mOrders[order].shares;
    mByStock[mOrders[order].stock].push_back(order);
  }
  for (auto& [code, orders] : mByStock) {
    // settle() walks each list with a single index, so it must be in arrival order; ties keep the
    // input's order.
    std::stable_sort(orders.begin(), orders.end(), [&](const size_t a, const size_t b) {
      return mOrders[a].arrival < mOrders[b].arrival;
    });
  }
}

ItchFills::~ItchFills() = default;

void ItchFills::apply(const itch::Message& message) {
  // Set before the books apply the message, because changing() settles and stamps fills with mTime
  // during that call. The maximum keeps time from running backwards.
  mTime = std::max(mTime, message.timestamp());
  const std::uint16_t locate = message.locate();
  const size_t stocksBefore = mBooks.directory().size();
  mBooks.apply(message);
  if (mBooks.directory().size() > stocksBefore) {
    named(locate);
  }
}

void ItchFills::named(std::uint16_t locate) {
  const auto found = mByStock.find(mBooks.code(locate));
  if (found == mByStock.end()) {
    return;
  }
  if (locate >= mTracked.size()) {
    mTracked.resize(size_t{locate} + 1);
  }
  mTracked[locate] = std::make_unique<Tracked>();
  mTracked[locate]->arrivals = std::move(found->second);
  mByStock.erase(found);  // a code named again keeps its first stock
  mBooks.watch(locate, this);
}

// Merges arrivals and cancels into one sequence in time. With an arrival at 100, a message at 100
// leaves the order waiting, and the next one at 101 lets it arrive first.
void ItchFills::settle(std::uint16_t locate, Tracked& stock, std::uint64_t time) {
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  for (;;) {
    // An order that fills leaves its entry in the heap, so stale entries are dropped as they reach
    // the top.
    while (!stock.cancels.empty() && mStates[stock.cancels.top().second].phase == Phase::kDone) {
      stock.cancels.pop();
    }
    const std::uint64_t arrival = stock.nextArrival < stock.arrivals.size()
                                      ? mOrders[stock.arrivals[stock.nextArrival]].arrival
                                      : kNever;
    const std::uint64_t cancel = stock.cancels.empty() ? kNever : stock.cancels.top().first;
    if (std::min(arrival, cancel) >= time) {
      return;
    }
    if (arrival <= cancel) {
      arrive(locate, stock, stock.arrivals[stock.nextArrival++]);
    } else {
      const size_t order = stock.cancels.top().second;
      stock.cancels.pop();
      leave(stock, order, cancel, FillEvent::kCancel);
    }
  }
}

void ItchFills::arrive(std::uint16_t locate, Tracked& stock, size_t order) {
  const HypotheticalOrder& wanted = mOrders[order];
  State& state = mStates[order];
  const Talvoro::Exchange::OrderBook& book = mBooks.book(locate);
  // The other side's visible levels, best first, while within its limit.
  std::vector<Talvoro::Exchange::DepthLevel> levels;
  bool done = false;
  // Asks for 8 levels, then 32, then 128, until the limit or the end of the side is reached. `at`
  // carries over, so the longer list does not take the same levels twice.
  for (size_t wantedLevels = 8, at = 0; !done; wantedLevels *= 4) {
    book.getDepth(!wanted.buy, wantedLevels, levels);
    for (; at < levels.size(); ++at) {
      const auto ticks = static_cast<std::uint64_t>(ticksOfPrice(levels[at].price));
      if (wanted.buy ? ticks > wanted.price : ticks < wanted.price) {
        break;
      }
      // A buy of 300 at 100100 facing sells of 100 at 100000 and 150 at 100100 takes 250, then
      // rests with 50.
      if (fill(order, FillEvent::kTake, static_cast<std::uint64_t>(levels[at].volume),
               wanted.arrival, static_cast<std::uint32_t>(ticks))) {
        return;
      }
    }
    done = at < levels.size() || levels.size() < wantedLevels;
  }
  state.ahead = 0;
  for (const Talvoro::Exchange::Order& resting :
       book.getOrdersAt(wanted.buy, priceOfTicks(wanted.price))) {
    state.ahead += static_cast<std::uint64_t>(resting.getQty());
  }
  // Splits the queue by id: lower ids were in the book on arrival, and later ones stand behind.
  state.firstBehind = stock.nextId;
  state.phase = Phase::kResting;
  (wanted.buy ? stock.buys : stock.sells)[wanted.price].push_back(order);
  if (wanted.cancel != HypotheticalOrder::kNoCancel) {
    stock.cancels.emplace(wanted.cancel, order);
  }
}

void ItchFills::leave(Tracked& stock, size_t order, std::uint64_t time, FillEvent event) {
  State& state = mStates[order];
  const HypotheticalOrder& wanted = mOrders[order];
  // Only a resting order is in a price map; finish() can also pass one that never arrived.
  if (state.phase == Phase::kResting) {
    Side& side = wanted.buy ? stock.buys : stock.sells;
    const auto at = side.find(wanted.price);
    auto& orders = at->second;
    orders.erase(std::find(orders.begin(), orders.end(), order));
    if (orders.empty()) {
      side.erase(at);
    }
  }
  mFills.push_back({order, time, event, state.left, wanted.price, state.ahead});
  state.phase = Phase::kDone;
}

// With 300 left, 200 shares leave 100, and 150 more fill only 100 and finish the order. A finished
// order stays in its price map, so callers can loop over it and sweep afterwards.
bool ItchFills::fill(size_t order, FillEvent event, std::uint64_t shares, std::uint64_t time,
                     std::uint32_t price) {
  State& state = mStates[order];
  const std::uint64_t filled = std::min(shares, state.left);
  if (filled == 0) {
    return state.left == 0;
  }
  mFills.push_back(
      {order, time, event, filled, price, event == FillEvent::kTake ? 0 : state.ahead});
  state.left -= filled;
  if (state.left == 0) {
    state.phase = Phase::kDone;
    return true;
  }
  return false;
}

ItchFills::Side::iterator ItchFills::sweep(Side& side, Side::iterator at,
                                           const std::vector<State>& states) {
  auto& orders = at->second;
  orders.erase(
      std::remove_if(orders.begin(), orders.end(),
                     [&](const size_t order) { return states[order].phase == Phase::kDone; }),
      orders.end());
  return orders.empty() ? side.erase(at) : std::next(at);
}

void ItchFills::fillRange(Side& side, Side::iterator from, Side::iterator to, FillEvent event,
                          std::uint64_t shares) {
  while (from != to) {
    // Each order is offered the full shares, as hypothetical orders do not compete: a sell of 150
    // fills two buys of 100 completely.
    for (const size_t order : from->second) {
      fill(order, event, shares, mTime, mOrders[order].price);
    }
    from = sweep(side, from, mStates);
  }
}

void ItchFills::atPrice(Side& side, const ItchBooks::Change& change) {
  const auto at = side.find(change.price);
  if (at == side.end()) {
    return;
  }
  for (const size_t order : at->second) {
    State& state = mStates[order];
    // With 500 ahead, 200 leaving from in front make it 300; the minimum stops the unsigned count
    // from wrapping. A cancel from behind changes nothing.
    if (change.id < state.firstBehind) {
      state.ahead -= std::min<std::uint64_t>(change.shares, state.ahead);
    } else if (change.type == kExecution) {
      fill(order, FillEvent::kQueue, change.shares, mTime, change.price);
    }
  }
  sweep(side, at, mStates);
}

void ItchFills::changing(std::uint16_t locate, const ItchBooks::Change& change) {
  Tracked& stock = *mTracked[locate];
  // The orders that arrive or leave before this message, on the book as
  // it stands before the change. (The stock's messages that change no book
  // change nothing for them either.)
  settle(locate, stock, mTime);
  Side& own = change.bid ? stock.buys : stock.sells;
  switch (change.type) {
    case kNewOrder:
      // Follows settle(), so an order arriving just before this message counts the new one as
      // behind it.
      stock.nextId = change.id + 1;
      // A buy meets the sells at or below its price; a sell the buys at or
      // above.
      if (change.bid) {
        fillRange(stock.sells, stock.sells.begin(), stock.sells.upper_bound(change.price),
                  FillEvent::kCross, change.shares);
      } else {
        fillRange(stock.buys, stock.buys.lower_bound(change.price), stock.buys.end(),
                  FillEvent::kCross, change.shares);
      }
      break;
    case kExecution:
      // Runs before the range below is looked up, as it may erase this price. That range leaves
      // the price out, so one execution does not fill an order twice.
      atPrice(own, change);
      // An execution below a buy's price, or above a sell's, trades
      // through it.
      if (change.bid) {
        fillRange(own, own.upper_bound(change.price), own.end(), FillEvent::kThrough,
                  change.shares);
      } else {
        fillRange(own, own.begin(), own.lower_bound(change.price), FillEvent::kThrough,
                  change.shares);
      }
      break;
    default:  // a partial cancel or a deletion
      atPrice(own, change);
      break;
  }
}

std::vector<Fill> ItchFills::finish() {
  for (std::uint16_t locate = 0; locate < mTracked.size(); ++locate) {
    if (mTracked[locate] != nullptr) {
      // The bound is exclusive, so adding 1 takes in events at the last message's own time.
      settle(locate, *mTracked[locate], mTime + 1);
    }
  }
  // Whatever has not left ends, those that never arrived too.
  for (size_t locate = 0; locate < mTracked.size(); ++locate) {
    if (mTracked[locate] == nullptr) {
      continue;
    }
    for (const size_t order : mTracked[locate]->arrivals) {
      if (mStates[order].phase != Phase::kDone) {
        leave(*mTracked[locate], order, mTime, FillEvent::kEnd);
      }
    }
  }
  // Rows were recorded across orders as time passed; the stable sort groups them by order and
  // keeps each group's time order.
  std::stable_sort(mFills.begin(), mFills.end(),
                   [](const Fill& a, const Fill& b) { return a.order < b.order; });
  return std::move(mFills);
}

std::optional<size_t> ItchFills::firstUnnamed() const {
  std::optional<size_t> first;
  // named() erases the stocks it finds, so only unnamed ones remain. Their lists are in arrival
  // order, so the lowest index must be searched for.
  for (const auto& [code, orders] : mByStock) {
    for (const size_t order : orders) {
      first = first ? std::min(*first, order) : order;
    }
  }
  return first;
}

}  // namespace limitbook_tools
