// Feeds arbitrary bytes to the LOBSTER replay as a message file and, after
// a line "#book", the orderbook file that comes with it. A pair may be
// refused with a ReplayError at any row; every other outcome is a fault.
// While a pair reads without error, limitbook's book, reconciled after
// every message, must equal every row: the promise of --verify.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "MemoryFile.h"
#include "lobster/LobsterReplay.h"
#include "lobster/ReplayedBook.h"

namespace {

constexpr std::string_view kBookMarker = "#book\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t marker = input.find(kBookMarker);
  const limitbook_fuzz::MemoryFile messages(input.substr(0, marker));
  const bool withBook = marker != std::string_view::npos;
  const limitbook_fuzz::MemoryFile book(withBook ? input.substr(marker + kBookMarker.size()) : "");
  try {
    limitbook_tools::LobsterReplay replay(messages.path(), withBook ? book.path() : "");
    limitbook_tools::ReplayedBook exchange("FUZZ");
    while (replay.next(exchange)) {
      if (withBook && !exchange.matches(*replay.bookRow())) {
        std::fprintf(stderr, "broken: the book differs from a row that read without error\n");
        std::abort();
      }
    }
  } catch (const limitbook_tools::ReplayError&) {
    // A malformed or mismatched pair: refused, as it should be.
  }
  return 0;
}
