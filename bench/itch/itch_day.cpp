// itch_day: writes a simulated trading day as an ITCH 5.0 file, for the
// ITCH benchmark and the bundled sample.
//
//   itch_day STOCKS MESSAGES SEED OUT [PEAK]
//
// The venue keeps price-time queues for every stock: the directory and the
// trading states first, pre-market orders from 04:00, the opening cross at
// 09:30, then adds (some attributed), executions at the front of the best
// level (some with a price, some in part), partial cancels, deletes and
// replaces, trades of hidden orders, halts and resumptions, and messages of
// the types a book keeper skips; the closing cross at 16:00 and the end of
// messages. Live orders grow to a peak near midday and thin out after it.
#include <algorithm>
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
  Venue(size_t stocks, std::uint64_t messages, unsigned seed, size_t peak, std::FILE* out)
      : mRandom(seed), mMessages(messages), mOut(out) {
    for (size_t i = 0; i < stocks; ++i) {
      std::string code;
      for (size_t n = i; code.size() < 4; n /= 26) {
        code += static_cast<char>('A' + n % 26);
      }
      mStocks.push_back(Stock{code, (10 + pick(490)) * 10000, {}, {}, false});
    }
    mPeakLive = peak > 0 ? peak : std::max<size_t>(stocks * 4, messages / 40);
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
      const std::uint64_t reference = anyLive();
      Order& order = mLive.at(reference);
      if (order.shares > 1) {
        const std::uint32_t shares = 1 + pick(order.shares - 1);
        mWriter.cancel(reference, shares, order.locate);
        order.shares -= shares;
      } else {
        erase(reference);
      }
    } else if (dice < 860) {
      erase(anyLive());
    } else if (dice < 940) {
      replace(anyLive());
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

  void add() {
    const size_t index = pick(static_cast<std::uint32_t>(mStocks.size()));
    Stock& stock = mStocks[index];
    if (pick(4) == 0) {  // the price walks
      stock.mid = pick(2) == 0 ? stock.mid + kTick : std::max(stock.mid - kTick, 10 * kTick);
    }
    const bool bid = pick(2) == 0;
    // Most orders near the middle, some deep in the book; never across the
    // other side's best, since the venue does not match them.
    const std::uint32_t away = (1 + (pick(4) == 0 ? pick(12) : pick(3))) * kTick;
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
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: itch_day STOCKS MESSAGES SEED OUT [PEAK]\n");
    return 2;
  }
  const long stocks = std::atol(argv[1]);
  const long messages = std::atol(argv[2]);
  const long peak = argc == 6 ? std::atol(argv[5]) : 0;
  if (stocks < 1 || stocks > 60000 || messages < 1 || peak < 0) {
    std::fprintf(stderr,
                 "itch_day: 1 to 60000 stocks, at least one message, a peak of 0 or more\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  Venue venue(static_cast<size_t>(stocks), static_cast<std::uint64_t>(messages),
              static_cast<unsigned>(std::atol(argv[3])), static_cast<size_t>(peak), out);
  venue.run();
  if (std::fclose(out) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  return 0;
}
