#ifndef LIMITBOOK_TOOLS_BACKTEST_LOBSTER_VENUE_H_
#define LIMITBOOK_TOOLS_BACKTEST_LOBSTER_VENUE_H_

// A backtest's venue on a LOBSTER pair: the book as lobster_book replays
// it (corrected to the orderbook file, when there is one), its messages of
// types 1 to 4 told as market events, and the strategy's orders on its
// queues as lobsterFills places them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backtest/Venue.h"
#include "io/InputFile.h"
#include "lobster/LobsterFills.h"
#include "lobster/LobsterReplay.h"

namespace limitbook_tools::backtest {

class LobsterVenue final : public Venue {
 public:
  // The pair's one stock is named `stock`. Throws FileError, ReplayError.
  LobsterVenue(const std::string& messagesPath, const std::string& orderbookPath, std::string stock,
               const OnInterrupt& onInterrupt = {});
  ~LobsterVenue() override;

  const std::vector<std::string>& stocks() const override { return mCodes; }
  std::uint64_t nextTime() override;
  std::uint64_t lastTime() const override { return mLast; }
  void advance(std::uint64_t until, std::vector<MarketEvent>& events,
               std::vector<LevelChange>& changes) override;
  std::uint64_t due() const override { return mFills.due(); }
  void settle(std::uint64_t time) override;
  void finish() override;
  size_t add(size_t stock, HypotheticalOrder order) override;
  void cancel(size_t order, std::uint64_t time) override;
  const FillLedger& ledger() const override { return mLedger; }

 private:
  // Applies the message held, as advance() does.
  void step(std::vector<MarketEvent>& events, std::vector<LevelChange>& changes);

  std::string mPath;
  std::vector<std::string> mCodes;
  FillLedger mLedger;
  StockFills mFills;
  std::unique_ptr<FillsBook> mBook;
  std::vector<LevelChange> mChanged;  // by the message being applied
  LobsterReplay mReplay;
  OnInterrupt mOnInterrupt;
  bool mHeld = false;
  bool mEnded = false;
  bool mFinished = false;
  long mRow = 0;
  std::uint64_t mTime = 0;  // of the message held
  std::uint64_t mLast = 0;
  // The level changes of messages told as no event (corrections after a
  // message of type 5 to 7), told with the next event.
  std::vector<LevelChange> mCarried;
};

}  // namespace limitbook_tools::backtest

#endif  // LIMITBOOK_TOOLS_BACKTEST_LOBSTER_VENUE_H_
