// Long random runs of adds and removes through the exchange, compared after
// every step with a small model of the books that is obviously correct:
// resting orders in a map, tops found by scanning it.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Tradehall.h"

namespace Talvoro::Exchange {
namespace {

using Events = std::vector<std::string>;
// Ceiling for summed volumes. Sums stop here because going past it would be signed overflow, which
// is undefined.
constexpr long kMaxLong = std::numeric_limits<long>::max();

// Turns a callback or a model result into one line of text, so both sides can be compared as plain
// strings in order. For example, event("removed", 7, 0) gives "removed 7 0".
template <typename... Args>
std::string event(const char* kind, const Args&... args) {
  std::ostringstream line;
  // Seventeen significant digits keep two different doubles from printing alike, so a price that
  // is off by its last bit still shows as a mismatch.
  line.precision(17);
  line << kind;
  ((line << ' ' << args), ...);
  return line.str();
}

class Model {
 public:
  Events add(const std::string& stock, bool bid, double price, long qty, int clientId) {
    // The id is taken before the order is checked, so a refused order uses one up too.
    const int id = mNextId++;
    const bool known = stock == "BHP" || stock == "RIO" || stock == "ANZ";
    // The first failing check wins: an unknown stock with a negative price gives 3, not 4. Writing
    // !(price > 0) also refuses NaN, which price <= 0 would let through, while infinity passes.
    const int code = !known ? 3 : !(price > 0) ? 4 : qty <= 0 ? 5 : 0;
    Events events;
    if (code == 0) {
      // The top is taken before and after the insert, and a feed is due only if its price or
      // volume moved. An order behind the best price gives none, and neither does one joining a
      // best level already at kMaxLong.
      const Top before = top(stock, bid);
      mResting[id] = {stock, bid, price, qty};
      if (top(stock, bid) != before) {
        events.push_back(feed(stock));
      }
    }
    // The feed comes before the "added" line, and the test compares the sequence, so this order
    // matters.
    events.push_back(event("added", id, clientId, code));
    return events;
  }

  Events remove(int id) {
    const auto order = mResting.find(id);
    if (order == mResting.end()) {
      return {event("removed", id, 2)};
    }
    // A copy, because the erase below ends the life of the map entry while its stock and side are
    // still needed.
    const Resting gone = order->second;
    const Top before = top(gone.stock, gone.bid);
    mResting.erase(order);
    Events events;
    if (top(gone.stock, gone.bid) != before) {
      events.push_back(feed(gone.stock));
    }
    events.push_back(event("removed", id, 0));
    return events;
  }

  // Takes `qty` shares off a resting order; sets `code` to the result.
  Events reduce(int id, long qty, int& code) {
    const auto order = mResting.find(id);
    code = order == mResting.end() ? 2 : qty <= 0 ? 5 : 0;
    if (code != 0) {
      return {};
    }
    // Cutting the whole quantity or more is a removal and so also yields a "removed" line. A
    // smaller cut yields at most a feed.
    if (qty >= order->second.qty) {
      return remove(id);
    }
    const Top before = top(order->second.stock, order->second.bid);
    order->second.qty -= qty;
    if (top(order->second.stock, order->second.bid) != before) {
      return {feed(order->second.stock)};
    }
    return {};
  }

  // The quantity left of a resting order, 0 for an unknown one.
  long qty(int id) const {
    const auto order = mResting.find(id);
    return order == mResting.end() ? 0 : order->second.qty;
  }

  // Where a resting order stands: the orders at its price that came
  // before it, since ids rise with arrival and a cut keeps the place.
  std::optional<QueuePosition> position(int id) const {
    const auto order = mResting.find(id);
    if (order == mResting.end()) {
      return std::nullopt;
    }
    QueuePosition ahead;
    // The map is sorted by id, so walking up to the order meets just the earlier arrivals. With
    // bids 3, 5 and 9 at one price, order 9 gets rank 2.
    for (auto other = mResting.begin(); other != order; ++other) {
      if (other->second.stock == order->second.stock && other->second.bid == order->second.bid &&
          other->second.price == order->second.price) {
        ++ahead.rank;
        const long qty = other->second.qty;
        ahead.volumeAhead = qty > kMaxLong - ahead.volumeAhead ? kMaxLong : ahead.volumeAhead + qty;
      }
    }
    return ahead;
  }

  // A resting id, if any, picked by `pick`.
  int restingId(size_t pick) const {
    // Ids start at 0, so -1 never names an order. Returning here also avoids a modulo by zero
    // below.
    if (mResting.empty()) {
      return -1;
    }
    auto it = mResting.begin();
    std::advance(it, static_cast<long>(pick % mResting.size()));
    return it->first;
  }

  int nextId() const { return mNextId; }

  // Every level of one side, best first.
  std::vector<DepthLevel> depth(const std::string& stock, bool bid) const {
    // Keyed by price, so levels come out lowest first. That is best first for asks, and bids are
    // reversed at the end.
    std::map<double, DepthLevel> levels;
    for (const auto& [id, order] : mResting) {
      if (order.stock == stock && order.bid == bid) {
        DepthLevel& level = levels[order.price];
        level.price = order.price;
        level.volume = order.qty > kMaxLong - level.volume ? kMaxLong : level.volume + order.qty;
        ++level.orders;
      }
    }
    std::vector<DepthLevel> best;
    for (const auto& [price, level] : levels) {
      best.push_back(level);
    }
    if (bid) {
      std::reverse(best.begin(), best.end());
    }
    return best;
  }

  size_t orderCount(const std::string& stock) const {
    return static_cast<size_t>(
        std::count_if(mResting.begin(), mResting.end(),
                      [&stock](const auto& entry) { return entry.second.stock == stock; }));
  }

 private:
  struct Resting {
    std::string stock;
    bool bid;
    double price;
    long qty;
  };
  // Zeros stand for an empty side. They can't be mistaken for a real top, since accepted orders
  // have a price and quantity above 0.
  struct Top {
    double price = 0;
    long volume = 0;
    bool operator!=(const Top& o) const { return price != o.price || volume != o.volume; }
  };

  // Scans all resting orders: a better price restarts the volume, an equal one adds to it. Asks of
  // 100 at 10.02, 50 at 10.01 and 30 at 10.01 give 10.01 with 80.
  Top top(const std::string& stock, bool bid) const {
    Top best;
    // Needed because the initial price of 0 would beat every ask.
    bool found = false;
    for (const auto& [id, order] : mResting) {
      if (order.stock != stock || order.bid != bid) {
        continue;
      }
      if (!found || (bid ? order.price > best.price : order.price < best.price)) {
        best = {order.price, order.qty};
        found = true;
      } else if (order.price == best.price) {
        best.volume = order.qty > kMaxLong - best.volume ? kMaxLong : best.volume + order.qty;
      }
    }
    return best;
  }

  std::string feed(const std::string& stock) const {
    const Top bid = top(stock, true);
    const Top ask = top(stock, false);
    return event("feed", stock, bid.price, bid.volume, ask.price, ask.volume);
  }

  std::map<int, Resting> mResting;
  int mNextId = 0;
};

}  // namespace

// Found by GoogleTest next to DepthLevel.
void PrintTo(const DepthLevel& level, std::ostream* out) {
  *out << '{' << level.price << ", " << level.volume << ", " << level.orders << '}';
}

void PrintTo(const QueuePosition& position, std::ostream* out) {
  *out << "{rank " << position.rank << ", ahead " << position.volumeAhead << '}';
}

namespace {

// The depth view and the order counts show the model's books, whole or cut
// to their first levels; an unknown stock shows an empty book.
void expectSameView(const Tradehall& exchange, const Model& model, int step) {
  for (const std::string stock : {"BHP", "RIO", "ANZ", "XYZ"}) {
    ASSERT_EQ(exchange.getOrderCount(stock), model.orderCount(stock)) << "step " << step;
    for (const bool bid : {true, false}) {
      const std::vector<DepthLevel> levels = model.depth(stock, bid);
      // Asks for one level more than the model has, so a surplus level in the exchange would show
      // up.
      ASSERT_EQ(exchange.getDepth(stock, bid, levels.size() + 1), levels)
          << stock << (bid ? " bids" : " asks") << ", step " << step;
      // Cycles through 0 to 3 levels with the step, so an empty request is covered as well.
      const size_t cut = static_cast<size_t>(step) % 4;
      ASSERT_EQ(exchange.getDepth(stock, bid, cut),
                std::vector<DepthLevel>(levels.begin(), levels.begin() + static_cast<long>(std::min(
                                                                             cut, levels.size()))))
          << stock << (bid ? " bids" : " asks") << ", step " << step;
    }
  }
}

class ModelTest : public testing::TestWithParam<unsigned> {};

TEST_P(ModelTest, ExchangeMatchesTheModelAfterEveryStep) {
  // Ids are compared exactly and the model counts from 0, so the exchange has to start there too,
  // for each seed.
  Tradehall::setNextIdForTesting(0);
  Tradehall exchange;
  Events seen;
  exchange.registerOnOrderAdded([&seen](int id, int clientId, int code) {
    seen.push_back(event("added", id, clientId, code));
  });
  exchange.registerOnOrderRemoved(
      [&seen](int id, int code) { seen.push_back(event("removed", id, code)); });
  exchange.registerOnBestPriceFeed(
      [&seen](const std::string& stock, double bid, long bidVolume, double ask, long askVolume) {
        seen.push_back(event("feed", stock, bid, bidVolume, ask, askVolume));
      });

  std::mt19937_64 random(GetParam());
  const auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
  // Known stocks fill six of the nine places, so most adds name a real book. Matching is exact, so
  // "bhp" is refused.
  const std::string stocks[] = {"BHP", "RIO", "ANZ", "BHP", "RIO", "ANZ", "XYZ", "", "bhp"};
  // The model refuses the first three and accepts infinity and 1e-300, which then rest as extreme
  // prices.
  const double oddPrices[] = {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 1e-300};
  // The two huge values drive level volumes into the kMaxLong ceiling.
  const long oddQtys[] = {0, -1, kMaxLong, kMaxLong - 1};

  Model model;
  for (int step = 0; step < 20000; ++step) {
    Events expected;
    if (chance(55)) {
      const std::string& stock = stocks[random() % std::size(stocks)];
      const bool bid = chance(50);
      // A few prices close together, so that levels fill, empty and cross.
      const double price = chance(3) ? oddPrices[random() % std::size(oddPrices)]
                                     : 10.0 + 0.01 * static_cast<double>(random() % 12);
      const long qty = chance(3) ? oddQtys[random() % std::size(oddQtys)]
                                 : static_cast<long>(1 + random() % 500);
      const int clientId = static_cast<int>(random()) - 1000;
      expected = model.add(stock, bid, price, qty, clientId);
      exchange.AddOrder(stock, bid, price, qty, clientId);
    } else {
      int id = model.restingId(random());
      if (chance(10)) {
        // Gives -1 up to nextId, both ends never issued so far. With nextId 5 the range is -1 to
        // 5.
        id = static_cast<int>(random() % (model.nextId() + 2)) - 1;  // maybe dead
      }
      if (chance(30)) {
        // Mostly a cut that leaves shares; sometimes all of them, more, or none.
        const long left = model.qty(id);
        // With 100 left, the usual cut is 1 to 99. The rarer cases are 100 or 101, and 0 or -1.
        // The kMaxLong test keeps left + 1 from overflowing. An unknown id has 0 left and mostly
        // gets a cut of 1.
        const long qty =
            chance(10)  ? left + static_cast<long>(left < kMaxLong ? random() % 2 : 0)
            : chance(5) ? -static_cast<long>(random() % 2)
            : left > 1  ? 1 + static_cast<long>(random() % static_cast<unsigned long>(left - 1))
                        : 1;
        int code = 0;
        expected = model.reduce(id, qty, code);
        ASSERT_EQ(exchange.reduceOrder(id, qty), code) << "step " << step;
      } else {
        expected = model.remove(id);
        exchange.RemoveOrder(id);
      }
      // Drawn after the change, so it sees the new queue. With no orders resting it is -1, for
      // which the model has no position.
      const int looked = model.restingId(random());
      ASSERT_EQ(exchange.getQueuePosition(looked), model.position(looked)) << "step " << step;
    }
    // Holds just this step's events, as the list is cleared after each comparison. A refused cut
    // expects none.
    ASSERT_EQ(seen, expected) << "step " << step;
    seen.clear();
    ASSERT_NO_THROW(exchange.verify()) << "step " << step;
    expectSameView(exchange, model, step);
  }
}

// Each seed is a separate test with its own fixed sequence, so a failing step can be replayed.
INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest, testing::Values(1u, 2u, 3u, 20261216u));

}  // namespace
}  // namespace Talvoro::Exchange
