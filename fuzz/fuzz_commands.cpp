// Feeds arbitrary bytes, cut into lines as the program reads them, through
// the parser into an exchange, and after every line checks what the
// exchange answered and that its books are sound. A line that starts with
// '#' is not a command but a call the console has no command for:
// "#c<id> <qty>" cuts an order in place, "#r<orders> <levels>" reserves
// (both taken below 512), any other such line trims.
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

// Applies a call line ("#c<id> <qty>", "#r<orders> <levels>" or another
// "#..." line). A cut that removes its order answers as a removal does:
// returns the results it may give.
int callLine(Tradehall& exchange, const std::string& line) {
  if (line.size() > 1 && line[1] == 'c') {
    char* rest = nullptr;
    const long id = std::strtol(line.c_str() + 2, &rest, 10);
    const long qty = std::strtol(rest, nullptr, 10);
    const auto code = exchange.reduceOrder(static_cast<int>(id), qty);
    if (code != Tradehall::eNO_ERROR && code != Tradehall::eNONEXISTENT_ORDER &&
        code != Tradehall::eINVALID_ORDER_VOLUME) {
      fail("a cut answered with a code it never gives");
    }
    return code == Tradehall::eNO_ERROR ? 1 : 0;
  }
  if (line.size() > 1 && line[1] == 'r') {
    char* rest = nullptr;
    const unsigned long orders = std::strtoul(line.c_str() + 2, &rest, 10);
    const unsigned long levels = std::strtoul(rest, nullptr, 10);
    exchange.reserve(orders % 512, levels % 512);
  } else {
    exchange.trim();
  }
  return 0;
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
    if (!line.empty() && line[0] == '#') {
      // A cut answers with a feed at most, and a removal's result when it
      // takes the whole order; other calls not at all.
      const int mayAnswer = callLine(exchange, line);
      if (answer.results > mayAnswer || answer.feeds > mayAnswer || answer.feedAfterResult) {
        fail("a call answered out of turn");
      }
    } else if (Helper::processLine(line, exchange, buffers)
                   ? answer.results != 1 || answer.feeds > 1 || answer.feedAfterResult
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
