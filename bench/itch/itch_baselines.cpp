// itch_baselines: the ITCH benchmark's yardsticks and limitbook's replay,
// each timed in-process from opening the file to its end:
//
//   itch_baselines floor FILE      reads every message and decodes its fields
//   itch_baselines plain FILE      a plain book: one hash map from reference
//                                  to order; per stock and side a B-tree of
//                                  price to volume and count (no queues)
//   itch_baselines queues FILE     the plain book with a FIFO queue per level:
//                                  orders in one vector, linked front to back
//   itch_baselines queues-lookahead FILE
//                                  the same, read 8 messages ahead, fetching
//                                  each message's hash slot, order and queue
//                                  neighbours on limitbook's schedule
//   itch_baselines limitbook FILE  limitbook's order-level books (ItchBooks),
//                                  read through the lookahead as limitbook-itch
//                                  reads
//   itch_baselines limitbook-no-lookahead FILE
//                                  the same, each message applied as it is read
//   itch_baselines lobster FILE STOCK DIR
//                                  the same, writing STOCK's LOBSTER pair at
//                                  10 levels into DIR, as limitbook-itch
//                                  --lobster does
//   itch_baselines fills FILE ORDERS.csv
//                                  the same with the hypothetical orders of
//                                  ORDERS.csv, their rows made as
//                                  limitbook-itch --fills makes them
//   itch_baselines orders FILE N ORDERS.csv
//                                  writes N hypothetical orders, untimed:
//                                  each at an add's stock, side and price
//                                  a second after it, cancelled a minute
//                                  later
//   itch_baselines shape FILE      the day's shape as measured from the file:
//                                  the busiest 1% of stocks' share of the
//                                  book messages, the mean levels on the side
//                                  an add lands on, and the age in messages
//                                  of an order a D deletes (p10, p50, p90)
//   itch_baselines pauses FILE     every message of limitbook's replay timed
//                                  alone: the longest and the 99.99th
//                                  percentile, in microseconds
//
// The timed modes print "<messages> <ns per message> <peak live orders>
// <peak kB>".
#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Prefetch.h"
#include "io/ProgressLine.h"
#include "itch/ItchBooks.h"
#include "itch/ItchFills.h"
#include "itch/ItchLobster.h"
#include "itch/ItchLookahead.h"
#include "itch/ItchPlainBooks.h"
#include "itch/ItchReader.h"
#include "itch/ItchWriter.h"
#include "itch/LobsterPairFiles.h"
#include "lobster/HypotheticalOrders.h"

namespace {

using limitbook_tools::ItchReader;
using limitbook_tools::itch::Message;

// Every field a book keeper reads, folded into one number so that none is
// optimised away.
std::uint64_t decode(const Message& m) {
  switch (m.type()) {
    case 'A':
    case 'F':
      return m.locate() + m.u64(11) + static_cast<std::uint64_t>(m.letter(19)) + m.u32(20) +
             m.u32(32);
    case 'E':
    case 'C':
    case 'X':
      return m.u64(11) + m.u32(19);
    case 'D':
      return m.u64(11);
    case 'U':
      return m.u64(11) + m.u64(19) + m.u32(27) + m.u32(31);
    case 'R':
      return m.locate() + m.stock(11).size();
    default:
      return m.timestamp();
  }
}

// The plain book keeping each level's queue: what an order-level book
// costs written plainly, beside limitbook's. Every order is a node of one
// vector (freed nodes reused), linked to its neighbours in its queue; each
// level knows its front and back.
class PlainQueues {
 public:
  void apply(const Message& m) {
    switch (m.type()) {
      case 'R':
        if (size_t{m.locate()} * 2 + 2 > mSides.size()) {
          mSides.resize(size_t{m.locate()} * 2 + 2);
        }
        break;
      case 'A':
      case 'F':
        if (size_t{m.locate()} * 2 + 2 <= mSides.size()) {
          add(m.u64(11), m.locate(), m.letter(19) == 'B', m.u32(32), m.u32(20));
        }
        break;
      case 'E':
      case 'C':
      case 'X':
        take(m.u64(11), m.u32(19));
        break;
      case 'D':
        take(m.u64(11), ~std::uint32_t{0});
        break;
      case 'U': {
        const auto found = mOrders.find(m.u64(11));
        if (found != mOrders.end()) {
          const Node node = mNodes[found->second];
          take(m.u64(11), ~std::uint32_t{0});
          add(m.u64(19), node.locate, node.bid, m.u32(31), m.u32(27));
        }
        break;
      }
      default:
        break;
    }
  }

  size_t live() const { return mOrders.size(); }

  // Starts fetching what applying `m` touches: at stage 0 its hash slot,
  // at 1 its order, at 2 the order's neighbours in its queue.
  void fetch(const Message& m, int stage) const {
    switch (m.type()) {
      case 'A':
      case 'F':
        if (stage == 0) {
          mOrders.prefetch(m.u64(11));
        }
        break;
      case 'E':
      case 'C':
      case 'X':
      case 'D':
      case 'U': {
        if (stage == 0) {
          mOrders.prefetch(m.u64(11));
          break;
        }
        const auto found = mOrders.find(m.u64(11));
        if (found == mOrders.end()) {
          break;
        }
        const Node& node = mNodes[found->second];
        if (stage == 1) {
          Talvoro::Exchange::prefetch(&node);
        } else {
          if (node.previous != kNone) {
            Talvoro::Exchange::prefetch(&mNodes[node.previous]);
          }
          if (node.next != kNone) {
            Talvoro::Exchange::prefetch(&mNodes[node.next]);
          }
        }
        break;
      }
      default:
        break;
    }
  }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  struct Node {
    std::uint32_t previous;
    std::uint32_t next;
    std::uint32_t price;
    std::uint32_t shares;
    std::uint16_t locate;
    bool bid;
  };
  struct Level {
    std::uint64_t volume = 0;
    std::uint32_t count = 0;
    std::uint32_t front = kNone;
    std::uint32_t back = kNone;
  };
  using Side = absl::btree_map<std::uint32_t, Level>;

  Side& side(std::uint16_t locate, bool bid) { return mSides[size_t{locate} * 2 + (bid ? 1 : 0)]; }

  void add(std::uint64_t reference, std::uint16_t locate, bool bid, std::uint32_t price,
           std::uint32_t shares) {
    Level& level = side(locate, bid)[price];
    std::uint32_t at = 0;
    if (mFree.empty()) {
      at = static_cast<std::uint32_t>(mNodes.size());
      mNodes.push_back({});
    } else {
      at = mFree.back();
      mFree.pop_back();
    }
    mNodes[at] = Node{level.back, kNone, price, shares, locate, bid};
    (level.back == kNone ? level.front : mNodes[level.back].next) = at;
    level.back = at;
    level.volume += shares;
    ++level.count;
    mOrders[reference] = at;
  }

  void take(std::uint64_t reference, std::uint32_t shares) {
    const auto found = mOrders.find(reference);
    if (found == mOrders.end()) {
      return;
    }
    const std::uint32_t at = found->second;
    Node& node = mNodes[at];
    Side& prices = side(node.locate, node.bid);
    const auto level = prices.find(node.price);
    const std::uint32_t taken = std::min(shares, node.shares);
    level->second.volume -= taken;
    node.shares -= taken;
    if (node.shares == 0) {
      (node.previous == kNone ? level->second.front : mNodes[node.previous].next) = node.next;
      (node.next == kNone ? level->second.back : mNodes[node.next].previous) = node.previous;
      if (--level->second.count == 0) {
        prices.erase(level);
      }
      mFree.push_back(at);
      mOrders.erase(found);
    }
  }

  absl::flat_hash_map<std::uint64_t, std::uint32_t> mOrders;
  std::vector<Node> mNodes;
  std::vector<std::uint32_t> mFree;
  std::vector<Side> mSides;  // by locate and side
};

// Hands out a reader's messages 8 behind reading them, asking `books`
// to fetch for each at 7, 4 and 2 ahead: limitbook's lookahead schedule,
// for the plain books. A reading error ends the run at once.
template <typename Books>
class Lookahead {
 public:
  Lookahead(ItchReader& reader, const Books& books) : mReader(reader), mBooks(books) {}

  bool next(Message& message) {
    while (!mEnded && mCount < kDepth) {
      Message& next = mHeld[(mFirst + mCount) % kDepth];
      if (mCount == 0 ? !mReader.next(next) : !mReader.nextBuffered(next)) {
        mEnded = mCount == 0;
        break;
      }
      ++mCount;
      mBooks.fetch(next, 0);
    }
    if (mCount == 0) {
      return false;
    }
    if (mCount > kDepth / 2) {
      mBooks.fetch(at(kDepth / 2), 1);
    }
    if (mCount > kDepth / 4) {
      mBooks.fetch(at(kDepth / 4), 2);
    }
    message = at(0);
    mFirst = (mFirst + 1) % kDepth;
    --mCount;
    return true;
  }

 private:
  static constexpr size_t kDepth = 8;
  const Message& at(size_t distance) const { return mHeld[(mFirst + distance) % kDepth]; }

  ItchReader& mReader;
  const Books& mBooks;
  std::array<Message, kDepth> mHeld{};
  size_t mFirst = 0;
  size_t mCount = 0;
  bool mEnded = false;
};

void nothing() {}

// Prints the run's line; `started` is when it opened the file.
int report(std::chrono::steady_clock::time_point started, std::uint64_t messages, size_t peak) {
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%llu %.1f %zu %ld\n", static_cast<unsigned long long>(messages),
              seconds.count() * 1e9 / static_cast<double>(std::max<std::uint64_t>(1, messages)),
              peak, usage.ru_maxrss);
  return 0;
}

// Times `apply` over every message of the file at `path`, read through a
// lookahead fetching ahead for `books` when given, as the tools read; a
// progress line on standard error when it is a terminal.
template <typename Apply, typename Finish>
int timed(const std::string& path, Apply apply, Finish finish,
          const limitbook_tools::ItchBooks* books = nullptr) {
  const auto started = std::chrono::steady_clock::now();
  ItchReader reader(path);
  std::optional<limitbook_tools::ItchLookahead> ahead;
  if (books != nullptr) {
    ahead.emplace(reader, *books);
  }
  limitbook_tools::ProgressLine progress(reader.fileSize());
  reader.setOnRead([&] { progress.update(reader.fileBytesRead(), reader.messages()); });
  Message message;
  size_t peak = 0;
  while (ahead ? ahead->next(message) : reader.next(message)) {
    peak = std::max(peak, apply(message));
  }
  progress.clear();
  finish();
  return report(started, reader.messages(), peak);
}

// Times `books` over the file, `live` counting their live orders.
template <typename Books, typename Live>
int timedBooks(const std::string& path, Books& books, Live live,
               const limitbook_tools::ItchBooks* ahead = nullptr) {
  return timed(
      path,
      [&](const Message& m) {
        books.apply(m);
        return live();
      },
      nothing, ahead);
}

// Times `books` over the file, read through a Lookahead.
template <typename Books>
int timedAhead(const std::string& path, Books& books) {
  const auto started = std::chrono::steady_clock::now();
  ItchReader reader(path);
  Lookahead<Books> ahead(reader, books);
  limitbook_tools::ProgressLine progress(reader.fileSize());
  reader.setOnRead([&] { progress.update(reader.fileBytesRead(), reader.messages()); });
  Message message;
  size_t peak = 0;
  while (ahead.next(message)) {
    books.apply(message);
    peak = std::max(peak, books.live());
  }
  progress.clear();
  return report(started, reader.messages(), peak);
}

// Writes `count` hypothetical orders drawn from the adds of the day at
// `path` to `out`.
int writeOrders(const std::string& path, size_t count, const std::string& out) {
  ItchReader reader(path);
  limitbook_tools::ItchBooks books;
  std::vector<std::string> codes(65536);
  std::vector<std::string> rows;
  std::mt19937_64 random(1);
  size_t adds = 0;
  Message m;
  while (reader.next(m)) {
    if (m.type() == 'R') {
      codes[m.locate()] = std::string(m.stock(11));
    } else if (m.type() == 'A' && !codes[m.locate()].empty()) {
      // A reservoir: each add equally likely to be kept.
      const size_t slot = adds < count ? adds : random() % (adds + 1);
      ++adds;
      if (slot < count) {
        constexpr std::uint64_t kSecond = 1000000000;
        const std::uint64_t arrival = m.timestamp() + kSecond;
        std::string row = codes[m.locate()] + ",";
        limitbook_tools::appendTime(arrival, row);
        row += m.letter(19) == 'B' ? ",1," : ",-1,";
        row += std::to_string(m.u32(32)) + ",100,";
        limitbook_tools::appendTime(arrival + 60 * kSecond, row);
        (slot < rows.size() ? rows[slot] : rows.emplace_back()) = row;
      }
    }
  }
  std::ofstream file(out);
  file << "stock,time,side,price,shares,cancel\n";
  for (const std::string& row : rows) {
    file << row << '\n';
  }
  return file ? 0 : 1;
}

// Prints the shape of the day at `path`: the share of book messages (A, F,
// E, C, X, D, U) in its busiest 1% of stocks, the mean number of price
// levels on the side where an add lands, and the age in messages of an
// order when a D deletes it, at its 10th, 50th and 90th percentiles.
int printShape(const std::string& path) {
  ItchReader reader(path);
  limitbook_tools::itch::PlainBooks books;
  std::vector<std::uint64_t> perStock(65536);
  absl::flat_hash_map<std::uint64_t, std::uint64_t> addedAt;  // reference -> message
  std::vector<std::uint64_t> ages;
  double levels = 0;
  std::uint64_t adds = 0;
  std::uint64_t index = 0;
  Message m;
  while (reader.next(m)) {
    ++index;
    const char type = m.type();
    if (std::string_view("AFECXDU").find(type) != std::string_view::npos) {
      ++perStock[m.locate()];
    }
    if (type == 'A' || type == 'F') {
      levels += static_cast<double>(books.levels(m.locate(), m.letter(19) == 'B').size());
      ++adds;
      addedAt[m.u64(11)] = index;
    } else if (type == 'U') {
      addedAt.erase(m.u64(11));
      addedAt[m.u64(19)] = index;
    } else if (type == 'D') {
      const auto found = addedAt.find(m.u64(11));
      if (found != addedAt.end()) {
        ages.push_back(index - found->second);
        addedAt.erase(found);
      }
    }
    books.apply(m);
  }
  std::vector<std::uint64_t> counts;
  std::uint64_t total = 0;
  for (const std::uint64_t count : perStock) {
    if (count > 0) {
      counts.push_back(count);
      total += count;
    }
  }
  std::sort(counts.rbegin(), counts.rend());
  const size_t busiest = std::max<size_t>(1, counts.size() / 100);
  std::uint64_t top = 0;
  for (size_t i = 0; i < busiest && i < counts.size(); ++i) {
    top += counts[i];
  }
  std::sort(ages.begin(), ages.end());
  const auto percentile = [&ages](double share) {
    return ages.empty() ? 0
                        : ages[static_cast<size_t>(share * static_cast<double>(ages.size() - 1))];
  };
  std::printf("%.3f %.1f %llu %llu %llu\n",
              total > 0 ? static_cast<double>(top) / static_cast<double>(total) : 0.0,
              adds > 0 ? levels / static_cast<double>(adds) : 0.0,
              static_cast<unsigned long long>(percentile(0.1)),
              static_cast<unsigned long long>(percentile(0.5)),
              static_cast<unsigned long long>(percentile(0.9)));
  return 0;
}

// Times every message of limitbook's whole-day replay alone, in three
// replays, and prints the longest and the 99.99th percentile of each
// message's least time, in microseconds: the pauses one message's own work
// causes. A message the system scheduled out in one replay is not slow in
// all three; one that moves many entries is.
int printPauses(const std::string& path) {
  constexpr int kReplays = 3;
  std::vector<float> least;
  for (int replay = 0; replay < kReplays; ++replay) {
    ItchReader reader(path);
    limitbook_tools::ItchBooks books;
    limitbook_tools::ItchLookahead ahead(reader, books);
    Message m;
    for (size_t at = 0;; ++at) {
      const auto started = std::chrono::steady_clock::now();
      if (!ahead.next(m)) {
        break;
      }
      books.apply(m);
      const std::chrono::duration<float, std::micro> took =
          std::chrono::steady_clock::now() - started;
      if (replay == 0) {
        least.push_back(took.count());
      } else if (at < least.size()) {
        least[at] = std::min(least[at], took.count());
      }
    }
  }
  if (least.empty()) {
    std::printf("0.0 0\n");
    return 0;
  }
  const size_t tail = least.size() - 1 - least.size() / 10000;
  std::nth_element(least.begin(), least.begin() + static_cast<std::ptrdiff_t>(tail), least.end());
  const float percentile = least[tail];
  const float longest =
      *std::max_element(least.begin() + static_cast<std::ptrdiff_t>(tail), least.end());
  std::printf("%.1f %.1f\n", static_cast<double>(longest), static_cast<double>(percentile));
  return 0;
}

// Writes a day of one stock, AAAA: 100,000 adds at $10.00 and deletes
// behind them (at most 64 resting), and `count` hypothetical buys that rest
// from its first second: at $10.00 ("busy"), under every message; or at
// $9.00 with cancel times spread over the day ("quiet"), each cancel a
// removal from a crowded price.
int writeCrowded(const std::string& dayPath, size_t count, const std::string& where,
                 const std::string& ordersPath) {
  constexpr std::uint64_t kSecond = 1000000000;
  constexpr std::uint32_t kPrice = 100000;
  constexpr std::uint64_t kAdds = 100000;
  limitbook_tools::itch::ItchWriter day;
  constexpr std::uint64_t kStep = 100000;  // 0.1 ms between messages, from 09:30:01
  day.system('O').directory(1, "AAAA");
  for (std::uint64_t reference = 1; reference <= kAdds; ++reference) {
    day.setTime(34201 * kSecond + 2 * reference * kStep);
    day.add(1, reference, 'B', 100, kPrice);
    if (reference > 64) {
      day.erase(reference - 64);
    }
  }
  std::ofstream dayFile(dayPath, std::ios::binary);
  dayFile << day.take();
  const bool busy = where == "busy";
  const std::uint64_t end = day.time();
  std::ofstream file(ordersPath);
  file << "stock,time,side,price,shares,cancel\n";
  for (size_t order = 0; order < count; ++order) {
    std::string row = "AAAA,34200.5,1," + std::to_string(busy ? kPrice : kPrice - 10000) + ",100,";
    if (!busy) {
      limitbook_tools::appendTime(34202 * kSecond + (end - 34202 * kSecond) / count * order, row);
    }
    file << row << '\n';
  }
  return dayFile && file ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 6) {
    std::fprintf(
        stderr,
        "usage: itch_baselines floor|plain|plain-snapshots|queues|queues-lookahead|limitbook|\n"
        "                      limitbook-no-lookahead FILE\n"
        "       itch_baselines lobster FILE STOCK DIR\n"
        "       itch_baselines fills FILE ORDERS.csv\n"
        "       itch_baselines orders FILE N ORDERS.csv\n"
        "       itch_baselines crowded DAY N busy|quiet ORDERS.csv\n"
        "       itch_baselines shape|pauses FILE\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  try {
    if (mode == "floor") {
      std::uint64_t folded = 0;
      const int status = timed(
          argv[2],
          [&folded](const Message& m) {
            folded += decode(m);
            return size_t{0};
          },
          nothing);
      std::fprintf(stderr, "fold %llu\n", static_cast<unsigned long long>(folded));
      return status;
    }
    if (mode == "plain") {
      limitbook_tools::itch::PlainBooks books;
      return timedBooks(argv[2], books, [&books] { return books.live(); });
    }
    if (mode == "queues") {
      PlainQueues books;
      return timedBooks(argv[2], books, [&books] { return books.live(); });
    }
    if (mode == "queues-lookahead") {
      PlainQueues books;
      return timedAhead(argv[2], books);
    }
    if (mode == "limitbook") {
      limitbook_tools::ItchBooks books;
      return timedBooks(
          argv[2], books, [&books] { return books.liveOrders(); }, &books);
    }
    if (mode == "plain-snapshots") {
      // The plain book, and every named stock's best levels each second from
      // 09:30:00 to 16:00:00 in arrays of their own, written plainly: a row
      // per stock and second, at each second.
      constexpr std::uint64_t kSecond = 1000000000;
      constexpr std::uint64_t kOpen = 34200 * kSecond;
      constexpr std::uint64_t kClose = 57600 * kSecond;
      constexpr size_t kTimes = (kClose - kOpen) / kSecond + 1;
      limitbook_tools::itch::PlainBooks books;
      std::vector<std::uint16_t> named;
      std::vector<std::vector<double>> rows(65536);
      size_t next = 0;
      const auto writeBefore = [&](std::uint64_t time) {
        for (; next < kTimes && kOpen + next * kSecond < time; ++next) {
          for (const std::uint16_t locate : named) {
            const auto& asks = books.levels(locate, false);
            const auto& bids = books.levels(locate, true);
            std::vector<double>& into = rows[locate];
            into.push_back(static_cast<double>(kOpen + next * kSecond) / 1e9);
            into.push_back(asks.empty() ? 9999999999.0 : asks.begin()->first);
            into.push_back(asks.empty() ? 0.0 : static_cast<double>(asks.begin()->second.volume));
            into.push_back(bids.empty() ? -9999999999.0 : bids.rbegin()->first);
            into.push_back(bids.empty() ? 0.0 : static_cast<double>(bids.rbegin()->second.volume));
          }
        }
      };
      return timed(
          argv[2],
          [&](const Message& m) {
            writeBefore(m.timestamp());
            if (m.type() == 'R' && rows[m.locate()].capacity() == 0) {
              named.push_back(m.locate());
              rows[m.locate()].reserve(5 * kTimes);
            }
            books.apply(m);
            return books.live();
          },
          [&] { writeBefore(~std::uint64_t{0}); });
    }
    if (mode == "limitbook-no-lookahead") {
      limitbook_tools::ItchBooks books;
      return timedBooks(argv[2], books, [&books] { return books.liveOrders(); });
    }
    if (mode == "lobster" && argc == 5) {
      constexpr std::uint64_t kSecond = 1000000000;
      const limitbook_tools::ItchLobster::Window window{34200 * kSecond, 57600 * kSecond};
      limitbook_tools::ItchBooks books;
      limitbook_tools::LobsterPairSet pairs(argv[4], {argv[3]}, "2026-01-02", window, 10);
      limitbook_tools::ItchLobster lobster(
          books, 10, window, false, [&](std::string_view code) { return pairs.choose(code); });
      return timed(
          argv[2],
          [&](const Message& m) {
            lobster.apply(m);
            return books.liveOrders();
          },
          [&] { pairs.commit(argv[2]); }, &books);
    }
    if (mode == "fills" && argc == 4) {
      limitbook_tools::ItchBooks books;
      std::unique_ptr<limitbook_tools::ItchFills> fills;
      return timed(
          argv[2],
          [&](const Message& m) {
            if (fills == nullptr) {
              // The orders are read inside the timed run, as the tool does.
              fills = std::make_unique<limitbook_tools::ItchFills>(
                  books, limitbook_tools::readHypotheticalOrders(argv[3]));
            }
            fills->apply(m);
            return books.liveOrders();
          },
          [&] {
            const std::string rows = limitbook_tools::fillsCsv(fills->finish());
            std::fprintf(stderr, "fills: %zu bytes of rows\n", rows.size());
          },
          &books);
    }
    if (mode == "orders" && argc == 5) {
      return writeOrders(argv[2], std::stoul(argv[3]), argv[4]);
    }
    if (mode == "shape") {
      return printShape(argv[2]);
    }
    if (mode == "pauses") {
      return printPauses(argv[2]);
    }
    if (mode == "crowded" && argc == 6) {
      return writeCrowded(argv[2], std::stoul(argv[3]), argv[4], argv[5]);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "itch_baselines: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "itch_baselines: unknown mode %s\n", argv[1]);
  return 2;
}
