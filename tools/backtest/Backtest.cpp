/*
 * Merges a replayed day and a strategy's own orders into one stream of deliveries in local time.
 * next() drives it: it lets the venue run as far as the earliest waiting delivery, has collect()
 * turn what the venue made into pending deliveries, and hands out the earliest once the venue can
 * add nothing before it. Market messages wait in a queue, answers and timers in a heap, and both
 * are stamped with their delay when collected. Requests go to the venue stamped from mNow, which
 * moves only when a delivery is returned. The view and the accounts also change only on delivery,
 * so the strategy sees nothing early.
 */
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

// Splits the ledger's rows in two: these events take shares off what an order has left, and
// collect() reads any other row as the order's end.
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

// Compares with > because std::priority_queue keeps its largest element on top, so the earliest
// delivery comes out first. At equal times the rank decides, then the three keys: an answer (rank
// 1) at 500 goes before a timer (rank 2) at 500.
bool Backtest::Later::operator()(const Pending& a, const Pending& b) const {
  return std::tie(a.time, a.rank, a.first, a.second, a.third) >
         std::tie(b.time, b.rank, b.first, b.second, b.third);
}

// The sizes are read through mVenue, not the parameter, which has been moved from by then. This
// relies on mVenue being declared before mViews and mAccounts.
Backtest::Backtest(std::unique_ptr<Venue> venue, const Settings& settings)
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

// Checks everything before touching the venue, so a refused request uses up no id. The parameters
// are signed 64-bit so that a negative or too large value is caught here instead of wrapping in
// the casts to 32 bits.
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
  // mStockOf and mLeft are indexed by the venue's id, so each gets one entry per order, in the
  // order of the ids. Both must be filled before collect(), which looks up the new order in them.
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

// A time equal to now is accepted. The running count in mTimers is the first key after the rank,
// so timers set for one time fire in the order asked.
void Backtest::timer(std::uint64_t time) {
  if (time < mNow) {
    throw BadRequest("the timer's time " + std::to_string(time) + " is before now, " +
                     std::to_string(mNow));
  }
  Delivery delivery;
  delivery.kind = DeliveryKind::kTimer;
  delivery.time = time;
  push({time, 2, mTimers++, 0, 0, delivery, 0});
}

// Stamps an answer with its local time and its place among others of that time: venue time, order
// id, then `sub`. With `sub` 0 for the acceptance, 1 + row index for a fill and kDoneLast for the
// end, an order accepted, filled and done at one instant is told so in that order.
void Backtest::answer(std::uint64_t venueTime, size_t order, std::uint64_t sub, Delivery delivery) {
  delivery.time = later(venueTime, mSettings.response);
  delivery.order = order;
  delivery.stock = mStockOf[order];
  push({delivery.time, 1, venueTime, order, sub, delivery, 0});
}

// Has to follow each venue call that can make events or rows. mArrivalsSeen and mRowsSeen remember
// how far the ledger has been read, so each entry is turned into deliveries once.
void Backtest::collect() {
  for (MarketEvent& event : mStepped) {
    Delivery delivery;
    delivery.kind = DeliveryKind::kMarket;
    delivery.time = later(event.time, mSettings.feed);
    delivery.stock = event.stock;
    delivery.message = event.kind;
    delivery.side = event.side;
    delivery.price = event.price;
    delivery.shares = event.shares;
    // The event carries only a count of its level changes. The changes themselves are appended to
    // mChanges in the same order, so view() can take that many from the front.
    mMarkets.push_back({delivery.time, 0, mMessages++, 0, 0, delivery, event.changes});
  }
  mChanges.insert(mChanges.end(), mStepChanges.begin(), mStepChanges.end());
  mStepChanges.clear();
  mStepped.clear();
  const FillLedger& made = mVenue->ledger();
  for (; mArrivalsSeen < made.arrivals().size(); ++mArrivalsSeen) {
    const FillLedger::Arrival& arrival = made.arrivals()[mArrivalsSeen];
    Delivery delivery;
    delivery.kind = DeliveryKind::kAccepted;
    delivery.resting = arrival.resting;
    delivery.ahead = arrival.ahead;
    answer(arrival.time, arrival.order, 0, delivery);
  }
  for (; mRowsSeen < made.rows().size(); ++mRowsSeen) {
    const Fill& row = made.rows()[mRowsSeen];
    Delivery delivery;
    delivery.fill = row;
    if (isFill(row.event)) {
      delivery.kind = DeliveryKind::kFill;
      answer(row.time, row.order, 1 + mRowsSeen, delivery);
      // The min keeps the unsigned count from wrapping below zero. For an order of 300, a fill of
      // 100 leaves 200 and sends only the fill; a further fill of 200 leaves 0 and sends a done
      // with kFilled as well.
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
    // Worked out again on each pass, since collect() may just have added a delivery earlier than
    // the one seen before.
    const std::uint64_t due = nextDue();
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
      // An order due at the same time as the next message waits until that message is applied.
      // settle() takes orders due before its argument, hence due + 1: with orders and due both 500
      // and the message at 800, settle(501) includes them.
      if (orders < message && orders <= due) {
        mVenue->settle(std::min(message, later(due, 1)));
        collect();
        continue;
      }
      // With nothing waiting, due is kNever and the venue runs on until it has something to report
      // or the file ends.
      if (message <= due) {
        mVenue->advance(due, mStepped, mStepChanges);
        collect();
        continue;
      }
    } else if (!mFinished) {
      const std::uint64_t orders = mVenue->due();
      // Orders due at mEnd or later are left to finish().
      if (orders < mEnd && orders <= due) {
        mVenue->settle(std::min(mEnd, later(due, 1)));
        collect();
        continue;
      }
      // Once no request can reach the venue by E, the day ends.
      if (due == kNever || later(due, mSettings.entry) > mEnd) {
        // With E 1000 and entry 50, a delivery due at 950 is still made first, as a request from
        // it arrives at 1000; one due at 951 lets the day finish.
        mVenue->finish();
        mFinished = true;
        collect();
        continue;
      }
    }
    // Whatever is still waiting after mStop, such as a late timer, is dropped.
    if (due == kNever || (mEnded && due > mStop)) {
      finishRun();
      break;
    }
    Pending pending = take();
    // A message held back by onTop has still updated the view, but it does not move mNow.
    if (pending.delivery.kind == DeliveryKind::kMarket && !view(pending)) {
      continue;
    }
    mNow = pending.time;
    delivery = pending.delivery;
    // Booked before returning, so the strategy finds the fill already in its account.
    if (delivery.kind == DeliveryKind::kFill) {
      learn(delivery);
    }
    return true;
  }
  return false;
}

std::uint64_t Backtest::nextDue() const {
  const std::uint64_t market = mMarkets.empty() ? kNever : mMarkets.front().time;
  const std::uint64_t other = mPending.empty() ? kNever : mPending.top().time;
  return std::min(market, other);
}

Backtest::Pending Backtest::take() {
  // At one time a market message comes first.
  if (!mMarkets.empty() && (mPending.empty() || mMarkets.front().time <= mPending.top().time)) {
    const Pending pending = mMarkets.front();
    mMarkets.pop_front();
    return pending;
  }
  // Copied before pop(), which destroys the element top() refers to.
  Pending pending = mPending.top();
  mPending.pop();
  return pending;
}

// The changes are applied and removed even if the message is then held back; otherwise the next
// message would apply the wrong ones.
bool Backtest::view(const Pending& pending) {
  StrategyView& view = mViews[pending.delivery.stock];
  const Top before = mSettings.onTop ? view.top() : Top{};
  for (size_t change = 0; change < pending.changes; ++change) {
    view.apply(mChanges.front());
    mChanges.pop_front();
  }
  return !mSettings.onTop || view.top() != before;
}

// Prices are in ticks of 1/10000 dollar. Buying 100 shares at 1000000 ticks with a taker fee of
// 0.003 gives a value of 10000 and a fee of 0.30, so the position rises by 100 and cash falls by
// 10000.30.
void Backtest::learn(const Delivery& delivery) {
  Account& held = mAccounts[delivery.stock];
  const HypotheticalOrder& wanted = mVenue->ledger().orders()[delivery.order];
  const auto shares = static_cast<double>(delivery.fill.shares);
  const double value = shares * static_cast<double>(delivery.fill.price) / 10000;
  const double fee =
      shares * (delivery.fill.event == FillEvent::kTake ? mSettings.taker : mSettings.maker);
  const auto signedShares = static_cast<std::int64_t>(delivery.fill.shares);
  held.position += wanted.buy ? signedShares : -signedShares;
  held.cash += (wanted.buy ? -value : value) - fee;
  held.fees += fee;
  mLedger.push_back({delivery.time, delivery.stock, static_cast<long>(delivery.order),
                     held.position, held.cash, held.fees, std::nan("")});
}

// Adds one closing row per stock, traded or not. A bid of 1000000 and an ask of 1000200 give a mid
// of 1000100, which marks 100 shares at 10001 dollars. With a side empty the mark is NaN even for
// a position of 0.
void Backtest::finishRun() {
  mStopped = true;
  for (size_t stock = 0; stock < mAccounts.size(); ++stock) {
    const Account& held = mAccounts[stock];
    const Top touch = mViews[stock].top();
    const double mid =
        touch.bidShares > 0 && touch.askShares > 0
            ? (static_cast<double>(touch.bidPrice) + static_cast<double>(touch.askPrice)) / 2
            : std::nan("");
    mLedger.push_back({mEnded ? mStop : mNow, stock, -1, held.position, held.cash, held.fees,
                       static_cast<double>(held.position) * mid / 10000});
  }
}

// start() runs before the first next(), so its requests are made at local time 0.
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

// Searches only the codes before each one, so a repeat is caught at its second place. ItchVenue
// matches a code to its first place alone, and a second would never get a book.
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

// The list is checked before it is moved and before the file is opened, so a bad list is reported
// first.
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
