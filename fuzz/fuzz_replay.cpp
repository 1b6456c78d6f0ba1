// Feeds arbitrary bytes to the LOBSTER replay as a message file and, after
// a line "#book", the orderbook file that comes with it. A pair may be
// refused with a ReplayError at any row; every other outcome is a fault.
// While a pair reads without error, limitbook's book, reconciled after
// every message, must equal every row: the promise of --verify.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "LobsterReplay.h"
#include "ReplayedBook.h"

namespace {

// A file in memory, named by a path that opens it.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view contents) : mFd(::memfd_create("replay", 0)) {
    if (mFd < 0 ||
        ::write(mFd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
      std::perror("memfd");
      std::abort();
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(mFd); }

  std::string path() const { return "/proc/self/fd/" + std::to_string(mFd); }

 private:
  int mFd;
};

constexpr std::string_view kBookMarker = "#book\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t marker = input.find(kBookMarker);
  const MemoryFile messages(input.substr(0, marker));
  const bool withBook = marker != std::string_view::npos;
  const MemoryFile book(withBook ? input.substr(marker + kBookMarker.size()) : "");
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
