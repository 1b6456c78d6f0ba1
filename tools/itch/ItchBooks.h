#ifndef LIMITBOOK_TOOLS_ITCH_ITCH_BOOKS_H_
#define LIMITBOOK_TOOLS_ITCH_ITCH_BOOKS_H_

// Every stock's order-level book, built from ITCH messages: each order kept
// by its ITCH reference in the book of its stock locate, at its place in
// its price's queue.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "MarketStore.h"
#include "OrderBook.h"
#include "Prefetch.h"
#include "itch/ItchFormat.h"
#include "itch/ItchReferences.h"
#include "lobster/LobsterRows.h"

namespace limitbook_tools {

// A message the books cannot take: a reference added twice, a side other
// than B or S, an order of 0 shares or at price 0. what() is the reason;
// the caller adds where the message is.
class ItchFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ItchBooks {
 public:
  // A change to one order of a watched stock, in the terms of LOBSTER's
  // message file.
  struct Change {
    int type;                 // MessageType: kNewOrder, kPartialCancel, kDeletion or kExecution
    std::uint64_t reference;  // the order's
    std::uint32_t shares;     // added, taken off, or left when it is deleted
    std::uint32_t price;      // the order's, in ticks
    bool bid;
    int id;  // in the stock's book: ids count up as orders arrive
    // The order's handle in its book; for a new order, set once it is filed.
    Talvoro::Exchange::OrderBook::OrderHandle order;
  };

  // Told of every change to the books of the stocks it watches that it
  // wants: once before the book changes and once after. A U is two changes,
  // the deletion of the original order and the addition of the new one.
  class Watcher {
   public:
    virtual ~Watcher() = default;
    // Whether to tell the watcher of the stock's next change: one it
    // declines costs the books no description of it.
    virtual bool wants(std::uint16_t /*locate*/) const { return true; }
    virtual void changing(std::uint16_t locate, const Change& change) = 0;
    virtual void changed(std::uint16_t locate, const Change& change) = 0;
  };

  // What the books made of messages that are not faults but name what they
  // do not hold.
  struct Counts {
    std::array<std::uint64_t, 256> byType{};  // messages applied, by type
    std::uint64_t unknownReferences = 0;      // E, C, X, D or U for an order not live
    std::uint64_t overExecuted = 0;           // E, C or X for more shares than left
    std::uint64_t unnamedLocates = 0;         // A or F for a locate no R named
    // R for a locate already named, with another code: the locate keeps its
    // first code and book. The first one, as "locate N: FIRST, then OTHER".
    std::uint64_t renamedLocates = 0;
    std::string firstRename;
  };

  ItchBooks();
  ItchBooks(const ItchBooks&) = delete;
  ItchBooks& operator=(const ItchBooks&) = delete;
  ~ItchBooks();

  // Applies one message: R names a stock and opens its book (a locate
  // named again keeps its first code); A and F add
  // an order at the back of its price's queue; E, C and X take shares off
  // it in place (it keeps its priority), all of them or more remove it
  // (a watcher sees the shares it had left taken off); D
  // removes it; U removes it and adds its new reference at the back of the
  // new price's queue, same side and stock. Other types change no book.
  // Throws ItchFault, changing nothing.
  void apply(const itch::Message& message);

  // What fetchAhead starts to fetch, in the order a message needs them: its
  // reference slot and book; an add's ladder node; its order's record (an
  // add's level); the record's level and its neighbours in their queue (an
  // add's newest order at its price).
  enum class Fetch { kReference, kLadder, kOrder, kLevel };
  // What the kOrder fetch of a message found (its order's handle, or where
  // an add's price rests), for its kLevel fetch to go on from without
  // looking again; kNothingCarried before it, or where it found nothing.
  using Carried = std::uint64_t;
  static constexpr Carried kNothingCarried = ~Carried{0};
  // Starts fetching memory that applying `message` will touch, as the books
  // stand: a hint that changes nothing (see ItchLookahead). `carried` is
  // the message's own, kept from one call to the next.
  void fetchAhead(const itch::Message& message, Fetch what, Carried& carried) const {
    switch (message.type()) {
      case 'A':
      case 'F':
        if (what == Fetch::kReference) {
          mOrders.prefetch(message.u64(11));
          fetchBook(message.locate());
        } else {
          fetchArrival(message, what, carried);
        }
        break;
      case 'E':
      case 'C':
      case 'X':
      case 'D':
      case 'U':
        if (what == Fetch::kReference) {
          fetchBook(message.locate());
        }
        fetchOrder(message.u64(11), what, carried);
        break;
      default:
        break;
    }
  }

  // What `change`, as a watcher's changing() is told of it, does to the
  // shares and the orders at its price: shares added (a new order) or
  // taken off, and 1 for an order that arrives, -1 for one that leaves (a
  // deletion, or shares taken off that leave none), 0 for one resized.
  static std::int64_t sharesChanging(const Change& change) {
    return change.type == kNewOrder ? std::int64_t{change.shares} : -std::int64_t{change.shares};
  }
  int ordersChanging(std::uint16_t locate, const Change& change) const {
    if (change.type == kNewOrder) {
      return 1;
    }
    const bool leaves =
        change.type == kDeletion || change.shares >= book(locate).getFiled(change.order).qty;
    return leaves ? -1 : 0;
  }

  // The locates R named, in the directory's order.
  const std::vector<std::uint16_t>& directory() const { return mDirectory; }
  const std::string& code(std::uint16_t locate) const { return mStocks[locate]->code; }
  const Talvoro::Exchange::OrderBook& book(std::uint16_t locate) const {
    return mStocks[locate]->book;
  }
  // The id the next order of the stock gets in its book.
  int nextId(std::uint16_t locate) const { return mStocks[locate]->nextId; }

  // Has `watcher`, which must outlive the books, told of every change to
  // the book of the stock `locate` names. REQUIRES: an R named `locate`.
  void watch(std::uint16_t locate, Watcher* watcher) { mStocks[locate]->watcher = watcher; }

  // Orders live in every book.
  size_t liveOrders() const { return mOrders.size(); }
  // The table of live references: for tests.
  const ItchReferences& references() const { return mOrders; }
  const Counts& counts() const { return mCounts; }

 private:
  struct Stock {
    Stock(std::string_view name, Talvoro::Exchange::MarketStore& store)
        : code(name), book(code, store) {
      book.noteBestNodes();  // for the lookahead (fetchAhead)
    }
    // First, so that what every change reads of the stock shares the line
    // fetchBook fetches with the book.
    Watcher* watcher = nullptr;
    // Ids count up in each book on its own: the book's index keeps them in
    // pages of consecutive ids, which a count shared by all stocks would
    // leave nearly empty.
    int nextId = 0;
    std::string code;
    Talvoro::Exchange::OrderBook book;
  };

  using Placed = ItchReferences::Placed;

  bool named(std::uint16_t locate) const {
    return locate < mStocks.size() && mStocks[locate] != nullptr;
  }
  void noteRename(std::uint16_t locate, std::string_view code);
  void add(const itch::Message& message, std::uint64_t reference, char side, std::uint32_t shares,
           std::uint32_t price);
  void execute(std::uint64_t reference, std::uint32_t shares, int type);
  void remove(std::uint64_t reference);
  // Takes out the live order of `reference`, placed at `placed`.
  void erase(std::uint64_t reference, Placed placed);
  // What a change to the order at `placed` says of it before it changes.
  Change describe(int type, std::uint64_t reference, Placed placed) const;
  // The watcher to tell of `stock`'s next change, or nullptr.
  static Watcher* watcherOf(const Stock& stock, std::uint16_t locate) {
    return stock.watcher != nullptr && stock.watcher->wants(locate) ? stock.watcher : nullptr;
  }
  // Runs `changeBook` on `stock`'s book. A watcher is told before and
  // after of the change `describe` makes; a stock nobody watches, or whose
  // watcher declines the change, costs no description.
  template <typename Describe, typename ChangeBook>
  static void changeBook(Stock& stock, std::uint16_t locate, Describe describe,
                         ChangeBook changeBook) {
    Watcher* const watcher = watcherOf(stock, locate);
    if (watcher == nullptr) {
      changeBook();
      return;
    }
    const Change change = describe();
    watcher->changing(locate, change);
    changeBook();
    watcher->changed(locate, change);
  }
  void replace(const itch::Message& message);
  void fetchOrder(std::uint64_t reference, Fetch what, Carried& carried) const;
  // An add's ladder node (kLadder), its level (kOrder), then its queue's
  // newest order (kLevel).
  void fetchArrival(const itch::Message& message, Fetch what, Carried& carried) const;
  void fetchBook(std::uint16_t locate) const {
    if (named(locate)) {
      const Stock& stock = *mStocks[locate];
      Talvoro::Exchange::prefetch(&stock);
      stock.book.prefetch();
    }
  }
  // Files a new order; its reference is known not to be live.
  void place(std::uint64_t reference, std::uint16_t locate, bool bid, std::uint32_t shares,
             std::uint32_t price);

  // The records of every book; declared first, so that it outlives them.
  Talvoro::Exchange::MarketStore mStore;
  std::vector<std::unique_ptr<Stock>> mStocks;  // by locate, up to the largest named
  std::vector<std::uint16_t> mDirectory;
  ItchReferences mOrders;
  Counts mCounts;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_BOOKS_H_
