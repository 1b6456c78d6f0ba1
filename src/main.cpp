#include <csignal>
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
  // A reader that goes away costs the lines it would have read, not the
  // run: the program still reads its input to the end and exits with 0.
  std::signal(SIGPIPE, SIG_IGN);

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
