// itch_baselines: the ITCH benchmark's yardsticks and limitbook's replay,
// each timed in-process from opening the file to its end:
//
//   itch_baselines floor FILE      reads every message and decodes its fields
//   itch_baselines plain FILE      a plain book: one hash map from reference
//                                  to order; per stock and side a B-tree of
//                                  price to volume and count (no queues)
//   itch_baselines limitbook FILE  limitbook's order-level books (ItchBooks)
//   itch_baselines lobster FILE STOCK DIR
//                                  the same, writing STOCK's LOBSTER pair at
//                                  10 levels into DIR, as limitbook-itch
//                                  --lobster does
//
// Prints "<messages> <ns per message> <peak live orders> <peak kB>".
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ItchBooks.h"
#include "ItchLobster.h"
#include "ItchPlainBooks.h"
#include "ItchReader.h"
#include "LobsterPairFiles.h"

namespace {

using limitbook_tools::ItchReader;
using limitbook_tools::itch::Message;

// Every field a book keeper reads, folded into one number so that none is
// optimised away.
std::uint64_t decode(const Message& m) {
  switch (m.type()) {
    case 'A':
    case 'F':
      return m.locate() + m.u64(11) + static_cast<std::uint64_t>(m.letter(19)) + m.u32(20) +
             m.u32(32);
    case 'E':
    case 'C':
    case 'X':
      return m.u64(11) + m.u32(19);
    case 'D':
      return m.u64(11);
    case 'U':
      return m.u64(11) + m.u64(19) + m.u32(27) + m.u32(31);
    case 'R':
      return m.locate() + m.stock(11).size();
    default:
      return m.timestamp();
  }
}

void nothing() {}

template <typename Apply, typename Finish>
int timed(const std::string& path, Apply apply, Finish finish) {
  const auto started = std::chrono::steady_clock::now();
  ItchReader reader(path);
  Message message;
  size_t peak = 0;
  while (reader.next(message)) {
    peak = std::max(peak, apply(message));
  }
  finish();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "%llu %.1f %zu %ld\n", static_cast<unsigned long long>(reader.messages()),
      seconds.count() * 1e9 / static_cast<double>(std::max<std::uint64_t>(1, reader.messages())),
      peak, usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr,
                 "usage: itch_baselines floor|plain|limitbook FILE\n"
                 "       itch_baselines lobster FILE STOCK DIR\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  try {
    if (mode == "floor") {
      std::uint64_t folded = 0;
      const int status = timed(
          argv[2],
          [&folded](const Message& m) {
            folded += decode(m);
            return size_t{0};
          },
          nothing);
      std::fprintf(stderr, "fold %llu\n", static_cast<unsigned long long>(folded));
      return status;
    }
    if (mode == "plain") {
      limitbook_tools::itch::PlainBooks books;
      return timed(
          argv[2],
          [&books](const Message& m) {
            books.apply(m);
            return books.live();
          },
          nothing);
    }
    if (mode == "limitbook") {
      limitbook_tools::ItchBooks books;
      return timed(
          argv[2],
          [&books](const Message& m) {
            books.apply(m);
            return books.liveOrders();
          },
          nothing);
    }
    if (mode == "lobster" && argc == 5) {
      constexpr std::uint64_t kSecond = 1000000000;
      const limitbook_tools::ItchLobster::Window window{34200 * kSecond, 57600 * kSecond};
      limitbook_tools::ItchBooks books;
      limitbook_tools::LobsterPairSet pairs(argv[4], {argv[3]}, "2026-01-02", window, 10);
      limitbook_tools::ItchLobster lobster(
          books, 10, window, false, [&](std::string_view code) { return pairs.choose(code); });
      return timed(
          argv[2],
          [&](const Message& m) {
            lobster.apply(m);
            return books.liveOrders();
          },
          [&] { pairs.commit(argv[2]); });
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "itch_baselines: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "itch_baselines: unknown mode %s\n", argv[1]);
  return 2;
}
