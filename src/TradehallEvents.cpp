#include "TradehallEvents.h"

#include <iostream>

#include "IExchange.h"

namespace Talvoro::Exchange {
namespace {

const char* addFailureText(int errorCode) {
  switch (errorCode) {
    case IExchange::eINTERNAL_SYSTEM_FAILURE:
    case IExchange::eNONEXISTENT_ORDER:
      return "[Add failed] Internal error or nonexistent order";
    case IExchange::eUNKNOWN_STOCK_CODE:
      return "[Add failed] unknown stock code";
    case IExchange::eINVALID_ORDER_PRICE:
      return "[Add failed] invalid price";
    case IExchange::eINVALID_ORDER_VOLUME:
      return "[Add failed] invalid volume";
    default:
      return "[Add failed] other unknown reasons";
  }
}

const char* removeFailureText(int errorCode) {
  switch (errorCode) {
    case IExchange::eINTERNAL_SYSTEM_FAILURE:
      return "[Remove failed] internal failure";
    case IExchange::eNONEXISTENT_ORDER:
      return "[Remove failed] nonexistent order";
    case IExchange::eUNKNOWN_STOCK_CODE:
      return "[Remove failed] unknown stock code";
    case IExchange::eINVALID_ORDER_PRICE:
      return "[Remove failed] invalid price";
    case IExchange::eINVALID_ORDER_VOLUME:
      return "[Remove failed] invalid volume";
    default:
      return "[Remove failed] other unknown reasons";
  }
}

// Ends the line and hands it to standard output at once.
void endLine() { std::cout << '\n' << std::flush; }

}  // namespace

void TradehallEvents::orderAddedCallback(int exchOrderId, int clientOrderId,
                                         int errorCode) {
  if (errorCode == IExchange::eNO_ERROR) {
    std::cout << "[Added] exch id: " << exchOrderId
              << "; client id: " << clientOrderId;
  } else {
    std::cout << addFailureText(errorCode);
  }
  endLine();
}

void TradehallEvents::orderRemovedCallback(int exchOrderId, int errorCode) {
  if (errorCode == IExchange::eNO_ERROR) {
    std::cout << "[Removed] exch id: " << exchOrderId;
  } else {
    std::cout << removeFailureText(errorCode);
  }
  endLine();
}

void TradehallEvents::bestPriceFeedCallback(const std::string& stockCode,
                                            double bidPrice, long bidVolume,
                                            double askPrice, long askVolume) {
  std::cout << "[Best Price Updated]: " << stockCode << "; bid: " << bidPrice
            << "; vol: " << bidVolume << "; ask: " << askPrice
            << "; vol: " << askVolume;
  endLine();
}

}  // namespace Talvoro::Exchange
