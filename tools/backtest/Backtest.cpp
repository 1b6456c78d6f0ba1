#include "backtest/Backtest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "backtest/ItchVenue.h"
#include "backtest/LobsterVenue.h"

namespace limitbook_tools::backtest {

namespace {

// After every fill, its done comes last among one order's answers.
constexpr std::uint64_t kDoneLast = std::numeric_limits<std::uint64_t>::max();

// a + b, or kNever where it would pass it.
std::uint64_t later(std::uint64_t a, std::uint64_t b) { return a > kNever - b ? kNever : a + b; }

bool isFill(FillEvent event) {
  return event == FillEvent::kTake || event == FillEvent::kQueue || event == FillEvent::kThrough ||
         event == FillEvent::kCross;
}

}  // namespace

const char* deliveryKindName(DeliveryKind kind) {
  switch (kind) {
    case DeliveryKind::kMarket:
      return "market";
    case DeliveryKind::kAccepted:
      return "accepted";
    case DeliveryKind::kFill:
      return "fill";
    case DeliveryKind::kDone:
      return "done";
    case DeliveryKind::kTimer:
      break;
  }
  return "timer";
}

const char* marketKindName(MarketKind kind) {
  switch (kind) {
    case MarketKind::kAdd:
      return "add";
    case MarketKind::kExecute:
      return "execute";
    case MarketKind::kCancel:
      return "cancel";
    case MarketKind::kDelete:
      return "delete";
    case MarketKind::kReplace:
      break;
  }
  return "replace";
}

const char* doneReasonName(DoneReason reason) {
  switch (reason) {
    case DoneReason::kFilled:
      return "filled";
    case DoneReason::kCancel:
      return "cancel";
    case DoneReason::kEnd:
      break;
  }
  return "end";
}

bool Backtest::Later::operator()(const Pending& a, const Pending& b) const {
  return std::tie(a.time, a.rank, a.first, a.second, a.third) >
         std::tie(b.time, b.rank, b.first, b.second, b.third);
}

Backtest::Backtest(std::unique_ptr<Venue> venue, Settings settings)
    : mVenue(std::move(venue)),
      mSettings(settings),
      mViews(mVenue->stocks().size()),
      mAccounts(mVenue->stocks().size()) {}

Backtest::~Backtest() = default;

size_t Backtest::stockIndex(const std::string& code) const {
  const std::vector<std::string>& codes = stocks();
  const auto found = std::find(codes.begin(), codes.end(), code);
  if (found == codes.end()) {
    throw BadRequest("the stock '" + code + "' is not watched");
  }
  return static_cast<size_t>(found - codes.begin());
}

size_t Backtest::order(bool buy, size_t stock, std::int64_t price, std::int64_t shares) {
  constexpr std::int64_t kMost = std::numeric_limits<std::uint32_t>::max();
  if (stock >= stocks().size()) {
    throw BadRequest("no watched stock " + std::to_string(stock));
  }
  if (price < 1 || price > kMost) {
    throw BadRequest("the price must be from 1 to 4294967295 ticks, not " + std::to_string(price));
  }
  if (shares < 1 || shares > kMost) {
    throw BadRequest("the shares must be from 1 to 4294967295, not " + std::to_string(shares));
  }
  HypotheticalOrder wanted;
  wanted.arrival = later(mNow, mSettings.entry);
  wanted.buy = buy;
  wanted.price = static_cast<std::uint32_t>(price);
  wanted.shares = static_cast<std::uint32_t>(shares);
  const size_t id = mVenue->add(stock, std::move(wanted));
  mStockOf.push_back(stock);
  mLeft.push_back(static_cast<std::uint64_t>(shares));
  collect();  // an order after the day's end has its answer already
  return id;
}

void Backtest::cancel(std::int64_t order) {
  if (order < 0 || static_cast<std::uint64_t>(order) >= mStockOf.size()) {
    throw BadRequest("no order " + std::to_string(order));
  }
  mVenue->cancel(static_cast<size_t>(order), later(mNow, mSettings.entry));
}

void Backtest::timer(std::uint64_t time) {
  if (time < mNow) {
    throw BadRequest("the timer's time " + std::to_string(time) + " is before now, " +
                     std::to_string(mNow));
  }
  Delivery delivery;
  delivery.kind = DeliveryKind::kTimer;
  delivery.time = time;
  push({time, 2, mTimers++, 0, 0, 0, delivery});
}

void Backtest::answer(std::uint64_t venueTime, size_t order, std::uint64_t sub, Delivery delivery) {
  delivery.time = later(venueTime, mSettings.response);
  delivery.order = order;
  delivery.stock = mStockOf[order];
  push({delivery.time, 1, venueTime, order, sub, 0, delivery});
}

void Backtest::collect() {
  for (MarketEvent& event : mStepped) {
    size_t slot = 0;
    if (mFreeEvents.empty()) {
      slot = mEvents.size();
      mEvents.emplace_back();
    } else {
      slot = mFreeEvents.back();
      mFreeEvents.pop_back();
    }
    mEvents[slot] = std::move(event.changes);
    Delivery delivery;
    delivery.kind = DeliveryKind::kMarket;
    delivery.time = later(event.time, mSettings.feed);
    delivery.stock = event.stock;
    delivery.message = event.kind;
    delivery.side = event.side;
    delivery.price = event.price;
    delivery.shares = event.shares;
    push({delivery.time, 0, mMessages++, 0, 0, slot, delivery});
  }
  mStepped.clear();
  const FillLedger& ledger = mVenue->ledger();
  for (; mArrivalsSeen < ledger.arrivals().size(); ++mArrivalsSeen) {
    const FillLedger::Arrival& arrival = ledger.arrivals()[mArrivalsSeen];
    Delivery delivery;
    delivery.kind = DeliveryKind::kAccepted;
    delivery.resting = arrival.resting;
    delivery.ahead = arrival.ahead;
    answer(arrival.time, arrival.order, 0, delivery);
  }
  for (; mRowsSeen < ledger.rows().size(); ++mRowsSeen) {
    const Fill& row = ledger.rows()[mRowsSeen];
    Delivery delivery;
    delivery.fill = row;
    if (isFill(row.event)) {
      delivery.kind = DeliveryKind::kFill;
      answer(row.time, row.order, 1 + mRowsSeen, delivery);
      mLeft[row.order] -= std::min(mLeft[row.order], row.shares);
      if (mLeft[row.order] != 0) {
        continue;
      }
      delivery.reason = DoneReason::kFilled;
    } else {
      delivery.reason = row.event == FillEvent::kCancel ? DoneReason::kCancel : DoneReason::kEnd;
      delivery.left = row.shares;
    }
    delivery.kind = DeliveryKind::kDone;
    answer(row.time, row.order, kDoneLast, delivery);
  }
}

bool Backtest::next(Delivery& delivery) {
  while (!mStopped) {
    const std::uint64_t due = mPending.empty() ? kNever : mPending.top().time;
    if (!mEnded) {
      const std::uint64_t message = mVenue->nextTime();
      if (message == kNever) {
        mEnded = true;
        mEnd = mVenue->lastTime();
        mStop = later(later(later(mEnd, mSettings.feed), mSettings.entry), mSettings.response);
        continue;
      }
      // The venue reaches every time at or before the next delivery's
      // first: orders due before the next message, then the message.
      const std::uint64_t orders = mVenue->due();
      if (orders < message && orders <= due) {
        mVenue->settle(std::min(message, later(due, 1)));
        collect();
        continue;
      }
      if (message <= due) {
        mVenue->step(mStepped);
        collect();
        continue;
      }
    } else if (!mFinished) {
      const std::uint64_t orders = mVenue->due();
      if (orders < mEnd && orders <= due) {
        mVenue->settle(std::min(mEnd, later(due, 1)));
        collect();
        continue;
      }
      // Once no request can reach the venue by E, the day ends.
      if (due == kNever || later(due, mSettings.entry) > mEnd) {
        mVenue->finish();
        mFinished = true;
        collect();
        continue;
      }
    }
    if (due == kNever || (mEnded && due > mStop)) {
      finishRun();
      break;
    }
    Pending pending = mPending.top();
    mPending.pop();
    if (pending.delivery.kind == DeliveryKind::kMarket && !view(pending)) {
      continue;
    }
    mNow = pending.time;
    delivery = pending.delivery;
    if (delivery.kind == DeliveryKind::kFill) {
      account(delivery);
    }
    return true;
  }
  return false;
}

bool Backtest::view(const Pending& pending) {
  StrategyView& view = mViews[pending.delivery.stock];
  const Top before = mSettings.onTop ? view.top() : Top{};
  std::vector<LevelChange>& changes = mEvents[pending.event];
  for (const LevelChange& change : changes) {
    view.apply(change);
  }
  changes.clear();
  mFreeEvents.push_back(pending.event);
  return !mSettings.onTop || view.top() != before;
}

void Backtest::account(const Delivery& delivery) {
  Account& account = mAccounts[delivery.stock];
  const HypotheticalOrder& order = mVenue->ledger().orders()[delivery.order];
  const auto shares = static_cast<double>(delivery.fill.shares);
  const double value = shares * static_cast<double>(delivery.fill.price) / 10000;
  const double fee =
      shares * (delivery.fill.event == FillEvent::kTake ? mSettings.taker : mSettings.maker);
  const auto signedShares = static_cast<std::int64_t>(delivery.fill.shares);
  account.position += order.buy ? signedShares : -signedShares;
  account.cash += (order.buy ? -value : value) - fee;
  account.fees += fee;
  mLedger.push_back({delivery.time, delivery.stock, static_cast<long>(delivery.order),
                     account.position, account.cash, account.fees, std::nan("")});
}

void Backtest::finishRun() {
  mStopped = true;
  for (size_t stock = 0; stock < mAccounts.size(); ++stock) {
    const Account& account = mAccounts[stock];
    const Top top = mViews[stock].top();
    const double mid =
        top.bidShares > 0 && top.askShares > 0
            ? (static_cast<double>(top.bidPrice) + static_cast<double>(top.askPrice)) / 2
            : std::nan("");
    mLedger.push_back({mEnded ? mStop : mNow, stock, -1, account.position, account.cash,
                       account.fees, static_cast<double>(account.position) * mid / 10000});
  }
}

void run(Backtest& backtest, Strategy& strategy) {
  strategy.start(backtest);
  Delivery delivery;
  while (backtest.next(delivery)) {
    switch (delivery.kind) {
      case DeliveryKind::kMarket:
        strategy.onMarket(backtest, delivery);
        break;
      case DeliveryKind::kTimer:
        strategy.onTimer(backtest, delivery);
        break;
      default:
        strategy.onOrder(backtest, delivery);
        break;
    }
  }
}

namespace {

void checkStocks(const std::vector<std::string>& stocks) {
  if (stocks.empty()) {
    throw BadRequest("a backtest watches at least one stock");
  }
  for (size_t at = 0; at < stocks.size(); ++at) {
    if (std::find(stocks.begin(), stocks.begin() + static_cast<long>(at), stocks[at]) !=
        stocks.begin() + static_cast<long>(at)) {
      throw BadRequest("the stock '" + stocks[at] + "' is watched twice");
    }
  }
}

}  // namespace

std::unique_ptr<Backtest> itchBacktest(const std::string& path, std::vector<std::string> stocks,
                                       Settings settings, const OnInterrupt& onInterrupt) {
  checkStocks(stocks);
  return std::make_unique<Backtest>(
      std::make_unique<ItchVenue>(path, std::move(stocks), onInterrupt), settings);
}

std::unique_ptr<Backtest> lobsterBacktest(const std::string& messages, const std::string& orderbook,
                                          std::string stock, Settings settings,
                                          const OnInterrupt& onInterrupt) {
  return std::make_unique<Backtest>(
      std::make_unique<LobsterVenue>(messages, orderbook, std::move(stock), onInterrupt), settings);
}

}  // namespace limitbook_tools::backtest
