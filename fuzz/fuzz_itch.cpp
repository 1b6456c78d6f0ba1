// Feeds arbitrary bytes to the ITCH reader and books as a file: plain when
// the first byte is even, else behind a gzip header, so that the bytes are
// inflated as deflate data. The file may be refused with a ReplayError at
// any message; every other outcome is a fault. Up to where it stops, every
// stock's level totals must equal a plain model's: a map from reference
// to order, and the shares at each stock, side and price. Every stock's
// LOBSTER rows are made on the way, and each row's book must be the
// stock's book as it stands. Then the file is read again with hypothetical
// orders at the stocks' final prices: each must end once (a cancel or an
// end row) unless it filled, and fill at most its shares.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryFile.h"
#include "backtest/Backtest.h"
#include "itch/ItchBooks.h"
#include "itch/ItchFills.h"
#include "itch/ItchLobster.h"
#include "itch/ItchPlainBooks.h"
#include "itch/ItchReader.h"
#include "lobster/HypotheticalOrders.h"
#include "lobster/LobsterRows.h"
#include "lobster/ReplayedBook.h"

namespace {

// Whether every named stock's book shows the plain model's levels.
bool same(const limitbook_tools::ItchBooks& books, const limitbook_tools::itch::PlainBooks& model) {
  for (const std::uint16_t locate : books.directory()) {
    for (const bool bid : {true, false}) {
      const auto depth = books.book(locate).getDepth(bid, ~size_t{0});
      const auto& levels = model.levels(locate, bid);
      if (depth.size() != levels.size()) {
        return false;
      }
      // The depth is best first: bids from the highest price down.
      size_t at = bid ? depth.size() : 0;
      for (const auto& [price, level] : levels) {
        const auto& shown = depth[bid ? --at : at++];
        if (limitbook_tools::ticksOfPrice(shown.price) != price ||
            static_cast<std::uint64_t>(shown.volume) != level.volume ||
            shown.orders != level.count) {
          return false;
        }
      }
    }
  }
  return true;
}

constexpr size_t kLevels = 3;

// Checks each row's book against the stock's book as it stands.
class CheckedRows : public limitbook_tools::RowSink {
 public:
  CheckedRows(const limitbook_tools::ItchBooks& books, std::uint16_t locate)
      : mBooks(books), mLocate(locate) {}

  void write(const limitbook_tools::LobsterRow& row, const std::int64_t* book) override {
    const auto& stockBook = mBooks.book(mLocate);
    std::int64_t expected[limitbook_tools::kColumnsPerLevel * kLevels];
    limitbook_tools::writeLevels(stockBook.getDepth(false, kLevels),
                                 stockBook.getDepth(true, kLevels), kLevels, expected);
    const bool orderRow =
        row.type >= limitbook_tools::kNewOrder && row.type <= limitbook_tools::kExecution;
    if (!std::equal(expected, expected + sizeof expected / sizeof expected[0], book) ||
        (orderRow && (row.rank < 0 || row.volumeAhead < 0))) {
      std::fprintf(stderr, "broken: a LOBSTER row differs from its stock's book\n");
      std::abort();
    }
  }

 private:
  const limitbook_tools::ItchBooks& mBooks;
  std::uint16_t mLocate;
};

// Hypothetical orders at prices the books end with, drawn from `seed`.
std::vector<limitbook_tools::HypotheticalOrder> ordersFor(const limitbook_tools::ItchBooks& books,
                                                          std::uint64_t seed) {
  std::vector<limitbook_tools::HypotheticalOrder> orders;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  for (const std::uint16_t locate : books.directory()) {
    for (const bool bid : {true, false}) {
      for (const auto& level : books.book(locate).getDepth(bid, 2)) {
        limitbook_tools::HypotheticalOrder order;
        order.stock = books.code(locate);
        order.arrival = next() % 1000;  // the fuzzer's times are small
        if (next() % 2 == 0) {
          order.cancel = order.arrival + next() % 1000;
        }
        order.buy = next() % 2 == 0;
        const long ticks =
            limitbook_tools::ticksOfPrice(level.price) + static_cast<long>(next() % 3) - 1;
        order.price = static_cast<std::uint32_t>(std::max(1L, std::min(ticks, 0xffffffffL)));
        order.shares = static_cast<std::uint32_t>(1 + next() % 1000);
        orders.push_back(order);
      }
    }
    if (orders.size() >= 64) {
      break;
    }
  }
  return orders;
}

// Replays `path` with `orders` and checks their stories.
void checkFills(const std::string& path, std::vector<limitbook_tools::HypotheticalOrder> orders) {
  const std::vector<limitbook_tools::HypotheticalOrder> wanted = orders;
  limitbook_tools::ItchBooks books;
  limitbook_tools::ItchFills fills(books, std::move(orders));
  try {
    limitbook_tools::ItchReader reader(path);
    limitbook_tools::itch::Message message;
    while (reader.next(message)) {
      fills.apply(message);
    }
  } catch (const limitbook_tools::ReplayError&) {
  } catch (const limitbook_tools::ItchFault&) {
  }
  std::vector<std::uint64_t> filled(wanted.size());
  std::vector<int> ends(wanted.size());
  for (const limitbook_tools::Fill& fill : fills.finish()) {
    const bool end = fill.event == limitbook_tools::FillEvent::kCancel ||
                     fill.event == limitbook_tools::FillEvent::kEnd;
    if (end) {
      ++ends[fill.order];
      if (filled[fill.order] + fill.shares != wanted[fill.order].shares) {
        std::fprintf(stderr, "broken: an order ends with shares it does not have\n");
        std::abort();
      }
    } else {
      filled[fill.order] += fill.shares;
    }
  }
  for (size_t order = 0; order < wanted.size(); ++order) {
    const bool whole = filled[order] == wanted[order].shares;
    if (filled[order] > wanted[order].shares || ends[order] > 1 || (ends[order] == 0) != whole) {
      std::fprintf(stderr, "broken: order %zu fills %llu of %u shares and ends %d times\n", order,
                   static_cast<unsigned long long>(filled[order]), wanted[order].shares,
                   ends[order]);
      std::abort();
    }
  }
}

// The book replayed message by message beside a backtest, to the message
// each market delivery tells of.
class Mirror : private limitbook_tools::ItchBooks::Watcher {
 public:
  Mirror(const std::string& path, const std::vector<std::string>& codes)
      : mReader(path), mCodes(codes) {}

  // Applies messages up to the next one that changes a watched book; its
  // stock's book.
  const Talvoro::Exchange::OrderBook* next() {
    mChanged = false;
    limitbook_tools::itch::Message message;
    while (!mChanged && mReader.next(message)) {
      const size_t before = mBooks.directory().size();
      mBooks.apply(message);
      if (mBooks.directory().size() > before) {
        const std::uint16_t locate = mBooks.directory().back();
        for (const std::string& code : mCodes) {
          if (code == mBooks.code(locate) && !mNamed.count(code)) {
            mNamed.insert(code);
            mBooks.watch(locate, this);
          }
        }
      }
    }
    return mChanged ? &mBooks.book(mLocate) : nullptr;
  }

 private:
  void changing(std::uint16_t /*locate*/, const limitbook_tools::ItchBooks::Change&) override {}
  void changed(std::uint16_t locate, const limitbook_tools::ItchBooks::Change&) override {
    mChanged = true;
    mLocate = locate;
  }

  limitbook_tools::ItchReader mReader;
  limitbook_tools::ItchBooks mBooks;
  std::vector<std::string> mCodes;
  std::set<std::string> mNamed;
  bool mChanged = false;
  std::uint16_t mLocate = 0;
};

// A strategy that reacts to every delivery with requests drawn from a
// seed, and checks the view against the mirror at each market delivery.
class Reacting : public limitbook_tools::backtest::Strategy {
 public:
  Reacting(Mirror& mirror, std::uint64_t seed) : mMirror(mirror), mSeed(seed) {}

  void start(limitbook_tools::backtest::Backtest& backtest) override {
    backtest.timer(next() % 1000);
  }
  void onMarket(limitbook_tools::backtest::Backtest& backtest,
                const limitbook_tools::backtest::Delivery& delivery) override {
    const Talvoro::Exchange::OrderBook* const book = mMirror.next();
    std::int64_t view[4 * kLevels];
    backtest.depth(delivery.stock, kLevels, view);
    std::vector<Talvoro::Exchange::DepthLevel> asks = book->getDepth(false, kLevels);
    std::vector<Talvoro::Exchange::DepthLevel> bids = book->getDepth(true, kLevels);
    std::int64_t replayed[4 * kLevels];
    limitbook_tools::writeLevels(asks, bids, kLevels, replayed);
    if (!std::equal(view, view + 4 * kLevels, replayed)) {
      std::fprintf(stderr, "broken: the view is not the book of the delivered message\n");
      std::abort();
    }
    react(backtest, delivery.stock);
  }
  void onOrder(limitbook_tools::backtest::Backtest& backtest,
               const limitbook_tools::backtest::Delivery& delivery) override {
    if (delivery.kind == limitbook_tools::backtest::DeliveryKind::kDone &&
        ++mDone[delivery.order] > 1) {
      std::fprintf(stderr, "broken: order %zu is done twice\n", delivery.order);
      std::abort();
    }
    react(backtest, delivery.stock);
  }
  void onTimer(limitbook_tools::backtest::Backtest& backtest,
               const limitbook_tools::backtest::Delivery& /*delivery*/) override {
    react(backtest, 0);
    if (++mTimers < kMostTimers) {
      backtest.timer(backtest.now() + 1 + next() % 500);
    }
  }

 private:
  // Bounds on what one input asks for, so that a run stays short.
  static constexpr int kMostTimers = 64;
  static constexpr size_t kMostOrders = 256;

  void react(limitbook_tools::backtest::Backtest& backtest, size_t stock) {
    const std::uint64_t choice = mOrders < kMostOrders ? next() % 8 : 4 + next() % 4;
    const limitbook_tools::backtest::Top top = backtest.top(stock);
    // A tick below the price, at it or above it.
    const auto near = [&](std::uint64_t price) {
      return std::max<std::int64_t>(1, static_cast<std::int64_t>(price + next() % 3) - 1);
    };
    if (choice < 2) {
      backtest.buy(stock, near(top.bidPrice == 0 ? 100 : top.bidPrice), 1 + next() % 300);
      ++mOrders;
    } else if (choice < 4) {
      backtest.sell(stock, near(top.askPrice == 0 ? 100 : top.askPrice), 1 + next() % 300);
      ++mOrders;
    } else if (choice < 5 && mOrders > 0) {
      backtest.cancel(static_cast<std::int64_t>(next() % mOrders));
    }
  }
  std::uint64_t next() {
    mSeed = mSeed * 6364136223846793005ULL + 1442695040888963407ULL;
    return mSeed >> 33;
  }

  Mirror& mMirror;
  std::uint64_t mSeed;
  size_t mOrders = 0;
  int mTimers = 0;
  std::map<size_t, int> mDone;
};

// Runs the reacting strategy on the first stocks the books named, and
// checks that every order's rows end it once.
void checkBacktest(const std::string& path, const limitbook_tools::ItchBooks& named,
                   std::uint64_t seed) {
  std::vector<std::string> codes;
  for (const std::uint16_t locate : named.directory()) {
    if (std::find(codes.begin(), codes.end(), named.code(locate)) == codes.end()) {
      codes.push_back(named.code(locate));
    }
    if (codes.size() == 2) {
      break;
    }
  }
  if (codes.empty()) {
    return;
  }
  limitbook_tools::backtest::Settings settings;
  settings.feed = seed % 3;
  settings.entry = (seed / 3) % 3;
  settings.response = (seed / 9) % 3;
  Mirror mirror(path, codes);
  Reacting strategy(mirror, seed);
  try {
    const auto backtest = limitbook_tools::backtest::itchBacktest(path, codes, settings);
    try {
      limitbook_tools::backtest::run(*backtest, strategy);
    } catch (const limitbook_tools::ReplayError&) {
      return;  // refused where the books refuse it
    }
    std::map<size_t, std::pair<std::uint64_t, int>> stories;  // filled, ends
    for (const limitbook_tools::Fill& fill : backtest->fills()) {
      auto& [filled, ends] = stories[fill.order];
      if (fill.event == limitbook_tools::FillEvent::kCancel ||
          fill.event == limitbook_tools::FillEvent::kEnd) {
        ++ends;
      } else {
        filled += fill.shares;
      }
    }
    for (const auto& [order, story] : stories) {
      if (story.second > 1) {
        std::fprintf(stderr, "broken: order %zu ends %d times\n", order, story.second);
        std::abort();
      }
    }
  } catch (const limitbook_tools::ReplayError&) {
  }
}

// The bytes as ITCH messages whose times never go back (each raised to
// the one before), so that the backtest, which refuses a time going back,
// runs them.
std::string inTimeOrder(std::string_view bytes) {
  std::string ordered(bytes);
  std::uint64_t last = 0;
  for (size_t at = 0; at + 2 <= ordered.size();) {
    const size_t length =
        (static_cast<std::uint8_t>(ordered[at]) << 8) | static_cast<std::uint8_t>(ordered[at + 1]);
    const size_t stamp = at + 2 + 5;  // after the type, locate and tracking number
    if (length >= 11 && at + 2 + length <= ordered.size()) {
      std::uint64_t time = 0;
      for (size_t byte = 0; byte < 6; ++byte) {
        time = (time << 8) | static_cast<std::uint8_t>(ordered[stamp + byte]);
      }
      last = std::max(last, time);
      for (size_t byte = 0; byte < 6; ++byte) {
        ordered[stamp + byte] = static_cast<char>((last >> (8 * (5 - byte))) & 0xff);
      }
    }
    at += 2 + length;
  }
  return ordered;
}

// A gzip header (deflate, no flags), so that the bytes after it inflate.
constexpr char kGzipHeader[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string file =
      (data[0] & 1) != 0 ? std::string(kGzipHeader, sizeof kGzipHeader - 1) + std::string(bytes)
                         : std::string(bytes);
  const limitbook_fuzz::MemoryFile memory(file);
  limitbook_tools::ItchBooks books;
  limitbook_tools::itch::PlainBooks model;
  std::vector<std::unique_ptr<CheckedRows>> sinks;
  constexpr std::uint64_t kDay = std::uint64_t{86400} * 1000000000;
  limitbook_tools::ItchLobster rows(books, kLevels, {0, kDay}, true, [&](std::string_view) {
    sinks.push_back(std::make_unique<CheckedRows>(books, books.directory().back()));
    return sinks.back().get();
  });
  try {
    limitbook_tools::ItchReader reader(memory.path());
    limitbook_tools::itch::Message message;
    while (reader.next(message)) {
      try {
        rows.apply(message);
      } catch (const limitbook_tools::ItchFault&) {
        break;  // refused, changing nothing
      }
      model.apply(message);
    }
  } catch (const limitbook_tools::ReplayError&) {
    // refused: what was read before stands
  }
  if (!same(books, model)) {
    std::fprintf(stderr, "broken: the books differ from the plain model\n");
    std::abort();
  }
  checkFills(memory.path(), ordersFor(books, size * 31 + data[size - 1]));
  const limitbook_fuzz::MemoryFile ordered(inTimeOrder(bytes));
  checkBacktest(ordered.path(), books, size * 17 + data[0]);
  return 0;
}
