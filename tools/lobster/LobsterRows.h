#ifndef LIMITBOOK_TOOLS_LOBSTER_LOBSTER_ROWS_H_
#define LIMITBOOK_TOOLS_LOBSTER_LOBSTER_ROWS_H_

// The rows of LOBSTER's two files, parsed and checked: a message row
// ("time,type,order id,size,price,direction") and an orderbook row (the
// book's first levels right after a message: ask price, ask size, bid
// price, bid size per level, best level first). Prices are dollars times
// 10,000.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace limitbook_tools {

// A row that is not well formed; what() says why.
class MalformedRow : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum MessageType {
  kNewOrder = 1,
  kPartialCancel = 2,
  kDeletion = 3,
  kExecution = 4,
  kHiddenExecution = 5,
  kCrossTrade = 6,
  kHalt = 7,
};

struct Message {
  std::string_view time;  // seconds after midnight, as written
  long type = 0;
  long orderId = 0;
  long size = 0;
  long price = 0;
  long direction = 0;  // 1 buy, -1 sell
};

// Parses a message row without its newline. Every field must parse,
// whatever the type: integers are an optional '-' and digits, the time
// digits with an optional '.' and digits. Throws MalformedRow.
// `time` refers into `row`.
Message parseMessage(std::string_view row);

// The largest price, in ticks, that limitbook holds exactly. A price of t
// ticks becomes the double t / 10,000: exactly the double that strtod
// makes of its decimal text (t is exact below 2^53 and the division is
// rounded once, as strtod rounds), and below 2^52 ticks the quotient is
// under 2^39, where doubles lie closer than 1/10,000: distinct prices stay
// distinct levels and read back as the ticks they were.
inline constexpr long kMaxPriceTicks = long{1} << 52;

// `ticks` as the price limitbook takes. REQUIRES: 0 < ticks <= kMaxPriceTicks.
inline double priceOfTicks(long ticks) { return static_cast<double>(ticks) / 10000; }

// The ticks of a price made by priceOfTicks().
inline long ticksOfPrice(double price) {
  // The product is the ticks t times (1 + e), |e| <= 2^-52 + 2^-106: within
  // half a tick of t below 2^51 ticks, so rounding it gives t. Above, one of
  // its neighbours may be t.
  const double product = price * 10000;
  long nearest = static_cast<long>(product);
  if (product - static_cast<double>(nearest) >= 0.5) {
    ++nearest;
  }
  if (nearest >= (long{1} << 51) && priceOfTicks(nearest) != price) {
    nearest += priceOfTicks(nearest - 1) == price ? -1 : 1;
  }
  return nearest;
}

// Why a price above kMaxPriceTicks is refused, for MalformedRow.
std::string priceBeyondLimit(long ticks);

// One price level as the orderbook file shows it.
struct BookLevel {
  long price = 0;
  long size = 0;

  bool operator==(const BookLevel& other) const {
    return price == other.price && size == other.size;
  }
};

// The levels one orderbook row shows, best first, without the markers of
// levels that do not exist.
struct BookRow {
  size_t levels = 0;  // per side, shown or not
  std::vector<BookLevel> asks;
  std::vector<BookLevel> bids;
};

// An orderbook row's columns for each level: ask price, ask size, bid
// price, bid size.
inline constexpr size_t kColumnsPerLevel = 4;

// The price and size that stand for a level that does not exist.
inline constexpr long kNoAskPrice = 9999999999;
inline constexpr long kNoBidPrice = -9999999999;

// Parses an orderbook row without its newline into `book`, reusing its
// storage. `columns` is the column count every row must have, or 0 for a
// first row, whose count must be a positive multiple of four. Ask prices
// must rise and bid prices fall from level to level, a real level must
// show a price above 0 and at most kMaxPriceTicks and a size above 0, a
// missing level must show its marker with size 0, and no real level may
// follow a missing one. Throws MalformedRow; `book` is then unspecified.
void parseBookRow(std::string_view row, size_t columns, BookRow& book);

// Appends an integer's decimal digits.
template <typename Integer>
void appendInteger(Integer value, std::string& text) {
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Appends `count` cells as an orderbook row, with its newline.
void appendBookRow(const std::int64_t* cells, size_t count, std::string& text);

// Appends a time of `nanoseconds` after midnight as seconds with nine
// decimals ("34200.000000017").
void appendTime(std::uint64_t nanoseconds, std::string& text);

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_LOBSTER_ROWS_H_
