// itch_day: writes a simulated trading day as an ITCH 5.0 file, for the
// ITCH benchmark and the bundled sample.
//
//   itch_day STOCKS MESSAGES SEED OUT [PEAK] [--zipf S] [--depth TICKS] [--fleeting SHARE]
//
// The shape of the day: --zipf S chooses each add's stock with weight
// 1 / rank^S (0, the default, every stock alike; about 1.05 gives the
// busiest 1% of 3,000 stocks half the messages); --depth TICKS places each
// add 1 to TICKS ticks from the middle, alike (the default: mostly 1 to 3,
// a quarter up to 12); --fleeting SHARE makes that share of deletes,
// partial cancels and replaces take one of the 64 orders placed last that
// are still live (the default 0: any live order alike).
//
// The venue keeps price-time queues for every stock: the directory and the
// trading states first, pre-market orders from 04:00, the opening cross at
// 09:30, then adds (some attributed), executions at the front of the best
// level (some with a price, some in part), partial cancels, deletes and
// replaces, trades of hidden orders, halts and resumptions, and messages of
// the types a book keeper skips; the closing cross at 16:00 and the end of
// messages. Live orders grow to a peak near midday and thin out after it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/ProgressLine.h"
#include "itch/ItchWriter.h"

namespace {

using limitbook_tools::itch::ItchWriter;

constexpr std::uint64_t kSecond = 1000000000;
constexpr std::uint64_t kPreMarket = 4 * 3600 * kSecond;
constexpr std::uint64_t kOpen = 34200 * kSecond;
constexpr std::uint64_t kClose = 57600 * kSecond;
constexpr std::uint32_t kTick = 100;  // one cent

struct Order {
  std::uint16_t locate;
  bool bid;
  std::uint32_t price;
  std::uint32_t shares;
  size_t slot;  // in Venue::mLiveList
};

struct Shape {
  double zipf = 0;
  std::uint32_t depth = 0;  // 0: the default placement
  double fleeting = 0;
};

struct Stock {
  std::string code;
  std::uint32_t mid;
  std::map<std::uint32_t, std::deque<std::uint64_t>, std::greater<>> bids;
  std::map<std::uint32_t, std::deque<std::uint64_t>> asks;
  bool halted = false;
};

class Venue {
 public:
  // `peak`: the live orders wanted at midday; 0 for one in 40 messages.
  Venue(size_t stocks, std::uint64_t messages, unsigned seed, size_t peak, Shape shape,
        std::FILE* out)
      : mRandom(seed), mMessages(messages), mOut(out), mShape(shape) {
    for (size_t i = 0; i < stocks; ++i) {
      std::string code;
      for (size_t n = i; code.size() < 4; n /= 26) {
        code += static_cast<char>('A' + n % 26);
      }
      mStocks.push_back(Stock{code, (10 + pick(490)) * 10000, {}, {}, false});
    }
    mPeakLive = peak > 0 ? peak : std::max<size_t>(stocks * 4, messages / 40);
    if (mShape.zipf > 0) {
      std::vector<double> weights;
      for (size_t rank = 1; rank <= stocks; ++rank) {
        weights.push_back(1.0 / std::pow(static_cast<double>(rank), mShape.zipf));
      }
      mStockChoice = std::discrete_distribution<size_t>(weights.begin(), weights.end());
    }
  }

  void run() {
    mWriter.setTime(3 * 3600 * kSecond);
    mWriter.system('O');
    for (size_t i = 0; i < mStocks.size(); ++i) {
      mWriter.directory(locate(i), mStocks[i].code);
      mWriter.halt(locate(i), 'T');
    }
    mWriter.system('S');
    bool open = false;
    limitbook_tools::ProgressLine progress(mMessages);  // its "bytes" are messages here
    for (std::uint64_t step = mWritten; mWritten < mMessages; ++step) {
      if ((step & 0xFFFF) == 0) {
        progress.update(mWritten, mWritten);
      }
      const std::uint64_t now = timeOf(mWritten);
      if (!open && now >= kOpen) {
        open = true;
        mWriter.setTime(kOpen);
        mWriter.system('Q');
        for (size_t i = 0; i < mStocks.size(); ++i) {
          mWriter.cross(locate(i), mStocks[i].mid);
        }
      }
      mWriter.setTime(std::max(now, mWriter.time()));  // never back in time
      this->step(now);
      flush();
    }
    mWriter.setTime(kClose);
    for (size_t i = 0; i < mStocks.size(); ++i) {
      mWriter.cross(locate(i), mStocks[i].mid);
    }
    mWriter.system('M');
    mWriter.system('E');
    mWriter.system('C');
    flush();
    progress.clear();
    std::fprintf(stderr, "itch_day: %llu messages, %zu stocks, %zu orders live at the peak\n",
                 static_cast<unsigned long long>(mWritten), mStocks.size(), mPeak);
  }

 private:
  static std::uint16_t locate(size_t index) { return static_cast<std::uint16_t>(index + 1); }

  // The time of the message `written`: a tenth of the day's messages come
  // before the open, the rest in market hours.
  std::uint64_t timeOf(std::uint64_t written) const {
    const std::uint64_t early = mMessages / 10;
    if (written < early) {
      return kPreMarket + (kOpen - kPreMarket) * written / early;
    }
    return kOpen + (kClose - kOpen) * (written - early) / (mMessages - early);
  }

  std::uint32_t pick(std::uint32_t below) {
    return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(mRandom);
  }

  // The live orders wanted at `now`: a peak at midday.
  size_t target(std::uint64_t now) const {
    const double day =
        static_cast<double>(now - kPreMarket) / static_cast<double>(kClose - kPreMarket);
    const double shape = 1.0 - 3.2 * (day - 0.5) * (day - 0.5);
    return static_cast<size_t>(static_cast<double>(mPeakLive) * std::max(shape, 0.05));
  }

  void step(std::uint64_t now) {
    const std::uint32_t dice = pick(1000);
    if (mLive.empty() || dice < (mLive.size() < target(now) ? 520 : 330)) {
      add();
    } else if (dice < 470) {
      executeFront();
    } else if (dice < 560) {
      const std::uint64_t reference = leaving();
      Order& order = mLive.at(reference);
      if (order.shares > 1) {
        const std::uint32_t shares = 1 + pick(order.shares - 1);
        mWriter.cancel(reference, shares, order.locate);
        order.shares -= shares;
      } else {
        erase(reference);
      }
    } else if (dice < 860) {
      erase(leaving());
    } else if (dice < 940) {
      replace(leaving());
    } else if (dice < 960) {
      const size_t stock = pick(static_cast<std::uint32_t>(mStocks.size()));
      mWriter.trade(locate(stock), mStocks[stock].mid);
    } else if (dice < 962) {
      const size_t stock = pick(static_cast<std::uint32_t>(mStocks.size()));
      Stock& halted = mStocks[stock];
      halted.halted = !halted.halted;
      mWriter.halt(locate(stock), halted.halted ? 'H' : 'T');
    } else {
      skippedType();
    }
    mPeak = std::max(mPeak, mLive.size());
  }

  // The stock of the next add.
  size_t stockToAdd() {
    return mShape.zipf > 0 ? mStockChoice(mRandom)
                           : pick(static_cast<std::uint32_t>(mStocks.size()));
  }

  // The order a delete, cancel or replace takes: a recent one, as often as
  // the shape says, else any.
  std::uint64_t leaving() {
    if (mShape.fleeting > 0 &&
        std::uniform_real_distribution<double>(0, 1)(mRandom) < mShape.fleeting) {
      while (!mRecent.empty()) {
        const size_t at = pick(static_cast<std::uint32_t>(mRecent.size()));
        const std::uint64_t reference = mRecent[at];
        mRecent[at] = mRecent.back();
        mRecent.pop_back();
        if (mLive.count(reference) != 0) {
          return reference;
        }
      }
    }
    return anyLive();
  }

  void add() {
    const size_t index = stockToAdd();
    Stock& stock = mStocks[index];
    if (pick(4) == 0) {  // the price walks
      stock.mid = pick(2) == 0 ? stock.mid + kTick : std::max(stock.mid - kTick, 10 * kTick);
    }
    const bool bid = pick(2) == 0;
    // Most orders near the middle, some deep in the book; never across the
    // other side's best, since the venue does not match them.
    const std::uint32_t away = (1 + (mShape.depth > 0 ? pick(mShape.depth)
                                     : pick(4) == 0   ? pick(12)
                                                      : pick(3))) *
                               kTick;
    std::uint32_t price = bid ? std::max(stock.mid - away, kTick) : stock.mid + away;
    if (bid && !stock.asks.empty() && price >= stock.asks.begin()->first) {
      if (stock.asks.begin()->first <= away) {
        return;  // no room for this bid below the best ask
      }
      price = stock.asks.begin()->first - away;
    } else if (!bid && !stock.bids.empty() && price <= stock.bids.begin()->first) {
      price = stock.bids.begin()->first + away;
    }
    const std::uint32_t shares = 1 + pick(10) == 1 ? 1 + pick(5000) : 100 * (1 + pick(5));
    const std::uint64_t reference = mNextReference++;
    mWriter.add(locate(index), reference, bid ? 'B' : 'S', shares, price, pick(20) == 0);
    place(reference, Order{locate(index), bid, price, shares, 0});
  }

  void place(std::uint64_t reference, Order order) {
    Stock& stock = mStocks[order.locate - 1];
    if (order.bid) {
      stock.bids[order.price].push_back(reference);
    } else {
      stock.asks[order.price].push_back(reference);
    }
    order.slot = mLiveList.size();
    mLiveList.push_back(reference);
    mLive.emplace(reference, order);
    if (mShape.fleeting > 0) {
      if (mRecent.size() == kRecent) {
        mRecent[pick(kRecent)] = reference;
      } else {
        mRecent.push_back(reference);
      }
    }
  }

  // Takes the order out of its queue and of the live orders.
  void forget(std::uint64_t reference) {
    const Order order = mLive.at(reference);
    Stock& stock = mStocks[order.locate - 1];
    const auto dequeue = [reference](auto& side, std::uint32_t price) {
      auto level = side.find(price);
      auto& queue = level->second;
      queue.erase(std::find(queue.begin(), queue.end(), reference));
      if (queue.empty()) {
        side.erase(level);
      }
    };
    if (order.bid) {
      dequeue(stock.bids, order.price);
    } else {
      dequeue(stock.asks, order.price);
    }
    const std::uint64_t last = mLiveList.back();
    mLiveList[order.slot] = last;
    mLive.at(last).slot = order.slot;
    mLiveList.pop_back();
    mLive.erase(reference);
  }

  std::uint64_t anyLive() { return mLiveList[pick(static_cast<std::uint32_t>(mLiveList.size()))]; }

  void erase(std::uint64_t reference) {
    mWriter.erase(reference, mLive.at(reference).locate);
    forget(reference);
  }

  // An execution at the front of a stock's best level, in part or whole.
  void executeFront() {
    const std::uint64_t some = anyLive();
    Stock& stock = mStocks[mLive.at(some).locate - 1];
    const bool bid = mLive.at(some).bid;
    const std::uint64_t reference =
        bid ? stock.bids.begin()->second.front() : stock.asks.begin()->second.front();
    Order& order = mLive.at(reference);
    const std::uint32_t shares = pick(2) == 0 ? order.shares : 1 + pick(order.shares);
    if (pick(10) == 0) {
      mWriter.executeWithPrice(reference, shares, order.price, order.locate);
    } else {
      mWriter.execute(reference, shares, order.locate);
    }
    if (shares < order.shares) {
      order.shares -= shares;
    } else {
      forget(reference);
    }
  }

  void replace(std::uint64_t original) {
    Order order = mLive.at(original);
    const std::uint32_t moved = pick(3) * kTick;
    order.price = order.bid ? std::max(order.price - moved, kTick) : order.price + moved;
    order.shares = 100 * (1 + pick(5));
    const std::uint64_t reference = mNextReference++;
    mWriter.replace(original, reference, order.shares, order.price, order.locate);
    forget(original);
    place(reference, order);
  }

  // A message of a type that changes no book: an NOII (I), a market
  // participant position (L), a Reg SHO restriction (Y) or an RPII (N).
  void skippedType() {
    static constexpr char kTypes[] = {'I', 'L', 'Y', 'N'};
    const char type = kTypes[pick(4)];
    const size_t length = limitbook_tools::itch::messageLength(type);
    mWriter.raw(type, locate(pick(static_cast<std::uint32_t>(mStocks.size()))),
                std::string(length - 11, ' '));
  }

  void flush() {
    const std::string bytes = mWriter.take();
    std::fwrite(bytes.data(), 1, bytes.size(), mOut);
    mWritten += countMessages(bytes);
  }

  static std::uint64_t countMessages(const std::string& bytes) {
    std::uint64_t count = 0;
    for (size_t at = 0; at + 2 <= bytes.size(); ++count) {
      at += 2 + (static_cast<unsigned char>(bytes[at]) << 8 |
                 static_cast<unsigned char>(bytes[at + 1]));
    }
    return count;
  }

  static constexpr std::uint32_t kRecent = 64;

  std::mt19937_64 mRandom;
  std::uint64_t mMessages;
  std::FILE* mOut;
  ItchWriter mWriter;
  std::vector<Stock> mStocks;
  std::unordered_map<std::uint64_t, Order> mLive;
  std::vector<std::uint64_t> mLiveList;
  std::uint64_t mNextReference = 1;
  std::uint64_t mWritten = 0;
  size_t mPeakLive = 0;
  size_t mPeak = 0;
  Shape mShape;
  std::discrete_distribution<size_t> mStockChoice;
  std::vector<std::uint64_t> mRecent;  // orders placed lately, some gone since
};

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: itch_day STOCKS MESSAGES SEED OUT [PEAK] [--zipf S] [--depth TICKS] "
      "[--fleeting SHARE]\n";
  Shape shape;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--zipf" || arg == "--depth" || arg == "--fleeting") && i + 1 < argc) {
      const double value = std::atof(argv[++i]);
      if (arg == "--zipf") {
        shape.zipf = value;
      } else if (arg == "--depth") {
        shape.depth = static_cast<std::uint32_t>(value);
      } else {
        shape.fleeting = value;
      }
      if (value < 0 || (arg == "--fleeting" && value > 1) || (arg == "--depth" && value > 10000)) {
        std::fprintf(stderr, "itch_day: %s out of range\n", arg.c_str());
        return 2;
      }
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 4 && positional.size() != 5) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const long stocks = std::atol(positional[0]);
  const long messages = std::atol(positional[1]);
  const long peak = positional.size() == 5 ? std::atol(positional[4]) : 0;
  if (stocks < 1 || stocks > 60000 || messages < 1 || peak < 0) {
    std::fprintf(stderr,
                 "itch_day: 1 to 60000 stocks, at least one message, a peak of 0 or more\n");
    return 2;
  }
  std::FILE* out = std::fopen(positional[3], "wb");
  if (out == nullptr) {
    std::perror(positional[3]);
    return 1;
  }
  Venue venue(static_cast<size_t>(stocks), static_cast<std::uint64_t>(messages),
              static_cast<unsigned>(std::atol(positional[2])), static_cast<size_t>(peak), shape,
              out);
  venue.run();
  if (std::fclose(out) != 0) {
    std::perror(positional[3]);
    return 1;
  }
  return 0;
}
