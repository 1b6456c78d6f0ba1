#ifndef LIMITBOOK_TOOLS_BACKTEST_BACKTEST_H_
#define LIMITBOOK_TOOLS_BACKTEST_BACKTEST_H_

// A strategy against a day's real queues, on two clocks. The venue replays
// the day in its own time, and the strategy's orders are the fills model's
// hypothetical orders there; the strategy lives in local time, where every
// venue message reaches it `feed` later, its requests reach the venue
// `entry` later, and the venue's word about its orders comes back
// `response` later (docs/backtest.md has the model and its tables).
//
// A Backtest is pulled: next() makes the next delivery, in order of local
// time (ties: market messages in the file's order, then the answers about
// orders by venue time and id, then timers as asked), and the requests
// made between two calls are made at the last delivery's local time (0
// before the first: the strategy's start).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

#include "backtest/Delivery.h"
#include "backtest/StrategyView.h"
#include "backtest/Venue.h"
#include "io/InputFile.h"

namespace limitbook_tools::backtest {

// A request with a bad value: what() names it. The request took no id and
// changed nothing.
class BadRequest : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct Settings {
  std::uint64_t feed = 0;      // ns: a venue message to the strategy
  std::uint64_t entry = 0;     // ns: a request to the venue
  std::uint64_t response = 0;  // ns: the venue's word to the strategy
  double maker = 0;            // dollars a share for a fill that is not a take
  double taker = 0;            // dollars a share for a take
  bool onTop = false;          // deliver only messages that change the top
};

// Where the strategy stands in one stock, as it has learnt.
struct Account {
  std::int64_t position = 0;  // shares bought less sold
  double cash = 0;            // dollars, fees taken off
  double fees = 0;            // dollars
};

// A row of the ledger: after a delivered fill, or a stock's last (order
// -1, with its mark: position times the view's mid, NaN for an empty side).
struct LedgerRow {
  std::uint64_t time;
  size_t stock;
  long order;
  std::int64_t position;
  double cash;
  double fees;
  double mark;
};

class Backtest {
 public:
  explicit Backtest(std::unique_ptr<Venue> venue, const Settings& settings = {});
  Backtest(const Backtest&) = delete;
  Backtest& operator=(const Backtest&) = delete;
  ~Backtest();

  // The next delivery into `delivery`; false once the run has stopped (after
  // the last delivery at or before E + feed + entry + response, E the last
  // message's time). Throws as the venue's file does.
  bool next(Delivery& delivery);

  // The local time requests are made at.
  std::uint64_t now() const { return mNow; }
  const std::vector<std::string>& stocks() const { return mVenue->stocks(); }
  // The index of a watched stock's code; BadRequest for another.
  size_t stockIndex(const std::string& code) const;

  // An order of `shares` at `price` ticks, reaching the venue at now() +
  // entry; its id (0, 1, 2, ... in request order). BadRequest for a
  // stock out of range, or a price or shares not from 1 to 2^32 - 1.
  size_t buy(size_t stock, std::int64_t price, std::int64_t shares) {
    return order(true, stock, price, shares);
  }
  size_t sell(size_t stock, std::int64_t price, std::int64_t shares) {
    return order(false, stock, price, shares);
  }
  // The order's cancel reaches the venue at now() + entry; nothing happens
  // if the order has ended by then. BadRequest for an id never given.
  void cancel(std::int64_t order);
  // A timer delivery at local time `time`. BadRequest for one before now().
  void timer(std::uint64_t time);

  Top top(size_t stock) const { return mViews.at(stock).top(); }
  void depth(size_t stock, size_t levels, std::int64_t* cells) const {
    mViews.at(stock).depth(levels, cells);
  }
  const Account& account(size_t stock) const { return mAccounts.at(stock); }

  // Every row the venue has made so far, delivered or not, in the order
  // made; the ledger so far (with the stocks' last rows once stopped).
  const std::vector<Fill>& fills() const { return mVenue->ledger().rows(); }
  const std::vector<LedgerRow>& ledger() const { return mLedger; }
  bool stopped() const { return mStopped; }
  // E, the time of the file's last message, once the file has ended; and
  // the last local time a delivery is made at, E + feed + entry + response.
  bool ended() const { return mEnded; }
  std::uint64_t end() const { return mEnd; }
  std::uint64_t stop() const { return mStop; }

 private:
  // A delivery waiting for its local time, and where it comes among the
  // others of that time.
  struct Pending {
    std::uint64_t time;
    std::uint8_t rank;  // 0 market, 1 an answer, 2 a timer
    std::uint64_t first;
    std::uint64_t second;
    std::uint64_t third;
    Delivery delivery;
    size_t changes;  // kMarket: how many of mChanges' first are its
  };
  struct Later {
    bool operator()(const Pending& a, const Pending& b) const;
  };

  size_t order(bool buy, size_t stock, std::int64_t price, std::int64_t shares);
  // Turns the venue's new events and rows into pending deliveries.
  void collect();
  void push(Pending pending) { mPending.push(std::move(pending)); }
  // The time of the next delivery, or kNever; and takes it.
  std::uint64_t nextDue() const;
  Pending take();
  void answer(std::uint64_t venueTime, size_t order, std::uint64_t sub, Delivery delivery);
  // Applies a delivered market message to the view; false when it is not
  // to be delivered (onTop, the top unchanged).
  bool view(const Pending& pending);
  // Counts a delivered fill in its stock's account and the ledger.
  void learn(const Delivery& delivery);
  void finishRun();

  std::unique_ptr<Venue> mVenue;
  Settings mSettings;
  // The market deliveries come in the file's order, each `feed` after its
  // message: a queue; the answers and the timers, a heap.
  std::deque<Pending> mMarkets;
  std::priority_queue<Pending, std::vector<Pending>, Later> mPending;
  std::vector<MarketEvent> mStepped;      // from the venue's last step
  std::vector<LevelChange> mStepChanges;  // likewise
  std::deque<LevelChange> mChanges;       // the pending markets', in order
  std::uint64_t mMessages = 0;            // market events so far
  std::uint64_t mTimers = 0;              // timers asked for so far
  size_t mRowsSeen = 0;
  size_t mArrivalsSeen = 0;
  std::vector<size_t> mStockOf;      // by order
  std::vector<std::uint64_t> mLeft;  // by order, as the rows tell
  std::vector<StrategyView> mViews;  // by stock
  std::vector<Account> mAccounts;    // by stock
  std::vector<LedgerRow> mLedger;
  std::uint64_t mNow = 0;
  bool mEnded = false;     // the file has ended: E is known
  bool mFinished = false;  // the venue has ended the day
  bool mStopped = false;
  std::uint64_t mEnd = 0;   // E
  std::uint64_t mStop = 0;  // E + feed + entry + response
};

// A strategy: told of each delivery as it comes, with the backtest for its
// view and its requests.
class Strategy {
 public:
  virtual ~Strategy() = default;
  // At local time 0, before any delivery.
  virtual void start(Backtest& /*backtest*/) {}
  virtual void onMarket(Backtest& /*backtest*/, const Delivery& /*delivery*/) {}
  // kAccepted, kFill and kDone.
  virtual void onOrder(Backtest& /*backtest*/, const Delivery& /*delivery*/) {}
  virtual void onTimer(Backtest& /*backtest*/, const Delivery& /*delivery*/) {}
};

// Runs `strategy` on `backtest` to its end.
void run(Backtest& backtest, Strategy& strategy);

// A backtest of an ITCH 5.0 day (plain or gzip) watching `stocks`, or of a
// LOBSTER pair (its stock `stock`; orderbook may be empty). Throw
// FileError, ReplayError, and BadRequest for no stocks or a code twice.
std::unique_ptr<Backtest> itchBacktest(const std::string& path, std::vector<std::string> stocks,
                                       Settings settings, const OnInterrupt& onInterrupt = {});
std::unique_ptr<Backtest> lobsterBacktest(const std::string& messages, const std::string& orderbook,
                                          std::string stock, Settings settings,
                                          const OnInterrupt& onInterrupt = {});

}  // namespace limitbook_tools::backtest

#endif  // LIMITBOOK_TOOLS_BACKTEST_BACKTEST_H_
