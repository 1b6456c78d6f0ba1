#include <iostream>
#include <string>

#include "MyHelper.h"
#include "Tradehall.h"
#include "TradehallEvents.h"

// Nothing is caught: only a broken internal invariant throws, and that
// must end the program.
int main(int /*argc*/, char* /*argv*/[]) {  // NOLINT(bugprone-exception-escape)
  // Lines are read in bulk; nothing else uses C stdio.
  std::ios_base::sync_with_stdio(false);

  Talvoro::Exchange::Tradehall myTradehall;
  Talvoro::Exchange::TradehallEvents myEvents;
  myTradehall.registerOnOrderAdded([&myEvents](int exchOrderId, int clientOrderId, int errorCode) {
    myEvents.orderAddedCallback(exchOrderId, clientOrderId, errorCode);
  });
  myTradehall.registerOnOrderRemoved([&myEvents](int exchOrderId, int errorCode) {
    myEvents.orderRemovedCallback(exchOrderId, errorCode);
  });
  myTradehall.registerOnBestPriceFeed([&myEvents](const std::string& stockCode, double bidPrice,
                                                  long bidVolume, double askPrice, long askVolume) {
    myEvents.bestPriceFeedCallback(stockCode, bidPrice, bidVolume, askPrice, askVolume);
  });

  std::string line;
  Helper::LineBuffers buffers;
  while (std::getline(std::cin, line)) {
    Helper::processLine(line, myTradehall, buffers);
  }
  return 0;
}
