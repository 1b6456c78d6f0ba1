// Writes LOBSTER file pairs (a message file and its orderbook file) for
// timing the replay (bench/replay/replay.sh):
//
//   lobster_pairs day <messages> <levels> <prefix> [seed]
//       a simulated trading day: a price-time book that starts with orders
//       placed before the file, new orders near the touch, deletions,
//       partial cancellations and executions, about 5,000 orders resting;
//       as LOBSTER does, the message
//       file keeps only the messages at prices within the book file's
//       levels
//   lobster_pairs queue <orders> <repeats> <prefix>
//       at each of <repeats> prices in turn: an order placed before the
//       file, <orders> orders queued behind it, then the first order
//       executed one share at a time
//
// Both write <prefix>-messages.csv and <prefix>-orderbook.csv.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <list>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr long kNoAsk = 9999999999;
constexpr long kNoBid = -9999999999;
constexpr size_t kLive = 5000;

struct Order {
  long id;
  long size;
};

// A venue's book: price-time queues on both sides, orders found by id.
class Venue {
 public:
  explicit Venue(size_t levels) : mLevels(levels) {}

  void add(long id, bool bid, long price, long size) {
    Level& level = bid ? mBids[price] : mAsks[price];
    level.queue.push_back(Order{id, size});
    level.volume += size;
    mWhere[id] = Place{bid, price, std::prev(level.queue.end())};
    mLive.push_back(id);
  }

  // Takes `size` shares off the order (all of them at least its size).
  void reduce(long id, long size) {
    Place& place = mWhere.at(id);
    const long taken = std::min(size, place.order->size);
    place.order->size -= taken;
    (place.bid ? mBids[place.price] : mAsks[place.price]).volume -= taken;
    if (place.order->size > 0) {
      return;
    }
    if (place.bid) {
      erase(mBids, place);
    } else {
      erase(mAsks, place);
    }
    mWhere.erase(id);
  }

  // A live order picked at random, or 0 when none rests.
  long anyOrder(std::mt19937_64& random) {
    while (!mLive.empty()) {
      const size_t at = random() % mLive.size();
      const long id = mLive[at];
      if (mWhere.count(id) != 0) {
        return id;
      }
      mLive[at] = mLive.back();
      mLive.pop_back();
    }
    return 0;
  }

  size_t live() const { return mWhere.size(); }
  bool bidOf(long id) const { return mWhere.at(id).bid; }
  long priceOf(long id) const { return mWhere.at(id).price; }
  long sizeOf(long id) const { return mWhere.at(id).order->size; }
  long bestBid() const { return mBids.empty() ? 0 : mBids.begin()->first; }
  long bestAsk() const { return mAsks.empty() ? 0 : mAsks.begin()->first; }

  // Whether a price lies within the levels the book file shows.
  bool visible(bool bid, long price) const {
    return bid ? within(mBids, price) : within(mAsks, price);
  }

  // The book file's row.
  void writeRow(std::FILE* out) const {
    auto ask = mAsks.begin();
    auto bid = mBids.begin();
    for (size_t level = 0; level < mLevels; ++level) {
      if (ask != mAsks.end()) {
        std::fprintf(out, "%s%ld,%ld", level == 0 ? "" : ",", ask->first, ask->second.volume);
        ++ask;
      } else {
        std::fprintf(out, "%s%ld,0", level == 0 ? "" : ",", kNoAsk);
      }
      if (bid != mBids.end()) {
        std::fprintf(out, ",%ld,%ld", bid->first, bid->second.volume);
        ++bid;
      } else {
        std::fprintf(out, ",%ld,0", kNoBid);
      }
    }
    std::fputc('\n', out);
  }

 private:
  using Queue = std::list<Order>;
  struct Level {
    Queue queue;
    long volume = 0;
  };
  struct Place {
    bool bid;
    long price;
    Queue::iterator order;
  };

  template <typename Side>
  static void erase(Side& side, const Place& place) {
    auto level = side.find(place.price);
    level->second.queue.erase(place.order);
    if (level->second.queue.empty()) {
      side.erase(level);
    }
  }

  template <typename Side>
  bool within(const Side& side, long price) const {
    if (side.size() < mLevels) {
      return true;
    }
    auto last = side.begin();
    std::advance(last, mLevels - 1);
    return !side.key_comp()(last->first, price);
  }

  size_t mLevels;
  std::map<long, Level> mAsks;
  std::map<long, Level, std::greater<>> mBids;
  std::unordered_map<long, Place> mWhere;
  std::vector<long> mLive;  // ids, some of them gone
};

struct Pair {
  std::FILE* messages;
  std::FILE* orderbook;
};

Pair open(const std::string& prefix) {
  Pair pair{std::fopen((prefix + "-messages.csv").c_str(), "w"),
            std::fopen((prefix + "-orderbook.csv").c_str(), "w")};
  if (pair.messages == nullptr || pair.orderbook == nullptr) {
    std::perror(prefix.c_str());
    std::exit(1);
  }
  return pair;
}

void close(Pair pair) {
  if (std::fclose(pair.messages) != 0 || std::fclose(pair.orderbook) != 0) {
    std::perror("lobster_pairs");
    std::exit(1);
  }
}

void message(const Pair& pair, const Venue& venue, double time, int type, long id, long size,
             long price, bool bid) {
  std::fprintf(pair.messages, "%.9f,%d,%ld,%ld,%ld,%d\n", time, type, id, size, price,
               bid ? 1 : -1);
  venue.writeRow(pair.orderbook);
}

void day(long messages, size_t levels, const std::string& prefix, unsigned seed) {
  std::mt19937_64 random(seed);
  Venue venue(levels);
  long nextId = 1;
  const auto newOrder = [&](bool bid, long& price, long& size) {
    const long bestBid = venue.bestBid();
    const long bestAsk = venue.bestAsk();
    const long mid = bestBid != 0 && bestAsk != 0 ? (bestBid + bestAsk) / 2 : 2000000;
    const long offset = static_cast<long>(1 + random() % (4 * levels + 5)) * 100;
    price = bid ? mid - offset : mid + offset;
    if (bid && bestAsk != 0) {
      price = std::min(price, bestAsk - 100);
    }
    if (!bid && bestBid != 0) {
      price = std::max(price, bestBid + 100);
    }
    size = static_cast<long>(1 + random() % 9) * 100;
    venue.add(nextId, bid, price, size);
    return nextId++;
  };
  for (size_t i = 0; i < kLive; ++i) {  // the book before the file starts
    long price = 0;
    long size = 0;
    newOrder(random() % 2 == 0, price, size);
  }
  const Pair pair = open(prefix);
  double time = 34200;
  for (long written = 0; written < messages;) {
    time += static_cast<double>(random() % 1000) / 1e6;
    const long order = venue.anyOrder(random);
    // About kLive orders rest, as in a busy stock's book.
    if (random() % 10 < (venue.live() < kLive ? 5 : 3) || order == 0) {
      const bool bid = random() % 2 == 0;
      long price = 0;
      long size = 0;
      const long id = newOrder(bid, price, size);
      if (venue.visible(bid, price)) {
        message(pair, venue, time, 1, id, size, price, bid);
        ++written;
      }
      continue;
    }
    const bool bid = venue.bidOf(order);
    const long price = venue.priceOf(order);
    const long size = venue.sizeOf(order);
    const bool shown = venue.visible(bid, price);
    int type = 3;
    long taken = size;
    if (random() % 10 < 3) {
      type = random() % 2 == 0 ? 2 : 4;
      taken = static_cast<long>(1 + random() % static_cast<unsigned long>(size));
    }
    venue.reduce(order, taken);
    if (shown) {
      message(pair, venue, time, type, order, taken, price, bid);
      ++written;
    }
  }
  close(pair);
}

void queue(long orders, long repeats, const std::string& prefix) {
  Venue venue(1);
  const Pair pair = open(prefix);
  long nextId = 1;
  double time = 34200;
  for (long repeat = 0; repeat < repeats; ++repeat) {
    const long price = 2000000 - repeat * 100;  // each a new best bid
    const long first = nextId++;
    venue.add(first, true, price, orders);  // before the file starts
    for (long i = 0; i < orders; ++i) {
      venue.add(nextId, true, price, 100);
      message(pair, venue, time += 0.001, 1, nextId++, 100, price, true);
    }
    for (long i = 0; i < orders; ++i) {
      venue.reduce(first, 1);
      message(pair, venue, time += 0.001, 4, first, 1, price, true);
    }
  }
  close(pair);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "day" && (argc == 5 || argc == 6)) {
    day(std::atol(argv[2]), static_cast<size_t>(std::atol(argv[3])), argv[4],
        argc == 6 ? static_cast<unsigned>(std::atol(argv[5])) : 1);
    return 0;
  }
  if (mode == "queue" && argc == 5) {
    queue(std::atol(argv[2]), std::atol(argv[3]), argv[4]);
    return 0;
  }
  std::fprintf(stderr,
               "usage: lobster_pairs day <messages> <levels> <prefix> [seed]\n"
               "       lobster_pairs queue <orders> <repeats> <prefix>\n");
  return 2;
}
