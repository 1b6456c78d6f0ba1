// Feeds arbitrary bytes, cut into lines as the program reads them, through
// the parser into an exchange, and after every line checks what the
// exchange answered and that its books are sound.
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
    const bool processed = Helper::processLine(input.substr(begin, end - begin), exchange, buffers);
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
