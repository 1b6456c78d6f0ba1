// Feeds arbitrary bytes, cut into lines as the program reads them, through
// the parser into an exchange, and after every line checks what the
// exchange answered and that its books are sound. A line that starts with
// '#' is not a command but changes the exchange's reservation between
// lines: "#r<orders> <levels>" reserves (both taken below 512), any other
// such line trims.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "MyHelper.h"
#include "Tradehall.h"

namespace {

using Talvoro::Exchange::Tradehall;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// What one line made the exchange say.
struct Answer {
  int results = 0;
  int feeds = 0;
  bool feedAfterResult = false;

  void clear() { *this = Answer(); }
};

// Applies a reservation line ("#r<orders> <levels>" or another "#..." line).
void reservationLine(Tradehall& exchange, const std::string& line) {
  if (line.size() > 1 && line[1] == 'r') {
    char* rest = nullptr;
    const unsigned long orders = std::strtoul(line.c_str() + 2, &rest, 10);
    const unsigned long levels = std::strtoul(rest, nullptr, 10);
    exchange.reserve(orders % 512, levels % 512);
  } else {
    exchange.trim();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input starts from id 0, as the program does, so that a failure
  // reproduces from the saved input alone.
  Tradehall::setNextIdForTesting(0);
  Tradehall exchange;
  Answer answer;
  exchange.registerOnOrderAdded([&answer](int, int, int code) {
    ++answer.results;
    if (code < 0 || code > 5 || code == 2) {
      fail("add answered with a code it never gives");
    }
  });
  exchange.registerOnOrderRemoved([&answer](int, int code) {
    ++answer.results;
    if (code != 0 && code != 2) {
      fail("remove answered with a code it never gives");
    }
  });
  exchange.registerOnBestPriceFeed(
      [&answer](const std::string&, double, long bidVolume, double, long askVolume) {
        ++answer.feeds;
        answer.feedAfterResult = answer.feedAfterResult || answer.results > 0;
        if (bidVolume < 0 || askVolume < 0) {
          fail("negative volume at a top");
        }
      });

  const std::string input(reinterpret_cast<const char*>(data), size);
  Helper::LineBuffers buffers;
  std::size_t begin = 0;
  while (begin < input.size()) {
    std::size_t end = input.find('\n', begin);
    if (end == std::string::npos) {
      end = input.size();
    }
    answer.clear();
    const std::string line = input.substr(begin, end - begin);
    bool processed = false;
    if (!line.empty() && line[0] == '#') {
      reservationLine(exchange, line);  // answered like a dropped line: not at all
    } else {
      processed = Helper::processLine(line, exchange, buffers);
    }
    if (processed ? answer.results != 1 || answer.feeds > 1 || answer.feedAfterResult
                  : answer.results != 0 || answer.feeds != 0) {
      fail("a line was not answered exactly once, feed first");
    }
    try {
      exchange.verify();
    } catch (const std::logic_error& broken) {
      fail(broken.what());
    }
    begin = end + 1;
  }
  return 0;
}
