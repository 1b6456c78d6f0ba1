// Feeds arbitrary bytes to the ITCH reader and books as a file: plain when
// the first byte is even, else behind a gzip header, so that the bytes are
// inflated as deflate data. The file may be refused with a ReplayError at
// any message; every other outcome is a fault. Up to where it stops, every
// stock's level totals must equal a plain model's: a map from reference
// to order, and the shares at each stock, side and price.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "ItchBooks.h"
#include "ItchReader.h"
#include "LobsterRows.h"
#include "MemoryFile.h"

namespace {

// The books as plain maps, told each message the books took.
class Model {
 public:
  void apply(const limitbook_tools::itch::Message& message) {
    switch (message.type()) {
      case 'R':
        mNamed.insert(message.locate());
        break;
      case 'A':
      case 'F':
        if (mNamed.count(message.locate()) != 0) {
          add(message.u64(11), message.locate(), message.letter(19) == 'B', message.u32(32),
              message.u32(20));
        }
        break;
      case 'E':
      case 'C':
      case 'X':
        take(message.u64(11), message.u32(19));
        break;
      case 'D':
        take(message.u64(11), ~std::uint32_t{0});
        break;
      case 'U': {
        const auto found = mOrders.find(message.u64(11));
        if (found != mOrders.end()) {
          const Order order = found->second;
          take(message.u64(11), ~std::uint32_t{0});
          add(message.u64(19), order.locate, order.bid, message.u32(31), message.u32(27));
        }
        break;
      }
      default:
        break;
    }
  }

  // Whether every named stock's book shows the model's levels.
  bool matches(const limitbook_tools::ItchBooks& books) const {
    std::map<Level, long> shown;
    for (const std::uint16_t locate : books.directory()) {
      for (const bool bid : {true, false}) {
        for (const auto& level : books.book(locate).getDepth(bid, ~size_t{0})) {
          shown[{locate, bid, limitbook_tools::ticksOfPrice(level.price)}] = level.volume;
        }
      }
    }
    return shown == mLevels;
  }

 private:
  struct Order {
    std::uint16_t locate;
    bool bid;
    std::uint32_t price;
    std::uint32_t shares;
  };
  using Level = std::tuple<std::uint16_t, bool, long>;

  void add(std::uint64_t reference, std::uint16_t locate, bool bid, std::uint32_t price,
           std::uint32_t shares) {
    mOrders[reference] = Order{locate, bid, price, shares};
    mLevels[{locate, bid, price}] += shares;
  }

  void take(std::uint64_t reference, std::uint32_t shares) {
    const auto found = mOrders.find(reference);
    if (found == mOrders.end()) {
      return;
    }
    Order& order = found->second;
    const Level level{order.locate, order.bid, order.price};
    const std::uint32_t taken = std::min(shares, order.shares);
    order.shares -= taken;
    if ((mLevels[level] -= taken) == 0) {
      mLevels.erase(level);
    }
    if (order.shares == 0) {
      mOrders.erase(found);
    }
  }

  std::unordered_map<std::uint64_t, Order> mOrders;
  std::map<Level, long> mLevels;
  std::unordered_set<std::uint16_t> mNamed;
};

// A gzip header (deflate, no flags), so that the bytes after it inflate.
constexpr char kGzipHeader[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string file =
      (data[0] & 1) != 0 ? std::string(kGzipHeader, sizeof kGzipHeader - 1) + std::string(bytes)
                         : std::string(bytes);
  const limitbook_fuzz::MemoryFile memory(file);
  limitbook_tools::ItchBooks books;
  Model model;
  try {
    limitbook_tools::ItchReader reader(memory.path());
    limitbook_tools::itch::Message message;
    while (reader.next(message)) {
      try {
        books.apply(message);
      } catch (const limitbook_tools::ItchFault&) {
        break;  // refused, changing nothing
      }
      model.apply(message);
    }
  } catch (const limitbook_tools::ReplayError&) {
    // refused: what was read before stands
  }
  if (!model.matches(books)) {
    std::fprintf(stderr, "broken: the books differ from the plain model\n");
    std::abort();
  }
  return 0;
}
