// The backtest: a strategy that only replays a fixed list gives the fills
// model's rows; then one small day per rule of the two clocks (ties at one
// local time, a cancel with its order or after it ended, the view behind
// the venue, the end of the run) and each bad request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FillPrinting.h"
#include "ItchOpening.h"
#include "RunProgram.h"
#include "backtest/Backtest.h"
#include "backtest/ItchVenue.h"
#include "backtest/LobsterVenue.h"
#include "itch/ItchBooks.h"
#include "itch/ItchFills.h"
#include "itch/ItchReader.h"
#include "itch/ItchWriter.h"
#include "lobster/LobsterFills.h"

namespace {

using limitbook_test::opening;
using limitbook_test::TempFile;
using limitbook_tools::Fill;
using limitbook_tools::HypotheticalOrder;
using limitbook_tools::backtest::Backtest;
using limitbook_tools::backtest::BadRequest;
using limitbook_tools::backtest::Delivery;
using limitbook_tools::backtest::DeliveryKind;
using limitbook_tools::backtest::Settings;
using limitbook_tools::backtest::Strategy;
using limitbook_tools::itch::ItchWriter;

constexpr std::uint64_t kSecond = 1000000000;
constexpr std::uint64_t kOpen = 34200 * kSecond;  // the opening fixture's first message

// A strategy of callbacks, each optional.
struct Scripted : Strategy {
  std::function<void(Backtest&)> onStart;
  std::function<void(Backtest&, const Delivery&)> onEach;

  void start(Backtest& backtest) override {
    if (onStart) {
      onStart(backtest);
    }
  }
  void onMarket(Backtest& backtest, const Delivery& delivery) override { each(backtest, delivery); }
  void onOrder(Backtest& backtest, const Delivery& delivery) override { each(backtest, delivery); }
  void onTimer(Backtest& backtest, const Delivery& delivery) override { each(backtest, delivery); }

 private:
  void each(Backtest& backtest, const Delivery& delivery) {
    if (onEach) {
      onEach(backtest, delivery);
    }
  }
};

// A delivery as a line: its kind, its time after 09:30:00 and what it says.
std::string shown(const Delivery& d) {
  using limitbook_tools::backtest::deliveryKindName;
  const std::int64_t after = static_cast<std::int64_t>(d.time) - static_cast<std::int64_t>(kOpen);
  std::string line = std::string(deliveryKindName(d.kind)) + " +" + std::to_string(after);
  switch (d.kind) {
    case DeliveryKind::kMarket:
      line += std::string(" ") + limitbook_tools::backtest::marketKindName(d.message) + " " +
              (d.side == 1 ? "bid " : "ask ") + std::to_string(d.shares) + "@" +
              std::to_string(d.price);
      break;
    case DeliveryKind::kAccepted:
      line += " #" + std::to_string(d.order) + " resting " + std::to_string(d.resting) + " ahead " +
              std::to_string(d.ahead);
      break;
    case DeliveryKind::kFill:
      line += " #" + std::to_string(d.order) + " " + limitbook_tools::fillEventName(d.fill.event) +
              " " + std::to_string(d.fill.shares) + "@" + std::to_string(d.fill.price);
      break;
    case DeliveryKind::kDone:
      line += " #" + std::to_string(d.order) + " " +
              limitbook_tools::backtest::doneReasonName(d.reason) + " left " +
              std::to_string(d.left);
      break;
    case DeliveryKind::kTimer:
      break;
  }
  return line;
}

// Runs `strategy` on the day `bytes` watching ABC, and returns every
// delivery as shown().
std::vector<std::string> deliveries(const std::string& bytes, Settings settings,
                                    Scripted strategy) {
  const TempFile day;
  day.append(bytes);
  const auto backtest = limitbook_tools::backtest::itchBacktest(day.path(), {"ABC"}, settings);
  std::vector<std::string> lines;
  const auto each = strategy.onEach;
  strategy.onEach = [&](Backtest& b, const Delivery& d) {
    lines.push_back(shown(d));
    if (each) {
      each(b, d);
    }
  };
  limitbook_tools::backtest::run(*backtest, strategy);
  return lines;
}

Settings latencies(std::uint64_t feed, std::uint64_t entry, std::uint64_t response) {
  Settings settings;
  settings.feed = feed;
  settings.entry = entry;
  settings.response = response;
  return settings;
}

// The opening (messages at +1 to +6: system, directory, bids of 100, 50
// and 25 at 100000, an ask of 40 at 101000), then an execution of 30 of
// the first bid at +7 and the end at +8.
std::string smallDay() {
  ItchWriter writer = opening();
  writer.execute(1, 30, 7).system('C');
  return writer.bytes();
}

// A fixed list of orders, each requested at a time and cancelled at
// another (or never): the strategy sets a timer for each and replays the
// list, so that its rows are the fills model's with arrival = request +
// entry and cancel = cancel request + entry.
struct Planned {
  std::uint64_t request;
  std::uint64_t cancelRequest;  // kNoCancel for none
  bool buy;
  std::uint32_t price;
  std::uint32_t shares;
};

std::vector<Planned> plan(std::uint64_t from, std::uint64_t to, int count, std::uint32_t low,
                          std::uint32_t high) {
  std::mt19937_64 random(5);
  std::vector<Planned> planned;
  for (int i = 0; i < count; ++i) {
    Planned order{};
    order.request = from + random() % (to - from);
    order.cancelRequest = random() % 3 == 0 ? HypotheticalOrder::kNoCancel
                                            : order.request + random() % (600 * kSecond);
    order.buy = random() % 2 == 0;
    order.price = low + static_cast<std::uint32_t>(random() % ((high - low) / 100 + 1)) * 100;
    order.shares = 1 + static_cast<std::uint32_t>(random() % 400);
    planned.push_back(order);
  }
  std::stable_sort(planned.begin(), planned.end(),
                   [](const Planned& a, const Planned& b) { return a.request < b.request; });
  return planned;
}

// The rows of a backtest replaying `planned`, order by order (the ids
// come in request order: the list's).
std::vector<Fill> replayed(Backtest& backtest, const std::vector<Planned>& planned) {
  // Timers at each request and cancel; each does what the list says then.
  std::multimap<std::uint64_t, std::pair<bool, size_t>> actions;  // time: (cancel, index)
  for (size_t index = 0; index < planned.size(); ++index) {
    actions.emplace(planned[index].request, std::make_pair(false, index));
    if (planned[index].cancelRequest != HypotheticalOrder::kNoCancel) {
      actions.emplace(planned[index].cancelRequest, std::make_pair(true, index));
    }
  }
  std::vector<size_t> ids(planned.size());
  Scripted strategy;
  strategy.onStart = [&](Backtest& b) {
    for (const auto& [time, action] : actions) {
      b.timer(time);
    }
  };
  auto next = actions.begin();
  strategy.onEach = [&](Backtest& b, const Delivery& d) {
    if (d.kind != DeliveryKind::kTimer) {
      return;
    }
    const auto [cancel, index] = next->second;
    ++next;
    if (cancel) {
      b.cancel(static_cast<std::int64_t>(ids[index]));
    } else {
      const Planned& order = planned[index];
      ids[index] =
          order.buy ? b.buy(0, order.price, order.shares) : b.sell(0, order.price, order.shares);
    }
  };
  limitbook_tools::backtest::run(backtest, strategy);
  std::vector<Fill> rows = backtest.fills();
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Fill& a, const Fill& b) { return a.order < b.order; });
  return rows;
}

// The orders of `planned` the run requested: those whose timers came by
// the run's end (a cancel later changes nothing either way).
std::vector<Planned> requested(const std::vector<Planned>& planned, const Backtest& backtest) {
  std::vector<Planned> made;
  for (const Planned& order : planned) {
    if (order.request <= backtest.stop()) {
      made.push_back(order);
    }
  }
  return made;
}

std::vector<HypotheticalOrder> asHypothetical(const std::vector<Planned>& planned,
                                              const std::string& stock, std::uint64_t entry) {
  std::vector<HypotheticalOrder> orders;
  for (const Planned& order : planned) {
    HypotheticalOrder wanted;
    wanted.stock = stock;
    wanted.arrival = order.request + entry;
    wanted.cancel = order.cancelRequest == HypotheticalOrder::kNoCancel
                        ? HypotheticalOrder::kNoCancel
                        : order.cancelRequest + entry;
    wanted.buy = order.buy;
    wanted.price = order.price;
    wanted.shares = order.shares;
    orders.push_back(wanted);
  }
  return orders;
}

std::vector<Fill> itchFills(const std::string& path, std::vector<HypotheticalOrder> orders) {
  limitbook_tools::ItchReader reader(path);
  limitbook_tools::ItchBooks books;
  limitbook_tools::ItchFills fills(books, std::move(orders));
  limitbook_tools::itch::Message message;
  while (reader.next(message)) {
    fills.apply(message);
  }
  return fills.finish();
}

// The first row where two stories differ, or none.
testing::AssertionResult sameRows(const std::vector<Fill>& got, const std::vector<Fill>& want) {
  for (size_t row = 0; row < std::max(got.size(), want.size()); ++row) {
    if (row >= got.size() || row >= want.size() || !(got[row] == want[row])) {
      std::ostringstream shown;
      shown << "row " << row << " of " << got.size() << " and " << want.size() << ": ";
      if (row < got.size()) {
        limitbook_tools::PrintTo(got[row], &shown);
      }
      shown << " against ";
      if (row < want.size()) {
        limitbook_tools::PrintTo(want[row], &shown);
      }
      return testing::AssertionFailure() << shown.str();
    }
  }
  return testing::AssertionSuccess();
}

class ConsistencyTest : public testing::TestWithParam<Settings> {};

TEST_P(ConsistencyTest, AListReplayedOnTimersFillsAsTheFillsModel) {
  const Settings settings = GetParam();
  // Requests over the trading day, some after its end (57600 s).
  const std::vector<Planned> planned = plan(34000 * kSecond, 58000 * kSecond, 300, 745000, 755000);
  const auto backtest =
      limitbook_tools::backtest::itchBacktest(LIMITBOOK_ITCH_DAY, {"AAAA", "BAAA"}, settings);
  const std::vector<Fill> rows = replayed(*backtest, planned);
  EXPECT_TRUE(sameRows(
      rows, itchFills(LIMITBOOK_ITCH_DAY,
                      asHypothetical(requested(planned, *backtest), "AAAA", settings.entry))));
}

TEST_P(ConsistencyTest, ALobsterPairFillsAsLobsterFills) {
  const Settings settings = GetParam();
  const std::string stem = LIMITBOOK_LOBSTER_DATA "/AAAA_2026-01-05_34200000_36000000_";
  const std::vector<Planned> planned = plan(34100 * kSecond, 36100 * kSecond, 200, 745000, 755000);
  const auto backtest = limitbook_tools::backtest::lobsterBacktest(
      stem + "message_1.csv", stem + "orderbook_1.csv", "AAAA", settings);
  const std::vector<Fill> rows = replayed(*backtest, planned);
  EXPECT_TRUE(
      sameRows(rows, limitbook_tools::lobsterFills(
                         stem + "message_1.csv", stem + "orderbook_1.csv",
                         asHypothetical(requested(planned, *backtest), "AAAA", settings.entry))));
}

INSTANTIATE_TEST_SUITE_P(Latencies, ConsistencyTest,
                         testing::Values(latencies(0, 0, 0), latencies(1000, 0, 0),
                                         latencies(0, 250000, 0), latencies(5000, 20000, 7000),
                                         latencies(kSecond, 3 * kSecond, 2 * kSecond)));

TEST(BacktestTest, TheViewLagsTheVenueByTheFeed) {
  // Market deliveries come `feed` after their messages, and the view is
  // the book after the last one delivered: a sell of 150 made when the
  // view shows the first bid's 100 reaches a venue that holds 175 there.
  Scripted strategy;
  std::vector<std::string> tops;
  strategy.onEach = [&](Backtest& b, const Delivery& /*delivery*/) {
    const auto top = b.top(0);
    tops.push_back(std::to_string(top.bidShares) + "@" + std::to_string(top.bidPrice) + "/" +
                   std::to_string(top.askShares) + "@" + std::to_string(top.askPrice));
    if (tops.size() == 1) {
      b.sell(0, 100000, 150);
    }
  };
  EXPECT_EQ(deliveries(smallDay(), latencies(3, 0, 1), strategy),
            (std::vector<std::string>{"market +6 add bid 100@100000", "market +7 add bid 50@100000",
                                      "accepted +7 #0 resting 0 ahead 0",
                                      "fill +7 #0 take 150@100000", "done +7 #0 filled left 0",
                                      "market +8 add bid 25@100000", "market +9 add ask 40@101000",
                                      "market +10 execute bid 30@100000"}));
  EXPECT_EQ(tops, (std::vector<std::string>{"100@100000/0@0", "150@100000/0@0", "150@100000/0@0",
                                            "150@100000/0@0", "150@100000/0@0", "175@100000/0@0",
                                            "175@100000/40@101000", "145@100000/40@101000"}));
}

TEST(BacktestTest, TiesAtOneLocalTimeComeMarketAnswersTimers) {
  // At +7 (the execution): its market message, then the answers, then
  // the timers; an order made by the first timer is answered before the
  // second, after the market message already due.
  Scripted strategy;
  strategy.onStart = [](Backtest& b) {
    b.timer(kOpen + 7);
    b.timer(kOpen + 7);
  };
  bool first = true;
  strategy.onEach = [&](Backtest& b, const Delivery& d) {
    if (d.kind == DeliveryKind::kTimer && first) {
      first = false;
      b.buy(0, 100000, 10);
    }
  };
  const std::vector<std::string> all = deliveries(smallDay(), latencies(0, 0, 0), strategy);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
            (std::vector<std::string>{"market +7 execute bid 30@100000", "timer +7",
                                      "accepted +7 #0 resting 10 ahead 145", "timer +7",
                                      "done +8 #0 end left 10"}));
}

TEST(BacktestTest, ACancelWithItsOrderLeavesRightAfterTheTake) {
  // A buy of 60 at 101000 takes the ask's 40 and rests 20; its cancel,
  // requested in the same delivery, reaches the venue with it.
  Scripted strategy;
  strategy.onStart = [](Backtest& b) { b.timer(kOpen + 6); };
  strategy.onEach = [](Backtest& b, const Delivery& d) {
    if (d.kind == DeliveryKind::kTimer) {
      b.cancel(static_cast<std::int64_t>(b.buy(0, 101000, 60)));
    }
  };
  const std::vector<std::string> all = deliveries(smallDay(), latencies(0, 0, 2), strategy);
  EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
            (std::vector<std::string>{"accepted +8 #0 resting 20 ahead 0",
                                      "fill +8 #0 take 40@101000", "done +8 #0 cancel left 20"}));
}

TEST(BacktestTest, ACancelAfterTheOrderEndedChangesNothing) {
  // A sell of 30 at 100000 takes 30 of the bids at once; its cancel,
  // later, finds it ended: one done, filled.
  Scripted strategy;
  strategy.onStart = [](Backtest& b) { b.timer(kOpen + 5); };
  strategy.onEach = [](Backtest& b, const Delivery& d) {
    if (d.kind == DeliveryKind::kTimer) {
      b.sell(0, 100000, 30);
    } else if (d.kind == DeliveryKind::kDone) {
      b.cancel(0);
    }
  };
  const std::vector<std::string> all = deliveries(smallDay(), latencies(0, 0, 0), strategy);
  EXPECT_EQ(
      std::vector<std::string>(all.end() - 5, all.end()),
      (std::vector<std::string>{"accepted +5 #0 resting 0 ahead 0", "fill +5 #0 take 30@100000",
                                "done +5 #0 filled left 0", "market +6 add ask 40@101000",
                                "market +7 execute bid 30@100000"}));
}

TEST(BacktestTest, NothingIsDeliveredAfterTheRunsEnd) {
  // E = +8; the run stops after E + feed + entry + response = +14: a timer
  // there is delivered, one a nanosecond later not; an order that reaches
  // the venue after E ends at its arrival, without an accepted.
  Scripted strategy;
  strategy.onStart = [](Backtest& b) {
    b.timer(kOpen + 14);
    b.timer(kOpen + 15);
  };
  strategy.onEach = [](Backtest& b, const Delivery& d) {
    if (d.kind == DeliveryKind::kTimer) {
      b.buy(0, 100000, 5);  // at +16: its done at +19, not delivered
    }
  };
  const TempFile day;
  day.append(smallDay());
  const auto backtest =
      limitbook_tools::backtest::itchBacktest(day.path(), {"ABC"}, latencies(1, 2, 3));
  std::vector<std::string> lines;
  strategy.onEach = [&, each = strategy.onEach](Backtest& b, const Delivery& d) {
    lines.push_back(shown(d));
    each(b, d);
  };
  limitbook_tools::backtest::run(*backtest, strategy);
  EXPECT_EQ(lines.back(), "timer +14");
  ASSERT_EQ(backtest->fills().size(), 1U);
  EXPECT_EQ(backtest->fills()[0].time, kOpen + 16);
  EXPECT_EQ(backtest->fills()[0].event, limitbook_tools::FillEvent::kEnd);
  EXPECT_TRUE(backtest->stopped());
}

TEST(BacktestTest, AReplaceIsOneMessageAndMessagesThatChangeNothingAreNotDelivered) {
  ItchWriter writer = opening();
  writer.execute(99, 10, 7);  // an unknown order
  writer.execute(1, 0, 7);    // no shares
  writer.replace(2, 8, 70, 100100, 7);
  writer.cancel(3, 100, 7);  // more than it has: all of it
  writer.system('C');
  const std::vector<std::string> all = deliveries(writer.bytes(), latencies(0, 0, 0), Scripted{});
  EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
            (std::vector<std::string>{"market +9 replace bid 70@100100",
                                      "market +10 cancel bid 25@100000"}));
}

TEST(BacktestTest, OnTopDeliversOnlyWhatChangesTheTop) {
  Settings settings;
  settings.onTop = true;
  // The second and third bids join the best price: its volume changes.
  // The ask is the first on its side. The execution takes from the best.
  ItchWriter writer = opening();
  writer.add(7, 9, 'B', 10, 99000, false).system('C');
  EXPECT_EQ(
      deliveries(writer.bytes(), settings, Scripted{}),
      (std::vector<std::string>{"market +3 add bid 100@100000", "market +4 add bid 50@100000",
                                "market +5 add bid 25@100000", "market +6 add ask 40@101000"}));
}

TEST(BacktestTest, ABadRequestNamesItsValueAndTakesNoId) {
  const TempFile day;
  day.append(smallDay());
  const auto backtest = limitbook_tools::backtest::itchBacktest(day.path(), {"ABC"}, {});
  Backtest& b = *backtest;
  const std::vector<std::pair<std::function<void()>, std::string>> bad = {
      {[&] { b.buy(1, 100, 1); }, "no watched stock 1"},
      {[&] { b.buy(0, 0, 1); }, "the price must be from 1 to 4294967295 ticks, not 0"},
      {[&] { b.sell(0, 4294967296, 1); }, "not 4294967296"},
      {[&] { b.buy(0, 100, 0); }, "the shares must be from 1 to 4294967295, not 0"},
      {[&] { b.sell(0, 100, -5); }, "not -5"},
      {[&] { b.cancel(0); }, "no order 0"},
      {[&] { b.cancel(-1); }, "no order -1"},
      {[&] { b.stockIndex("XYZ"); }, "the stock 'XYZ' is not watched"},
  };
  for (const auto& [request, says] : bad) {
    try {
      request();
      ADD_FAILURE() << "no error: " << says;
    } catch (const BadRequest& error) {
      EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(b.buy(0, 100, 1), 0U);
  Delivery delivery;
  do {
    ASSERT_TRUE(b.next(delivery));
  } while (delivery.kind != DeliveryKind::kMarket);
  try {
    b.timer(delivery.time - 1);
    ADD_FAILURE() << "a timer in the past";
  } catch (const BadRequest& error) {
    EXPECT_NE(std::string(error.what()).find("is before now"), std::string::npos);
  }
  EXPECT_THROW(limitbook_tools::backtest::itchBacktest(day.path(), {"ABC", "ABC"}, {}), BadRequest);
  EXPECT_THROW(limitbook_tools::backtest::itchBacktest(day.path(), {}, {}), BadRequest);
}

TEST(BacktestTest, ADayWhoseTimeGoesBackIsRefusedAtItsMessage) {
  ItchWriter writer = opening();
  writer.setTime(kOpen + 2);
  writer.execute(1, 10, 7);
  const TempFile day;
  day.append(writer.bytes());
  const auto backtest = limitbook_tools::backtest::itchBacktest(day.path(), {"ABC"}, {});
  Delivery delivery;
  try {
    while (backtest->next(delivery)) {
    }
    ADD_FAILURE() << "the day was taken";
  } catch (const limitbook_tools::ReplayError& error) {
    EXPECT_NE(std::string(error.what()).find("the time goes back"), std::string::npos)
        << error.what();
  }
}

}  // namespace
