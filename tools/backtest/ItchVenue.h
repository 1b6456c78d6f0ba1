#ifndef LIMITBOOK_TOOLS_BACKTEST_ITCH_VENUE_H_
#define LIMITBOOK_TOOLS_BACKTEST_ITCH_VENUE_H_

// A backtest's venue on an ITCH day: every stock's books as limitbook-itch
// replays them, the watched stocks' messages told as market events, and
// the strategy's orders on the watched stocks' queues.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backtest/Venue.h"
#include "io/InputFile.h"
#include "itch/ItchBooks.h"
#include "itch/ItchLookahead.h"
#include "itch/ItchReader.h"

namespace limitbook_tools::backtest {

class ItchVenue final : public Venue, private ItchBooks::Watcher {
 public:
  // Opens the day at `path` (plain or gzip). Throws FileError, ReplayError.
  // `onInterrupt` as for ItchReader.
  ItchVenue(const std::string& path, std::vector<std::string> stocks,
            const OnInterrupt& onInterrupt = {});
  ~ItchVenue() override;

  const std::vector<std::string>& stocks() const override { return mCodes; }
  std::uint64_t nextTime() override;
  std::uint64_t lastTime() const override { return mLast; }
  void advance(std::uint64_t until, std::vector<MarketEvent>& events,
               std::vector<LevelChange>& changes) override;
  std::uint64_t due() const override { return mDue; }
  void settle(std::uint64_t time) override;
  void finish() override;
  size_t add(size_t stock, HypotheticalOrder order) override;
  void cancel(size_t order, std::uint64_t time) override;
  const FillLedger& ledger() const override { return mLedger; }

 private:
  struct Watched {
    std::uint16_t locate = 0;
    bool named = false;
    std::unique_ptr<StockFills> fills;
  };

  void changing(std::uint16_t locate, const ItchBooks::Change& change) override;
  void changed(std::uint16_t /*locate*/, const ItchBooks::Change& /*change*/) override {}

  // Applies the message held, telling the watcher of the watched stocks'
  // changes; names a watched stock an R names.
  void apply();
  void named();
  // Settles one stock's orders, on its book as it stands.
  void settleStock(Watched& watched, std::uint64_t time);
  // Takes mDue again from the stocks' orders.
  void refreshDue();

  std::string mPath;
  std::unique_ptr<ItchReader> mReader;
  ItchBooks mBooks;
  ItchLookahead mAhead;
  itch::Message mNext;
  bool mHeld = false;                // mNext is read and not yet applied
  std::uint64_t mNextTime = kNever;  // its time
  bool mEnded = false;               // the reader has ended
  bool mFinished = false;
  std::uint64_t mLast = 0;  // the last message's time

  std::vector<std::string> mCodes;
  std::vector<Watched> mWatched;        // by stock index
  std::vector<std::uint32_t> mIndexOf;  // by locate: stock index + 1, or 0
  FillLedger mLedger;
  std::vector<size_t> mStockOf;  // by order
  std::uint64_t mDue = kNever;   // the stocks' earliest order event

  // The message being applied, and what it does to a watched stock.
  const itch::Message* mMessage = nullptr;
  MarketEvent mEvent;
  bool mEventOpen = false;
  std::vector<LevelChange>* mChanges = nullptr;  // where advance() puts them
};

}  // namespace limitbook_tools::backtest

#endif  // LIMITBOOK_TOOLS_BACKTEST_ITCH_VENUE_H_
