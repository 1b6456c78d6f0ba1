// Writes command streams for timing limitbook end to end.
//
//   workload realistic <commands> [seed]   flow near a drifting touch
//   workload deep-queue <orders> <rounds>  <orders> bids at one price, each
//                                          at the top, removed oldest first
//   workload deep-book <levels> <rounds>   <levels> bids, each a new best,
//                                          removed best first
//   workload resting <orders> [seed]       adds only; every order rests
//   workload spread <orders> [seed]        resting adds at 200,000 prices
//   workload spread-doubles <orders> [seed]
//                                          resting adds at arbitrary doubles
//   workload sparse-ids <live>             one resting add per 4,096 ids
//   workload fill-and-drain <orders>      adds over the three stocks, then
//                                          removes every order once, oldest
//                                          first, then order 0 again
//   workload bytes <count> [seed]          random bytes
//   workload lobster <messages.csv> [commands]
//                                          LOBSTER messages as BHP commands
//                                          (as limitbook-lobster writes them);
//                                          with <commands>, the flow repeated
//                                          over BHP, RIO and ANZ up to that
//                                          many commands
//
// Every add takes the next exchange order id, counting from 0, so the
// generator knows the id each of its adds receives.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "lobster/LobsterConverter.h"

namespace {

const char* const kStocks[] = {"BHP", "RIO", "ANZ"};

// Hands out exchange order ids exactly as the exchange will.
class Writer {
 public:
  int add(const char* stock, bool bid, double price, long qty, long clientId) {
    std::printf("%s %s %.2f %ld %ld\n", bid ? "buy" : "sell", stock, price, qty, clientId);
    return mNextId++;
  }
  void remove(int exchOrderId) { std::printf("remove %d\n", exchOrderId); }

 private:
  int mNextId = 0;
};

long argOr(int argc, char** argv, int index, long fallback) {
  return argc > index ? std::atol(argv[index]) : fallback;
}

void realistic(long commands, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::geometric_distribution<int> depth(0.3);
  Writer out;
  double touch[3] = {40.0, 90.0, 25.0};
  std::vector<int> live;
  for (long i = 0; i < commands; ++i) {
    const int stock = static_cast<int>(random() % 3);
    touch[stock] = std::max(1.0, touch[stock] + (unit(random) - 0.5) * 0.02);
    if (live.empty() || unit(random) < 0.5) {
      const bool bid = random() % 2 == 0;
      const double offset = 0.01 * (depth(random) + (bid ? 0 : 1));
      const double price = bid ? touch[stock] - offset : touch[stock] + offset;
      live.push_back(
          out.add(kStocks[stock], bid, price, 100 * static_cast<long>(1 + random() % 20), i));
      continue;
    }
    // Most removals take back an order placed moments ago.
    const size_t recent = std::min<size_t>(live.size(), 8);
    const size_t pick =
        unit(random) < 0.7 ? live.size() - 1 - random() % recent : random() % live.size();
    out.remove(live[pick]);
    live[pick] = live.back();
    live.pop_back();
  }
}

void deepQueue(long orders, long rounds) {
  Writer out;
  for (long r = 0; r < rounds; ++r) {
    std::vector<int> ids;
    for (long i = 0; i < orders; ++i) {
      ids.push_back(out.add("BHP", true, 10.0, 100, i));
    }
    for (const int id : ids) {
      out.remove(id);
    }
  }
}

void deepBook(long levels, long rounds) {
  Writer out;
  for (long r = 0; r < rounds; ++r) {
    std::vector<int> ids;
    for (long i = 0; i < levels; ++i) {
      ids.push_back(out.add("BHP", true, 1.0 + 0.01 * static_cast<double>(i), 100, i));
    }
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
      out.remove(*id);
    }
  }
}

void resting(long orders, unsigned seed) {
  std::mt19937_64 random(seed);
  Writer out;
  for (long i = 0; i < orders; ++i) {
    const bool bid = random() % 2 == 0;
    const double price = bid ? 50.0 - 0.01 * static_cast<double>(random() % 500)
                             : 50.01 + 0.01 * static_cast<double>(random() % 500);
    out.add(kStocks[i % 3], bid, price, 100, i);
  }
}

// Resting adds over the three stocks at prices 1.00 to 2000.99, a cent
// apart, either side: most levels hold one or two orders.
void spread(long orders, unsigned seed) {
  std::mt19937_64 random(seed);
  Writer out;
  for (long i = 0; i < orders; ++i) {
    const double price = 1.0 + 0.01 * static_cast<double>(random() % 200000);
    out.add(kStocks[i % 3], random() % 2 == 0, price, 100, i);
  }
}

// Resting adds at arbitrary doubles from 1e-3 to 1e6, log-uniform, written
// with every significant digit: no tick, no fixed number of decimals.
void spreadDoubles(long orders, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> exponent(-3.0, 6.0);
  for (long i = 0; i < orders; ++i) {
    std::printf("%s %s %.17g 100 %ld\n", random() % 2 == 0 ? "buy" : "sell", kStocks[i % 3],
                std::pow(10.0, exponent(random)), i);
  }
}

// One order in every 4,096 ids rests; the adds between are rejected for
// their price, each using up an id.
void sparseIds(long live) {
  for (long i = 0; i < live * 4096; ++i) {
    const bool rests = i % 4096 == 0;
    std::printf("buy BHP %s 100 %ld\n", rests ? "10" : "0", i);
  }
}

void fillAndDrain(long orders) {
  Writer out;
  for (long i = 0; i < orders; ++i) {
    const bool bid = i % 2 == 0;
    const double price = bid ? 50.0 - 0.01 * static_cast<double>(i % 1000)
                             : 50.01 + 0.01 * static_cast<double>(i % 1000);
    out.add(kStocks[i % 3], bid, price, 100, static_cast<long>(i));
  }
  for (long i = 0; i < orders; ++i) {
    out.remove(static_cast<int>(i));
  }
  out.remove(0);
}

void bytes(long count, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<char> chunk(1 << 16);
  for (long written = 0; written < count;) {
    for (char& c : chunk) {
      c = static_cast<char>(random());
    }
    const long n = std::min<long>(count - written, static_cast<long>(chunk.size()));
    std::fwrite(chunk.data(), 1, static_cast<size_t>(n), stdout);
    written += n;
  }
}

std::vector<std::string> readRows(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << '\n';
    std::exit(2);
  }
  std::vector<std::string> rows;
  for (std::string row; std::getline(in, row);) {
    rows.push_back(row);
  }
  return rows;
}

// Converts the rows once for `stock`, its first add taking `firstId`;
// writes at most `budget` commands (all with a negative budget) and
// returns how many it wrote.
long replay(const std::vector<std::string>& rows, const char* stock, int& firstId, long budget) {
  limitbook_tools::LobsterConverter converter(firstId);
  long written = 0;
  std::string commands;
  limitbook_tools::CommandText sink(stock, commands);
  for (const std::string& row : rows) {
    commands.clear();
    try {
      converter.convert(limitbook_tools::parseMessage(row), sink);
    } catch (const limitbook_tools::MalformedRow& malformed) {
      std::cerr << "malformed row: " << malformed.what() << '\n';
      std::exit(2);
    }
    for (size_t begin = 0; begin < commands.size(); ++written) {
      if (written == budget) {
        return written;  // the ids of adds not written are never issued
      }
      const size_t end = commands.find('\n', begin) + 1;
      std::fwrite(commands.data() + begin, 1, end - begin, stdout);
      if (commands.compare(begin, 7, "remove ") != 0) {
        ++firstId;
      }
      begin = end;
    }
  }
  return written;
}

void lobster(const char* path, long commands) {
  const std::vector<std::string> rows = readRows(path);
  int nextId = 0;
  if (commands <= 0) {
    replay(rows, "BHP", nextId, -1);
    return;
  }
  for (long written = 0, round = 0; written < commands; ++round) {
    written += replay(rows, kStocks[round % 3], nextId, commands - written);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "realistic") {
    realistic(argOr(argc, argv, 2, 1000000), static_cast<unsigned>(argOr(argc, argv, 3, 1)));
  } else if (mode == "deep-queue") {
    deepQueue(argOr(argc, argv, 2, 100000), argOr(argc, argv, 3, 1));
  } else if (mode == "deep-book") {
    deepBook(argOr(argc, argv, 2, 100000), argOr(argc, argv, 3, 1));
  } else if (mode == "resting") {
    resting(argOr(argc, argv, 2, 1000000), static_cast<unsigned>(argOr(argc, argv, 3, 1)));
  } else if (mode == "spread") {
    spread(argOr(argc, argv, 2, 1000000), static_cast<unsigned>(argOr(argc, argv, 3, 1)));
  } else if (mode == "spread-doubles") {
    spreadDoubles(argOr(argc, argv, 2, 1000000), static_cast<unsigned>(argOr(argc, argv, 3, 1)));
  } else if (mode == "sparse-ids") {
    sparseIds(argOr(argc, argv, 2, 1024));
  } else if (mode == "fill-and-drain") {
    fillAndDrain(argOr(argc, argv, 2, 10000000));
  } else if (mode == "bytes") {
    bytes(argOr(argc, argv, 2, 50000000), static_cast<unsigned>(argOr(argc, argv, 3, 1)));
  } else if (mode == "lobster" && argc > 2) {
    lobster(argv[2], argOr(argc, argv, 3, 0));
  } else {
    std::cerr << "usage: workload realistic|deep-queue|deep-book|resting|spread|spread-doubles|"
                 "sparse-ids|fill-and-drain|bytes|lobster ...\n";
    return 2;
  }
  return 0;
}
