// A market maker against a day's real queues: it joins the best bid and the
// best ask with 100 shares each, moves its quotes when the touch moves, and
// stops quoting the side that would take its position past 500 shares
// either way. The same strategy as market_maker.py, line for line: both
// print every fill as it learns of it, then its last position, cash, fees
// and mark.
//
//   market_maker DAY STOCK [FEED ENTRY RESPONSE]   (latencies in ns)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "backtest/Backtest.h"

namespace {

namespace bt = limitbook_tools::backtest;

constexpr std::int64_t kSize = 100;
constexpr std::int64_t kLimit = 500;

class MarketMaker : public bt::Strategy {
 public:
  void onMarket(bt::Backtest& backtest, const bt::Delivery& delivery) override {
    const bt::Top top = backtest.top(delivery.stock);
    const std::int64_t position = backtest.account(delivery.stock).position;
    quote(backtest, delivery.stock, true, top.bidPrice, position + kSize <= kLimit, mBid);
    quote(backtest, delivery.stock, false, top.askPrice, position - kSize >= -kLimit, mAsk);
  }

  void onOrder(bt::Backtest& backtest, const bt::Delivery& delivery) override {
    if (delivery.kind == bt::DeliveryKind::kFill) {
      const bt::Account& account = backtest.account(delivery.stock);
      std::printf("fill,%llu,%zu,%s,%llu,%llu,%lld,%.4f\n",
                  static_cast<unsigned long long>(delivery.time), delivery.order,
                  limitbook_tools::fillEventName(delivery.fill.event),
                  static_cast<unsigned long long>(delivery.fill.shares),
                  static_cast<unsigned long long>(delivery.fill.price),
                  static_cast<long long>(account.position), account.cash);
    } else if (delivery.kind == bt::DeliveryKind::kDone) {
      for (Quote* side : {&mBid, &mAsk}) {
        if (side->order && *side->order == delivery.order) {
          side->order.reset();
        }
      }
    }
  }

 private:
  struct Quote {
    std::optional<size_t> order;  // live, as far as the strategy knows
    std::uint64_t price = 0;
    bool cancelling = false;
  };

  // Keeps one order at `price` on a side (none where the side is empty or
  // not wanted): a quote at another price is cancelled, and the new one
  // placed once the venue has said the old one is done.
  static void quote(bt::Backtest& backtest, size_t stock, bool bid, std::uint64_t price,
                    bool wanted, Quote& side) {
    const bool keep = wanted && price != 0;
    if (side.order) {
      if ((!keep || side.price != price) && !side.cancelling) {
        backtest.cancel(static_cast<std::int64_t>(*side.order));
        side.cancelling = true;
      }
      return;
    }
    if (keep) {
      const auto ticks = static_cast<std::int64_t>(price);
      side.order = bid ? backtest.buy(stock, ticks, kSize) : backtest.sell(stock, ticks, kSize);
      side.price = price;
      side.cancelling = false;
    }
  }

  Quote mBid;
  Quote mAsk;
};

std::uint64_t nanoseconds(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 6) {
    std::fprintf(stderr, "usage: market_maker DAY STOCK [FEED ENTRY RESPONSE]\n");
    return 2;
  }
  bt::Settings settings;
  settings.onTop = true;
  if (argc == 6) {
    settings.feed = nanoseconds(argv[3]);
    settings.entry = nanoseconds(argv[4]);
    settings.response = nanoseconds(argv[5]);
  }
  try {
    const auto backtest = bt::itchBacktest(argv[1], {argv[2]}, settings);
    MarketMaker strategy;
    bt::run(*backtest, strategy);
    const bt::LedgerRow& last = backtest->ledger().back();
    std::printf("end,%lld,%.4f,%.4f,%.4f\n", static_cast<long long>(last.position), last.cash,
                last.fees, last.mark);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "market_maker: %s\n", error.what());
    return 1;
  }
  return 0;
}
