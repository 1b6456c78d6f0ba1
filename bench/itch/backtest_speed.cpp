// The backtest's cost beside the replay alone, on one day, in-process:
//
//   backtest_speed replay DAY            the day through limitbook's books
//   backtest_speed strategy DAY N        a backtest watching the N busiest
//                                        stocks, reading the top on every
//                                        market delivery
//
// Each prints: messages, seconds, ns a message, deliveries.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "backtest/Backtest.h"
#include "itch/ItchBooks.h"
#include "itch/ItchLookahead.h"
#include "itch/ItchReader.h"

namespace {

namespace bt = limitbook_tools::backtest;

// The steady clock never steps back, so a change to the system time during a run cannot distort
// the figure.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Opening the file and building the books happen in here, so the caller's clock covers them as
// well as the message loop.
std::uint64_t replay(const std::string& day) {
  limitbook_tools::ItchReader reader(day);
  limitbook_tools::ItchBooks books;
  limitbook_tools::ItchLookahead ahead(reader, books);
  limitbook_tools::itch::Message message;
  std::uint64_t count = 0;
  while (ahead.next(message)) {
    books.apply(message);
    ++count;
  }
  return count;
}

// The N stocks with the most book messages, and the day's messages.
std::vector<std::string> busiest(const std::string& day, size_t n, std::uint64_t& messages) {
  // This is a full pass over the day, with no books built. It also yields the message total that
  // the strategy mode divides by.
  limitbook_tools::ItchReader reader(day);
  limitbook_tools::itch::Message message;
  std::unordered_map<std::uint16_t, std::string> codes;
  std::unordered_map<std::string, std::uint64_t> counts;
  messages = 0;
  while (reader.next(message)) {
    ++messages;
    if (message.type() == 'R') {
      // The first code seen for a locate is kept, since emplace leaves an existing entry alone.
      codes.emplace(message.locate(), std::string(message.stock(11)));
    } else if (std::string("AFECXDU").find(message.type()) != std::string::npos) {
      // A book message whose locate has had no R yet adds to the total but ranks no stock.
      const auto found = codes.find(message.locate());
      if (found != codes.end()) {
        ++counts[found->second];
      }
    }
  }
  std::vector<std::pair<std::uint64_t, std::string>> ranked;
  for (const auto& [code, count] : counts) {
    ranked.emplace_back(count, code);
  }
  // Sorting through reverse iterators puts the largest count first. Equal counts fall back to the
  // code, later letters first: (5, "BBBB") comes before (5, "AAAA"). The choice therefore does not
  // depend on the hash map's order.
  std::sort(ranked.rbegin(), ranked.rend());
  std::vector<std::string> chosen;
  // An N above the number of ranked stocks returns them all.
  for (size_t i = 0; i < n && i < ranked.size(); ++i) {
    chosen.push_back(ranked[i].second);
  }
  return chosen;
}

class ReadsTheTop : public bt::Strategy {
 public:
  void onMarket(bt::Backtest& backtest, const bt::Delivery& delivery) override {
    const bt::Top top = backtest.top(delivery.stock);
    // Adding a price to a share count means nothing as a quantity; it only makes the result depend
    // on both sides of the top.
    sum += top.bidPrice + top.askShares;
    ++deliveries;
  }
  std::uint64_t sum = 0;
  std::uint64_t deliveries = 0;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    // With fewer than two arguments the mode stays empty, matches neither branch and falls through
    // to the usage text.
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "replay" && argc == 3) {
      const auto start = std::chrono::steady_clock::now();
      const std::uint64_t messages = replay(argv[2]);
      const double seconds = secondsSince(start);
      std::printf("%llu %.3f %.1f 0\n", static_cast<unsigned long long>(messages), seconds,
                  seconds * 1e9 / static_cast<double>(messages));
      return 0;
    }
    if (mode == "strategy" && argc == 4) {
      std::uint64_t messages = 0;
      const std::vector<std::string> stocks =
          busiest(argv[2], std::strtoull(argv[3], nullptr, 10), messages);
      // The clock starts after the ranking pass, so that pass is not charged to the backtest,
      // while building the backtest is.
      const auto start = std::chrono::steady_clock::now();
      const auto backtest = bt::itchBacktest(argv[2], stocks, bt::Settings{});
      ReadsTheTop strategy;
      bt::run(*backtest, strategy);
      const double seconds = secondsSince(start);
      std::printf("%llu %.3f %.1f %llu\n", static_cast<unsigned long long>(messages), seconds,
                  seconds * 1e9 / static_cast<double>(messages),
                  static_cast<unsigned long long>(strategy.deliveries));
      // Letting the exit status depend on the sum keeps the compiler from dropping the reads.
      // Status 3 still follows a completed run with its line printed.
      return strategy.sum == 42 ? 3 : 0;  // the sum is read
    }
    std::fprintf(stderr, "usage: backtest_speed replay DAY | strategy DAY N\n");
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "backtest_speed: %s\n", error.what());
    return 1;
  }
}
