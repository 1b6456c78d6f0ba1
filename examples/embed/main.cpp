// Embeds a limitbook exchange: registers the three callbacks, sends a few
// orders and prints the depth of the book.
#include <limitbook/Tradehall.h>

#include <iostream>
#include <string>

// Shows the whole cycle of an embedded exchange in one run: callbacks first, so that they hear the
// first request, then requests, then views of what is left. Four of the five adds rest, and
// removing one leaves three.
int main() {
  Talvoro::Exchange::Tradehall exchange;  // BHP, RIO and ANZ
  exchange.registerOnOrderAdded([](int exchOrderId, int clientOrderId, int errorCode) {
    std::cout << "added " << exchOrderId << " (client " << clientOrderId << "): code " << errorCode
              << '\n';
  });
  exchange.registerOnOrderRemoved([](int exchOrderId, int errorCode) {
    std::cout << "removed " << exchOrderId << ": code " << errorCode << '\n';
  });
  exchange.registerOnBestPriceFeed(
      [](const std::string& stock, double bid, long bidVolume, double ask, long askVolume) {
        std::cout << "best " << stock << ": " << bidVolume << " @ " << bid << " / " << askVolume
                  << " @ " << ask << '\n';
      });

  exchange.AddOrder("BHP", true, 10.5, 100, 1);
  exchange.AddOrder("BHP", true, 10.25, 40, 2);
  exchange.AddOrder("BHP", true, 10.5, 25, 3);
  exchange.AddOrder("BHP", false, 11.0, 50, 4);
  // XYZ is not a listed stock, so this add is refused but still uses up an id.
  exchange.AddOrder("XYZ", false, 11.0, 50, 5);
  // Ids count from 0, so this takes the 100 at 10.5 and leaves 25 there.
  exchange.RemoveOrder(0);

  std::cout << "BHP bids, " << exchange.getOrderCount("BHP") << " orders resting in the book:\n";
  for (const Talvoro::Exchange::DepthLevel& level : exchange.getDepth("BHP", true, 5)) {
    std::cout << "  " << level.price << ": " << level.volume << " in " << level.orders
              << " orders\n";
  }
  return 0;
}
