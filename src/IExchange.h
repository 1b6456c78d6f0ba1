#ifndef LIMITBOOK_I_EXCHANGE_H_
#define LIMITBOOK_I_EXCHANGE_H_

// The exchange's interface: its two requests, the result codes it answers
// with, and the three callbacks through which it answers.

#include <functional>
#include <string>

namespace Talvoro::Exchange {

// An exchange takes add and remove requests and answers each of them only
// through callbacks: one after every add, one after every remove, and a
// best-price feed, fired before the result, whenever a request moved the
// best bid or best ask of a stock. An empty callback is never called.
class IExchange {
 public:
  // Result codes; they reach the callbacks as plain int `errorCode` values.
  enum tCallBackErrorCodes {
    eNO_ERROR = 0,
    eINTERNAL_SYSTEM_FAILURE = 1,
    eNONEXISTENT_ORDER = 2,
    eUNKNOWN_STOCK_CODE = 3,
    eINVALID_ORDER_PRICE = 4,
    eINVALID_ORDER_VOLUME = 5,
  };

  using OrderAddedHandler = std::function<void(int exchOrderId, int clientOrderId, int errorCode)>;
  using OrderRemovedHandler = std::function<void(int exchOrderId, int errorCode)>;
  using BestPriceFeedHandler = std::function<void(const std::string& stockCode, double bidPrice,
                                                  long bidVolume, double askPrice, long askVolume)>;

  // Destroys the callbacks without calling any of them.
  virtual ~IExchange() = default;

  // Requests a new order; `bidSide` is true for a buy, false for a sell.
  virtual void AddOrder(const std::string& stockCode, bool bidSide, double price, long qty,
                        int clientOrderId) = 0;

  // Requests the removal of the resting order with this exchange order id.
  virtual void RemoveOrder(int exchOrderId) = 0;

 protected:
  IExchange() = default;
  IExchange(const IExchange&) = default;
  IExchange& operator=(const IExchange&) = default;

  OrderAddedHandler onOrderAdded;
  OrderRemovedHandler onOrderRemoved;
  BestPriceFeedHandler onBestPriceFeed;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_I_EXCHANGE_H_
