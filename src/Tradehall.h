#ifndef LIMITBOOK_TRADEHALL_H_
#define LIMITBOOK_TRADEHALL_H_

// The exchange: one order book per supported stock, order ids, validation
// and the callbacks.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IExchange.h"
#include "IdIndex.h"
#include "MarketStore.h"
#include "OrderBook.h"
#include "StringOrder.h"

namespace Talvoro::Exchange {

// The exchange: one order book per supported stock, fixed at construction.
//
// Every AddOrder call takes the next exchange order id, accepted or not,
// from one counter shared by all exchanges of the process, so no id is
// ever issued twice; an exchange made with a counter of its own numbers its
// adds from 0 instead, touching no other exchange's ids. An add is checked
// for stock, then price, then quantity; the first failure decides the
// result code. A rejected request changes nothing but the counter.
//
// Exchanges share nothing but the shared counter: one with a counter of its
// own may be used on a thread of its own.
//
// An exchange is never copied.
class Tradehall : public IExchange {
 public:
  // Supports "BHP", "RIO" and "ANZ".
  Tradehall();
  // Supports the codes of `symbols`; a repeated code gets one book.
  explicit Tradehall(const std::vector<std::string>& symbols);

  // Where an exchange takes its order ids from.
  enum class IdCounter {
    kShared,  // the process-wide counter
    kOwn,     // a counter of the exchange's own, from 0
  };
  Tradehall(const std::vector<std::string>& symbols, IdCounter counter);
  ~Tradehall() override;

  Tradehall(const Tradehall&) = delete;
  Tradehall& operator=(const Tradehall&) = delete;

  // Once the largest int id has been issued, every further add is answered
  // with eINTERNAL_SYSTEM_FAILURE (and id kNoOrderId) and changes nothing.
  void AddOrder(const std::string& stockCode, bool bidSide, double price, long qty,
                int clientOrderId) override;
  void RemoveOrder(int exchOrderId) override;

  // Takes `qty` shares off a resting order, which keeps its place in its
  // queue: how venues treat an order whose size is cut, by its owner or by
  // a partial fill. The best-price feed fires when the top's volume moved.
  // A cut of all that is left, or more, removes the order as RemoveOrder
  // does, feed and onOrderRemoved included. Returns eNO_ERROR;
  // eNONEXISTENT_ORDER for an id that rests nowhere and
  // eINVALID_ORDER_VOLUME for a qty of 0 or below, both changing nothing
  // and firing nothing. The console has no such command.
  tCallBackErrorCodes reduceOrder(int exchOrderId, long qty);

  // Each replaces the callback of its kind; an empty one silences it.
  void registerOnOrderAdded(OrderAddedHandler _onOrderAdded);
  void registerOnOrderRemoved(OrderRemovedHandler _onOrderRemoved);
  void registerOnBestPriceFeed(BestPriceFeedHandler _onBestPriceFeed);
  void unregisterOnOrderAdded();
  void unregisterOnOrderRemoved();
  void unregisterOnBestPriceFeed();

  // A read-only view of a stock's book, for embedders; neither changes
  // anything nor fires a callback. An unknown stock has an empty book.
  //
  // The first `maxLevels` price levels of one side, best first: price,
  // volume (clamped as the feed clamps it) and number of orders. Costs time
  // for the levels returned, not for the book.
  std::vector<DepthLevel> getDepth(const std::string& stockCode, bool bidSide,
                                   size_t maxLevels) const;
  // The same into `levels`, reusing its storage.
  void getDepth(const std::string& stockCode, bool bidSide, size_t maxLevels,
                std::vector<DepthLevel>& levels) const;
  // The number of orders resting in the stock's book.
  size_t getOrderCount(const std::string& stockCode) const;

  // The queue at one price of one side, front first: each order's exchange
  // id, price and quantity left (client ids are not kept: the exchange
  // hands them back in onOrderAdded). Costs time for the orders returned.
  // A price no order can have (0 or less, NaN) gives none.
  std::vector<Order> getOrders(const std::string& stockCode, bool bidSide, double price) const;
  // The level at one price of one side: its volume and order count, 0 and
  // 0 where none rests, or the stock is not one of the exchange's.
  DepthLevel getLevel(const std::string& stockCode, bool bidSide, double price) const;

  // Where a resting order stands in its queue; nullopt for an id that
  // rests nowhere. Costs time for the orders ahead of it.
  std::optional<QueuePosition> getQueuePosition(int exchOrderId) const;

  // Makes room ahead of need for `orders` resting orders at `levels` price
  // levels in all, however they are spread over stocks, sides, prices and
  // ids: from the return until trim(), while no more rest, no call of the
  // exchange takes memory from the system or touches a fresh page: every
  // reserved page is written now, what the first calls touch last. Memory
  // freed meanwhile is kept. The books share one store of records, so the
  // room serves them however they spread. Pages are not locked (mlockall
  // does that), and no
  // thread is started. A later reserve may raise the counts.
  //
  // Throws std::bad_alloc when the room cannot be made, at once when the
  // order and level records alone would pass the machine's physical
  // memory; the exchange is then as it was, with the reservation it had,
  // if any.
  void reserve(size_t orders, size_t levels);

  // Ends the reservation: memory above what the resting orders need goes
  // back to the system, and memory follows the resting orders again.
  void trim();

  // Checks every book, that each supported code has its book, and that the
  // id map and the books agree on the resting orders. Throws
  // std::logic_error naming the first broken invariant. For tests and
  // fuzzing.
  void verify() const;

  // The id reported with an add that got no id of its own.
  static constexpr int kNoOrderId = -1;

  // Sets the id that the next add request takes, so that tests can reach
  // the end of the id range. Never called by the program.
  static void setNextIdForTesting(int nextId);

 private:
  // A book and the number it goes by in the id map.
  struct NumberedBook {
    std::unique_ptr<OrderBook> book;
    std::uint32_t number;
  };
  using OrderBooks = std::map<std::string, NumberedBook, StringOrder>;
  // Where an order rests: its record in the store, and the number of its
  // book, an index into mBooksByNumber.
  struct RestingAt {
    OrderBook::OrderHandle order;
    std::uint32_t book;
  };
  // Exchange order id to where the order rests: one lookup finds the book
  // and the record.
  using IdToPair = IdIndex<RestingAt>;

  // Returns the next exchange order id and advances the counter.
  // REQUIRES: !idsExhausted().
  int getNextId();
  bool idsExhausted() const { return mOwnIds ? mOwnIdsExhausted : mIdsExhausted; }

  // Checks an add in the order stock, price, quantity; on success sets
  // `bookNumber` to the number of the stock's book.
  tCallBackErrorCodes validate(const std::string& stockCode, double price, long qty,
                               std::uint32_t& bookNumber) const;
  void publishBestPrice(const OrderBook& book) const;
  // The number of the book of `stockCode`, or kNoBook for an unsupported
  // code.
  std::uint32_t findBook(const std::string& stockCode) const;
  static constexpr std::uint32_t kNoBook = ~std::uint32_t{0};

  void reserveAll(size_t orders, size_t levels);

  // The records of every book's orders and levels.
  MarketStore mStore;
  OrderBooks mOrderBooks;
  std::vector<OrderBook*> mBooksByNumber;  // the books of mOrderBooks, by number
  IdToPair mExchOrderIdToSidePrice;
  std::vector<std::string> mSupportedStockCodes;

  // The shared counter.
  static int mNextId;
  // Set once the largest int has been issued; the counter cannot advance.
  static bool mIdsExhausted;
  // The exchange's own counter, used instead when mOwnIds is set.
  bool mOwnIds = false;
  int mOwnNextId = 0;
  bool mOwnIdsExhausted = false;
  // The reservation in force: orders and levels, or zeros.
  size_t mReservedOrders = 0;
  size_t mReservedLevels = 0;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_TRADEHALL_H_
