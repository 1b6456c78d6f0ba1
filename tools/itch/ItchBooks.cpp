/*
 * Applies ITCH messages to the books of the stocks they name and keeps the table of live
 * references in step. A message that changes an order looks its reference up in mOrders, which
 * gives the stock's locate and the order's handle in its book. New orders go in through place();
 * shares and orders come off through changeBook(); both tell a willing watcher before and after.
 * The fetch functions only warm memory for a later apply(), handing what one stage found to the
 * next in `carried`.
 */
#include "itch/ItchBooks.h"

#include <limits>

#include "lobster/LobsterRows.h"

namespace limitbook_tools {

ItchBooks::ItchBooks() = default;

// The books go with the store.
ItchBooks::~ItchBooks() { mStore.close(); }

void ItchBooks::apply(const itch::Message& message) {
  const char type = message.type();
  switch (type) {
    case 'R':
      if (!named(message.locate())) {
        // Locates count from 1 up: the table grows to the largest named.
        if (message.locate() >= mStocks.size()) {
          // Locate 7 in a table of 3 grows it to 8; the slots between stay null, which named()
          // takes as not named. Stocks are held by pointer, so growing moves no book.
          mStocks.resize(size_t{message.locate()} + 1);
        }
        mStocks[message.locate()] = std::make_unique<Stock>(message.stock(11), mStore);
        mDirectory.push_back(message.locate());
      } else if (mStocks[message.locate()]->code != message.stock(11)) {
        noteRename(message.locate(), message.stock(11));
      }
      break;
    case 'A':
    case 'F':
      add(message, message.u64(11), message.letter(19), message.u32(20), message.u32(32));
      break;
    case 'E':
    case 'C':
      // A C's own execution price is not read: the change a watcher sees carries the price the
      // order rests at.
      execute(message.u64(11), message.u32(19), kExecution);
      break;
    case 'X':
      execute(message.u64(11), message.u32(19), kPartialCancel);
      break;
    case 'D':
      remove(message.u64(11));
      break;
    case 'U':
      replace(message);
      break;
    default:
      break;  // no book changes
  }
  // Not reached when a handler throws, so a refused message is not counted; one ignored for an
  // unknown reference is.
  ++mCounts.byType[static_cast<unsigned char>(type)];
}

void ItchBooks::fetchOrder(std::uint64_t reference, Fetch what, Carried& carried) const {
  switch (what) {
    case Fetch::kReference:
      mOrders.prefetch(reference);
      break;
    case Fetch::kLadder:
      mOrders.prefetchPacked(reference);
      break;
    case Fetch::kOrder:
      if (const Placed* const placed = mOrders.find(reference); placed != nullptr) {
        mStore.prefetchOrder(placed->order());
        carried = placed->order();
      }
      break;
    case Fetch::kLevel:
      // The order found then may have left since, and its record gone.
      if (carried != kNothingCarried &&
          mStore.orders().isLive(static_cast<Talvoro::Exchange::PriceRung::Handle>(carried))) {
        mStore.prefetchLevelOf(static_cast<Talvoro::Exchange::PriceRung::Handle>(carried));
      }
      break;
  }
}

void ItchBooks::fetchArrival(const itch::Message& message, Fetch what, Carried& carried) const {
  const char side = message.letter(19);
  // The message is not yet checked here: a bad side gets no hint, and book() below needs a named
  // locate.
  if (!named(message.locate()) || (side != 'B' && side != 'S')) {
    return;
  }
  using Arrival = Talvoro::Exchange::OrderBook::Arrival;
  const Talvoro::Exchange::OrderBook& stockBook = book(message.locate());
  if (what == Fetch::kLadder) {
    stockBook.prefetchBestNode(side == 'B');
  } else if (what == Fetch::kOrder) {
    const Arrival arrival = stockBook.prefetchArrival(side == 'B', priceOfTicks(message.u32(32)));
    if (arrival.handle != Talvoro::Exchange::PriceRung::kNone) {
      // The handle takes the low 32 bits and `alone` the bit above: handle 5, alone, is carried as
      // 2^32 + 5, which kLevel splits again.
      carried = Carried{arrival.handle} | (arrival.alone ? Carried{1} << 32 : 0);
    }
  } else if (what == Fetch::kLevel && carried != kNothingCarried) {
    stockBook.prefetchNewest(
        Arrival{static_cast<Talvoro::Exchange::PriceRung::Handle>(carried), (carried >> 32) != 0});
  }
}

void ItchBooks::noteRename(std::uint16_t locate, std::string_view code) {
  // Tests the count before it grows, so only the first rename is put into words. The stock keeps
  // its first code, so each repeat of the other code counts again.
  if (mCounts.renamedLocates++ == 0) {
    mCounts.firstRename = "locate " + std::to_string(locate) + ": " +
                          itch::printableCode(mStocks[locate]->code) + ", then " +
                          itch::printableCode(code);
  }
}

namespace {

void checkOrder(char side, std::uint32_t shares, std::uint32_t price) {
  if (side != 'B' && side != 'S') {
    throw ItchFault(std::string("side is neither B nor S but byte ") +
                    std::to_string(static_cast<unsigned char>(side)));
  }
  if (shares == 0) {
    throw ItchFault("an order of 0 shares");
  }
  if (price == 0) {
    throw ItchFault("an order at price 0");
  }
}

[[noreturn]] void addedTwice(std::uint64_t reference) {
  throw ItchFault("order reference " + std::to_string(reference) + " is already live");
}

}  // namespace

// Faults come before the locate is looked at, so a malformed order throws even for an unnamed
// stock. An order dropped here never enters mOrders, so later messages for it count as unknown
// references.
void ItchBooks::add(const itch::Message& message, std::uint64_t reference, char side,
                    std::uint32_t shares, std::uint32_t price) {
  checkOrder(side, shares, price);
  if (mOrders.find(reference) != nullptr) {
    addedTwice(reference);
  }
  if (!named(message.locate())) {
    ++mCounts.unnamedLocates;
    return;
  }
  place(reference, message.locate(), side == 'B', shares, price);
}

void ItchBooks::place(std::uint64_t reference, std::uint16_t locate, bool bid, std::uint32_t shares,
                      std::uint32_t price) {
  Stock& stock = *mStocks[locate];
  // Stops before nextId++ could overflow; the last id given is 2^31 - 2.
  if (stock.nextId == std::numeric_limits<int>::max()) {
    throw ItchFault("more orders for " + stock.code + " than its book can number (2^31 - 1)");
  }
  const int id = stock.nextId++;
  Change change{kNewOrder, reference, shares, price, bid, id, ItchReferences::kNoOrder};
  // Asked once and kept, so that changing() and changed() go to the same watcher even if wants()
  // would answer differently in between.
  Watcher* const watcher = watcherOf(stock, locate);
  if (watcher != nullptr) {
    watcher->changing(locate, change);
  }
  change.order = stock.book.fileOrder(bid, priceOfTicks(price), shares, id).order;
  try {
    mOrders.insert(reference, change.order, locate);
  } catch (...) {
    // An order in the book without its reference could not be reached by any later message, so a
    // failed insert takes it out again.
    stock.book.removeFiled(change.order);
    throw;
  }
  if (watcher != nullptr) {
    watcher->changed(locate, change);
  }
}

// Reads the order as it rests, so it must run before the book changes. The shares are all it has
// left, which suits a deletion; execute() puts its own number in.
ItchBooks::Change ItchBooks::describe(int type, std::uint64_t reference, Placed placed) const {
  const Talvoro::Exchange::OrderBook::Resting resting =
      mStocks[placed.locate()]->book.getFiled(placed.order());
  // Shares and prices came in 32 bits and are kept whole.
  return Change{type,
                reference,
                static_cast<std::uint32_t>(resting.qty),
                static_cast<std::uint32_t>(ticksOfPrice(resting.price)),
                resting.bidSide,
                resting.exchOrderId,
                placed.order()};
}

void ItchBooks::execute(std::uint64_t reference, std::uint32_t shares, int type) {
  const Placed* const found = mOrders.find(reference);
  if (found == nullptr) {
    ++mCounts.unknownReferences;
    return;
  }
  if (shares == 0) {
    return;
  }
  // A copy, because erasing the reference below removes the entry `found` points to.
  const Placed placed = *found;
  // Shares came in 32 bits and are kept whole.
  const auto left = static_cast<std::uint32_t>(mStore.orders()[placed.order()].qty);
  // 300 shares against an order with 100 left count once as over-executed and become 100, which
  // then removes the order.
  if (shares > left) {
    ++mCounts.overExecuted;
    shares = left;
  }
  const auto described = [&] {
    Change change = describe(type, reference, placed);
    change.shares = shares;
    return change;
  };
  Stock& stock = *mStocks[placed.locate()];
  changeBook(stock, placed.locate(), described, [&] {
    // With 100 left, taking 40 leaves 60 under the same reference; taking 100 removes the order
    // and its reference together.
    if (shares < left) {
      stock.book.reduceFiled(placed.order(), shares);
    } else {
      stock.book.removeFiled(placed.order());
      mOrders.erase(reference);
    }
  });
}

void ItchBooks::remove(std::uint64_t reference) {
  const Placed* const found = mOrders.find(reference);
  if (found == nullptr) {
    ++mCounts.unknownReferences;
    return;
  }
  erase(reference, *found);
}

void ItchBooks::erase(std::uint64_t reference, Placed placed) {
  Stock& stock = *mStocks[placed.locate()];
  const auto described = [&] { return describe(kDeletion, reference, placed); };
  changeBook(stock, placed.locate(), described, [&] {
    stock.book.removeFiled(placed.order());
    mOrders.erase(reference);
  });
}

void ItchBooks::replace(const itch::Message& message) {
  const std::uint64_t original = message.u64(11);
  const std::uint64_t reference = message.u64(19);
  const std::uint32_t shares = message.u32(27);
  const std::uint32_t price = message.u32(31);
  const Placed* const found = mOrders.find(original);
  if (found == nullptr) {
    ++mCounts.unknownReferences;
    return;
  }
  const Placed placed = *found;
  // Side and stock come from the original order, so the side must be read while it still rests.
  const bool bid = mStocks[placed.locate()]->book.getFiled(placed.order()).bidSide;
  checkOrder(bid ? 'B' : 'S', shares, price);
  // A U may reuse its own reference, since erase() frees it before place() files it again.
  if (reference != original && mOrders.find(reference) != nullptr) {
    addedTwice(reference);
  }
  erase(original, placed);
  place(reference, placed.locate(), bid, shares, price);
}

}  // namespace limitbook_tools
