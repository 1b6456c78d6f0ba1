#ifndef LIMITBOOK_TOOLS_ITCH_ITCH_MEASURES_H_
#define LIMITBOOK_TOOLS_ITCH_ITCH_MEASURES_H_

// The standard measures of market microstructure, from the exact books of
// chosen stocks of an ITCH day, in one pass: the touch and its order-flow
// imbalance (Cont, Kukanov and Stoikov), the same event at each of the
// first levels, their sums on a clock, every trade's effective and
// realized spreads and price impact, and every order's life. Every table
// is rows of doubles, its columns as each one's comment gives them; a
// price is in ticks, a size in shares, a time in seconds after midnight.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "itch/ItchBooks.h"
#include "itch/ItchFormat.h"
#include "itch/ItchSnapshots.h"

namespace limitbook_tools {

class ItchMeasures : private ItchBooks::Watcher {
 public:
  struct Options {
    size_t levels = 5;
    std::vector<std::uint64_t> horizons;  // nanoseconds, each above 0
    // The clock's grid; none: no clock rows.
    std::optional<ItchSnapshots::Grid> clock;
  };

  // How an order left the book.
  enum How { kExecuted = 1, kDeleted = 2, kReplaced = 3, kResting = 4 };

  // One stock's tables.
  struct Stock {
    std::string code;
    // time, Pb, qb, Pa, qa, spread, weighted mid, imbalance, e: a row per
    // message that changes the best price or the volume there on a side.
    std::vector<double> touch;
    // time, e_1 .. e_L: a row per message that changes a first L level.
    std::vector<double> ofiLevels;
    // time, e, e_1 .. e_L, mid, dmid: a row per grid time after the first.
    std::vector<double> clock;
    // time, type (the letter's code: E, C or P), direction, price, shares,
    // mid, effective spread, then realized spread and impact per horizon.
    std::vector<double> trades;
    // ref, time added, time left (NaN while resting), how, shares added,
    // shares executed: a row per order added, in the order added.
    std::vector<double> orders;
  };

  // Measures `books` (which must hold no stock yet) for `stocks`.
  ItchMeasures(ItchBooks& books, const std::vector<std::string>& stocks, Options options);
  ItchMeasures(const ItchMeasures&) = delete;
  ItchMeasures& operator=(const ItchMeasures&) = delete;
  ~ItchMeasures() override;

  // Applies `message` to the books, measuring the chosen stocks. Throws
  // ItchFault as ItchBooks::apply() does.
  void apply(const itch::Message& message);

  // Ends the day: the clock's times left, the horizons the file reaches.
  void finish();

  // A chosen stock that the directory never named, if one is.
  std::optional<std::string> firstUnnamed() const;

  // The chosen stocks' tables, in the order chosen; valid after finish().
  const std::vector<Stock>& stocks() const { return mStocks; }

  size_t touchColumns() const { return 9; }
  size_t ofiColumns() const { return 1 + mOptions.levels; }
  size_t clockColumns() const { return 4 + mOptions.levels; }
  size_t tradeColumns() const { return 7 + 2 * mOptions.horizons.size(); }
  size_t orderColumns() const { return 6; }

 private:
  // What a stock's measures keep between messages.
  struct State {
    std::vector<std::int64_t> cells;  // its first levels as last seen
    double clockEvent = 0;            // e summed since the last grid time
    std::vector<double> clockLevels;  // e_k summed since then
    double clockMid;                  // at the last grid time
    // Trades waiting for a horizon's mid: per horizon, (deadline, the
    // trade's row), in time order.
    std::vector<std::deque<std::pair<std::uint64_t, size_t>>> pending;
    struct Live {
      size_t row;
      std::uint32_t left;
    };
    absl::flat_hash_map<std::uint64_t, Live> live;  // by reference
  };

  void changing(std::uint16_t locate, const ItchBooks::Change& change) override;
  void changed(std::uint16_t /*locate*/, const ItchBooks::Change& /*change*/) override {}

  void named(std::uint16_t locate);
  // The stock's first levels as its book stands.
  void readLevels(std::uint16_t locate, std::vector<std::int64_t>& cells);
  // The rows a message that moved `before` to `after` makes.
  void measureChange(Stock& stock, State& state, const std::vector<std::int64_t>& after) const;
  void addTrade(Stock& stock, State& state, char type, bool restingBid, std::uint64_t price,
                std::uint64_t shares);
  // Gives the trades whose horizon ends before `time` the stock's mid.
  void resolve(Stock& stock, State& state, std::uint64_t time, double mid) const;
  void writeClockBefore(std::uint64_t time);

  ItchBooks& mBooks;
  Options mOptions;
  std::vector<Stock> mStocks;  // as wanted
  std::vector<State> mStates;  // beside mStocks
  absl::flat_hash_map<std::string, size_t> mWantedAt;
  std::vector<std::uint32_t> mChosenAt;  // by locate: index in mStocks + 1, or 0
  std::vector<bool> mNamed;              // by index in mStocks
  std::uint64_t mTime = 0;               // the message being applied
  char mType = 0;                        // its type
  std::uint32_t mPrintPrice = 0;         // a C's, in ticks
  std::uint32_t mChanged = 0;            // the stock it changes: index + 1, or 0
  std::uint16_t mChangedLocate = 0;
  std::uint64_t mLast = 0;  // the last message's time
  size_t mNextClock = 0;
  std::vector<std::int64_t> mAfter;
  std::vector<Talvoro::Exchange::DepthLevel> mAsks;
  std::vector<Talvoro::Exchange::DepthLevel> mBids;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_MEASURES_H_
