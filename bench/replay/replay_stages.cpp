// Times the LOBSTER replay's work in stages, in-process, to show where
// --verify and lobster_book spend their time beyond the floor:
//
//   replay_stages <messages.csv> <orderbook.csv> [levels]
//
//   parse      both files read and every row parsed, as the replay does
//   convert    + the converter's own book and corrections, commands dropped
//   exchange   + the commands run on limitbook's exchange
//   verify     + the exchange's book compared with every row (--verify)
//   array      an array of the book's size (<levels> a row, default 10,
//              laid out as lobster_book lays it out) mapped as lobster_book
//              maps it and written, and nothing else
//
// Prints nanoseconds per message for each stage, the median of five runs.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "io/LineFile.h"
#include "lobster/LobsterReplay.h"
#include "lobster/LobsterRows.h"
#include "lobster/ReplayedBook.h"

namespace {

using limitbook_tools::CommandSink;
using limitbook_tools::LobsterReplay;
using limitbook_tools::ReplayedBook;

// Counts the commands and does nothing else with them.
class Dropped : public CommandSink {
 public:
  void add(bool /*bid*/, long /*price*/, long /*size*/, int /*clientOrderId*/) override {
    ++mCount;
  }
  void remove(int /*exchOrderId*/) override { ++mCount; }
  // As an exchange in-process does.
  bool reduce(int /*exchOrderId*/, long /*shares*/) override {
    ++mCount;
    return true;
  }

 private:
  long mCount = 0;
};

// The median seconds of five runs of `stage`.
double medianSeconds(const std::function<void()>& stage) {
  std::vector<double> seconds;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    stage();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

// Reads and parses every row of both files; returns the messages.
long parseOnly(const std::string& messages, const std::string& orderbook) {
  limitbook_tools::LineFile messageRows(messages);
  limitbook_tools::LineFile bookRows(orderbook);
  limitbook_tools::BookRow row;
  long count = 0;
  try {
    while (messageRows.next()) {
      limitbook_tools::parseMessage(messageRows.line());
      ++count;
    }
    while (bookRows.next()) {
      limitbook_tools::parseBookRow(bookRows.line(), row.levels * limitbook_tools::kColumnsPerLevel,
                                    row);
    }
  } catch (const limitbook_tools::MalformedRow& malformed) {
    throw limitbook_tools::ReplayError(malformed.what());
  }
  return count;
}

// Replays the pair into `sink`, and `after` after every message.
void replay(const std::string& messages, const std::string& orderbook, CommandSink& sink,
            const std::function<void(const LobsterReplay&)>& after) {
  LobsterReplay pair(messages, orderbook);
  while (pair.next(sink)) {
    after(pair);
  }
}

// Maps and writes `cells` cells as lobster_book does.
void writeArray(size_t cells) {
  const size_t bytes = std::max<size_t>(cells * sizeof(std::int64_t), 4096);
  void* const memory =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    std::perror("replay_stages: mmap");
    std::exit(1);
  }
  ::madvise(memory, bytes, MADV_HUGEPAGE);
  ::madvise(memory, bytes, 23);  // MADV_POPULATE_WRITE, Linux 5.14
  auto* const array = static_cast<std::int64_t*>(memory);
  for (size_t cell = 0; cell < cells; ++cell) {
    array[cell] = static_cast<std::int64_t>(cell);
  }
  ::munmap(memory, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: replay_stages <messages.csv> <orderbook.csv> [levels]\n");
    return 2;
  }
  const std::string messages = argv[1];
  const std::string orderbook = argv[2];
  const size_t levels = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 10;
  try {
    long count = 0;
    const double parse = medianSeconds([&] { count = parseOnly(messages, orderbook); });
    const double convert = medianSeconds([&] {
      Dropped dropped;
      replay(messages, orderbook, dropped, [](const LobsterReplay&) {});
    });
    const double exchange = medianSeconds([&] {
      ReplayedBook book("LOBSTER");
      replay(messages, orderbook, book, [](const LobsterReplay&) {});
    });
    const double verify = medianSeconds([&] {
      ReplayedBook book("LOBSTER");
      replay(messages, orderbook, book, [&book](const LobsterReplay& pair) {
        if (!book.matches(*pair.bookRow())) {
          throw limitbook_tools::ReplayError("the book differs from a row");
        }
      });
    });
    const double array = medianSeconds([&] {
      writeArray(static_cast<size_t>(count) * levels * limitbook_tools::kColumnsPerLevel);
    });
    const auto ns = [count](double seconds) { return seconds / static_cast<double>(count) * 1e9; };
    std::printf("%ld messages; ns per message, each stage with those above it:\n", count);
    std::printf("  parse     %6.0f\n  convert   %6.0f\n  exchange  %6.0f\n  verify    %6.0f\n",
                ns(parse), ns(convert), ns(exchange), ns(verify));
    std::printf("  array     %6.0f   (%zu levels, alone)\n", ns(array), levels);
  } catch (const limitbook_tools::ReplayError& error) {
    std::fprintf(stderr, "replay_stages: %s\n", error.what());
    return 1;
  }
  return 0;
}
