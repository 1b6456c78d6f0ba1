// Micro-benchmarks of adding and removing orders at queue lengths and book
// depths from 10 to 100,000. Each iteration adds one order and removes
// one, so the queue or the book keeps its size while it is measured.
#include <benchmark/benchmark.h>

#include <string>

#include "OrderBook.h"
#include "Tradehall.h"

namespace {

using Talvoro::Exchange::OrderBook;
using Talvoro::Exchange::Tradehall;

constexpr double kPrice = 10.0;

// Keeps `length` orders at one price: each iteration queues one at the back
// (the top volume grows) and removes the oldest.
void BM_OrderBookDeepQueue(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  OrderBook book("BHP");
  int next = 0;
  for (; next < length; ++next) {
    book.addOrder(true, kPrice, 100, 0, next);
  }
  int oldest = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(book.addOrder(true, kPrice, 100, 0, next++));
    benchmark::DoNotOptimize(book.removeOrder(oldest++));
  }
  state.SetItemsProcessed(2 * state.iterations());
}

// Keeps `depth` bid levels: each iteration adds a new best bid above them
// all and removes it again.
void BM_OrderBookDeepBook(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  OrderBook book("BHP");
  int next = 0;
  for (; next < depth; ++next) {
    book.addOrder(true, 1.0 + 0.01 * next, 100, 0, next);
  }
  const double best = 2.0 + 0.01 * depth;
  for (auto _ : state) {
    const int id = next++;
    benchmark::DoNotOptimize(book.addOrder(true, best, 100, 0, id));
    benchmark::DoNotOptimize(book.removeOrder(id));
  }
  state.SetItemsProcessed(2 * state.iterations());
}

// An exchange whose callbacks are attached and do nothing.
class SilentTradehall {
 public:
  SilentTradehall() {
    mExchange.registerOnOrderAdded([](int, int, int) {});
    mExchange.registerOnOrderRemoved([](int, int) {});
    mExchange.registerOnBestPriceFeed([](const std::string&, double, long, double, long) {});
  }

  // Adds a bid and returns the id it received.
  int addBid(double price) {
    mExchange.AddOrder("BHP", true, price, 100, 0);
    return mNextId++;
  }
  void remove(int id) { mExchange.RemoveOrder(id); }

 private:
  Tradehall mExchange;
  int mNextId = 0;
};

void BM_TradehallDeepQueue(benchmark::State& state) {
  Tradehall::setNextIdForTesting(0);
  SilentTradehall exchange;
  for (int i = 0; i < state.range(0); ++i) {
    exchange.addBid(kPrice);
  }
  int oldest = 0;
  for (auto _ : state) {
    exchange.addBid(kPrice);
    exchange.remove(oldest++);
  }
  state.SetItemsProcessed(2 * state.iterations());
}

void BM_TradehallDeepBook(benchmark::State& state) {
  Tradehall::setNextIdForTesting(0);
  SilentTradehall exchange;
  for (int i = 0; i < state.range(0); ++i) {
    exchange.addBid(1.0 + 0.01 * i);
  }
  const double best = 2.0 + 0.01 * static_cast<double>(state.range(0));
  for (auto _ : state) {
    exchange.remove(exchange.addBid(best));
  }
  state.SetItemsProcessed(2 * state.iterations());
}

BENCHMARK(BM_OrderBookDeepQueue)->RangeMultiplier(10)->Range(10, 100000);
BENCHMARK(BM_OrderBookDeepBook)->RangeMultiplier(10)->Range(10, 100000);
BENCHMARK(BM_TradehallDeepQueue)->RangeMultiplier(10)->Range(10, 100000);
BENCHMARK(BM_TradehallDeepBook)->RangeMultiplier(10)->Range(10, 100000);

}  // namespace
