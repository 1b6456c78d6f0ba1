#include <sys/uio.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "LineReader.h"
#include "MyHelper.h"
#include "OutputBuffer.h"
#include "Tradehall.h"
#include "TradehallEvents.h"

namespace {

// Writes "limitbook: <pieces...>" as one line on standard error, in one
// write and without allocating: memory may be what ran out.
void report(std::string_view what, std::string_view detail = {}, std::string_view more = {}) {
  constexpr std::string_view kProgram = "limitbook: ";
  iovec pieces[] = {{const_cast<char*>(kProgram.data()), kProgram.size()},
                    {const_cast<char*>(what.data()), what.size()},
                    {const_cast<char*>(detail.data()), detail.size()},
                    {const_cast<char*>(more.data()), more.size()},
                    {const_cast<char*>("\n"), 1}};
  // Nothing is left to do if even standard error cannot be written.
  [[maybe_unused]] const ssize_t written = ::writev(STDERR_FILENO, pieces, 5);
}

// Reports a line that could not be held or parsed, without allocating.
void reportDropped(std::uint64_t lineNumber) {
  char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
  const auto converted = std::to_chars(std::begin(digits), std::end(digits), lineNumber);
  report("line ", std::string_view(digits, static_cast<size_t>(converted.ptr - digits)),
         " dropped: out of memory");
}

// The program's input loop; returns its exit status. An allocation failure
// inside the exchange passes to the caller.
int run() {
  Talvoro::Exchange::OutputBuffer output(STDOUT_FILENO);
  const Talvoro::Exchange::ScopedStreamBuffer installed(std::cout, output);

  Talvoro::Exchange::Tradehall myTradehall;
  Talvoro::Exchange::TradehallEvents myEvents;
  Talvoro::Exchange::registerPrinter(myTradehall, myEvents);

  Talvoro::Exchange::LineReader input(STDIN_FILENO);
  Helper::LineBuffers buffers;
  int status = 0;
  for (;;) {
    const auto result = input.next(buffers.words);
    if (result == Talvoro::Exchange::LineReader::Result::kEnd) {
      return status;
    }
    if (result == Talvoro::Exchange::LineReader::Result::kReadError) {
      report("cannot read standard input: ", std::strerror(input.error()));
      return 1;
    }
    bool dropped = result == Talvoro::Exchange::LineReader::Result::kLineDropped;
    if (!dropped) {
      try {
        Helper::processWords(myTradehall, buffers);
      } catch (const Helper::ParseOutOfMemory&) {
        // Nothing reached the exchange: the books are as they were.
        dropped = true;
      }
    }
    if (dropped) {
      reportDropped(input.lineNumber());
      status = 1;
    }
    if (output.failed()) {
      report("cannot write standard output: ", std::strerror(output.error()));
      return 1;
    }
  }
}

}  // namespace

// Exits with 0 at the end of input; with 1 after a read or write failure,
// when memory runs out, or at the end of input after a line had to be
// dropped; with 2, reading nothing, when given any argument: the program
// takes none, and one typed (a file name, --help) would otherwise leave it
// waiting on a terminal without a word. Only a broken internal invariant
// throws past this, and that must end the program.
int main(int argc, char* /*argv*/[]) {  // NOLINT(bugprone-exception-escape)
  if (argc > 1) {
    report(
        "usage: limitbook < COMMANDS (it takes no arguments: its commands come on standard "
        "input)");
    return 2;
  }
  // A reader that goes away ends the program at once, as it ends cat.
  std::signal(SIGPIPE, SIG_DFL);
  try {
    return run();
  } catch (const std::bad_alloc&) {
    // The books may be half-changed: stopping is the only safe answer.
    report("out of memory");
    return 1;
  }
}
