#ifndef LIMITBOOK_TOOLS_ITCH_ITCH_SNAPSHOTS_H_
#define LIMITBOOK_TOOLS_ITCH_ITCH_SNAPSHOTS_H_

// The books of a day sampled on a clock: at each time of a grid, each
// chosen stock's first levels as they stood after every message at or
// before that time, in LOBSTER's layout. One pass for every stock.

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "itch/ItchBooks.h"
#include "itch/ItchFormat.h"

namespace limitbook_tools {

class ItchSnapshots : private ItchBooks::Watcher {
 public:
  // The times start, start + every, ... up to end, end included, in
  // nanoseconds after midnight.
  struct Grid {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t every = 1;

    // The number of times. REQUIRES: start <= end, every > 0.
    size_t size() const { return static_cast<size_t>((end - start) / every) + 1; }
    std::uint64_t time(size_t index) const { return start + every * index; }
  };

  // Where the rows go. `cells` holds 4 per level: ask price, ask size, bid
  // price, bid size, best first, an empty level's price 9999999999 (ask)
  // or -9999999999 (bid) and its size 0.
  class Sink {
   public:
    virtual ~Sink() = default;
    // A stock the directory named and the run chose; before its rows.
    virtual void named(std::uint16_t /*locate*/) {}
    // The row of grid time `index` of the stock `locate`. Rows come in
    // time order, every chosen stock's for a time before the next time's;
    // a stock named after the first times gets those, of an empty book,
    // as it is named.
    virtual void row(std::uint16_t locate, size_t index, const std::int64_t* cells) = 0;
    // The same row for the times from `from` up to, not at, `to`.
    virtual void rows(std::uint16_t locate, size_t from, size_t to, const std::int64_t* cells) {
      for (size_t index = from; index < to; ++index) {
        row(locate, index, cells);
      }
    }
  };

  // The order the rows come in.
  enum class Order {
    kByTime,   // as Sink::row() says
    kByStock,  // each stock's rows in time order, a run at a time: a row is
               // made only when its book changes, so that the stocks a
               // time leaves unchanged cost nothing then
  };

  // Samples `books` (which must hold no stock yet) at `levels` levels on
  // `grid` for the stocks `stocks` (every stock the directory names, when
  // empty), into `sink`.
  ItchSnapshots(ItchBooks& books, size_t levels, Grid grid, std::vector<std::string> stocks,
                Sink& sink, Order order = Order::kByTime);
  ItchSnapshots(const ItchSnapshots&) = delete;
  ItchSnapshots& operator=(const ItchSnapshots&) = delete;
  ~ItchSnapshots() override;

  // Applies `message` to the books, after the rows of every grid time
  // before its timestamp. Throws ItchFault as ItchBooks::apply() does.
  void apply(const itch::Message& message);

  // Writes the rows of the grid times left: the books as the file left them.
  void finish();

  // A chosen stock that the directory never named, if one is.
  std::optional<std::string> firstUnnamed() const;

 private:
  struct Chosen {
    std::uint16_t locate;
    bool changed;                   // since its row was last made
    std::vector<std::int64_t> row;  // as last made
    size_t written;                 // the times whose rows are written
  };

  void changing(std::uint16_t locate, const ItchBooks::Change& change) override;
  void changed(std::uint16_t locate, const ItchBooks::Change& change) override;

  // Writes the rows of every grid time before `time`.
  void writeBefore(std::uint64_t time);
  void named(std::uint16_t locate);
  // The stock's row as its book stands, made again only after a change.
  const std::int64_t* rowOf(Chosen& stock);
  // By stock: writes the stock's rows of the times passed, as its book
  // stands.
  void catchUp(Chosen& stock);

  ItchBooks& mBooks;
  size_t mLevels;
  Grid mGrid;
  size_t mNext = 0;                             // the grid time whose rows come next
  std::vector<std::string> mWanted;             // as given; empty: every stock
  absl::flat_hash_set<std::string> mWantedSet;  // of mWanted
  absl::flat_hash_set<std::string> mChosenCodes;
  std::vector<Chosen> mChosen;           // in the directory's order
  std::vector<std::uint32_t> mChosenAt;  // by locate: index in mChosen + 1, or 0
  Sink& mSink;
  Order mOrder;
  std::vector<Talvoro::Exchange::DepthLevel> mAsks;
  std::vector<Talvoro::Exchange::DepthLevel> mBids;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_SNAPSHOTS_H_
