/*
 * Parses message rows and book rows strictly, throwing MalformedRow with the field or level that
 * is wrong, and turns dollar prices into ticks. Both parsers count a row's fields before taking
 * them one by one, because Fields relies on not being asked for more than there are. A book row is
 * then built level by level, each side through addLevel(), which keeps it ordered from the best
 * price outwards and lets missing levels stand only at the end. No state outlives a call except
 * the BookRow the caller passes in.
 */
#include "LobsterRows.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace limitbook_tools {
namespace {

constexpr size_t kMessageFields = 6;
constexpr std::array<const char*, kMessageFields> kMessageFieldNames = {
    "time", "type", "order id", "size", "price", "direction"};
constexpr std::array<const char*, kColumnsPerLevel> kBookColumnNames = {"ask price", "ask size",
                                                                        "bid price", "bid size"};

// The comma-separated fields of a row, handed out in turn.
class Fields {
 public:
  explicit Fields(std::string_view row) : mRest(row) {}

  // How many fields `row` has.
  static size_t count(std::string_view row) {
    // Commas plus one: an empty row counts as one empty field, and "a,b," as three.
    return static_cast<size_t>(std::count(row.begin(), row.end(), ',')) + 1;
  }

  // The next field. REQUIRES: fewer calls than count().
  std::string_view next() {
    const size_t comma = mRest.find(',');
    const std::string_view field = mRest.substr(0, comma);
    mRest.remove_prefix(comma == std::string_view::npos ? mRest.size() : comma + 1);
    return field;
  }

 private:
  std::string_view mRest;
};

[[noreturn]] void notANumber(const std::string& name, std::string_view text) {
  throw MalformedRow(name + " is not a number: \"" + std::string(text) + "\"");
}

// An optional '-' and digits, within the range of long. `name` names the
// field in the error, and is called only then.
template <typename Name>
long integer(std::string_view text, Name name) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end of the text, so "12x" fails, and so do "+5" and " 5", which
  // from_chars does not take. A value beyond long is reported the same way.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    notANumber(name(), text);
  }
  return value;
}

// The name of a message field, for integer().
auto messageField(size_t field) {
  return [field] { return std::string(kMessageFieldNames[field]); };
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Seconds after midnight: digits, then optionally a point and more digits.
void checkTime(std::string_view text) {
  // "34200.5" passes, while "34200." and ".5" fail, since a point needs digits on both sides.
  const size_t point = text.find('.');
  if (!allDigits(text.substr(0, point)) ||
      (point != std::string_view::npos && !allDigits(text.substr(point + 1)))) {
    notANumber(kMessageFieldNames[0], text);
  }
}

// "level 3 ask price", counting levels from 1.
std::string columnName(size_t column) {
  // Column 9 is on level 9 / 4 + 1 = 3, and 9 % 4 = 1 makes it the ask size.
  return "level " + std::to_string(column / kColumnsPerLevel + 1) + " " +
         kBookColumnNames[column % kColumnsPerLevel];
}

// Appends the level at `price` and `size` to one side of `row`, checking it
// against the levels before it. `better` tells whether a price is better
// than another on this side.
template <typename Better>
void addLevel(std::vector<BookLevel>& side, bool& ended, long price, long size, long marker,
              const char* sideName, size_t level, Better better) {
  const auto where = [&] { return "level " + std::to_string(level + 1) + " " + sideName; };
  // Tested before the checks on the price, so that the marker is not judged as one. The caller
  // keeps one `ended` per side across the levels.
  if (price == marker) {
    if (size != 0) {
      throw MalformedRow(where() + ": a missing level shows size " + std::to_string(size) +
                         ", not 0");
    }
    ended = true;
    return;
  }
  if (ended) {
    throw MalformedRow(where() + ": a real level after a missing one");
  }
  if (price <= 0) {
    throw MalformedRow(where() + ": price is not positive: " + std::to_string(price));
  }
  if (price > kMaxPriceTicks) {
    throw MalformedRow(where() + ": " + priceBeyondLimit(price));
  }
  if (size <= 0) {
    throw MalformedRow(where() + ": size is not positive: " + std::to_string(size));
  }
  // Strictly better, so equal prices are refused too: after an ask of 1000100, 1000200 is accepted
  // but another 1000100 is not.
  if (!side.empty() && !better(side.back().price, price)) {
    throw MalformedRow(where() + ": price " + std::to_string(price) + " is not behind " +
                       std::to_string(side.back().price));
  }
  side.push_back({price, size});
}

}  // namespace

std::string priceBeyondLimit(long ticks) {
  return "price " + std::to_string(ticks) + " is above " + std::to_string(kMaxPriceTicks) +
         " (2^52), the largest limitbook holds exactly";
}

long ticksOfPrice(double price) {
  const long nearest = std::lround(price * 10000);
  // The product may round to a neighbouring tick, so each candidate is turned back into a price
  // and must match exactly. A price between ticks, such as 1.00004, matches none and gives the
  // nearest, 10000.
  for (const long ticks : {nearest, nearest - 1, nearest + 1}) {
    if (priceOfTicks(ticks) == price) {
      return ticks;
    }
  }
  return nearest;
}

Message parseMessage(std::string_view row) {
  const size_t count = Fields::count(row);
  if (count != kMessageFields) {
    throw MalformedRow("expected " + std::to_string(kMessageFields) + " fields, found " +
                       std::to_string(count));
  }
  Fields fields(row);
  const std::string_view time = fields.next();
  Message message;
  // The time comes first in the row but is checked after the type, so a row wrong in both is
  // reported for its type.
  message.type = integer(fields.next(), messageField(1));
  if (message.type < kNewOrder || message.type > kHalt) {
    throw MalformedRow("unknown message type " + std::to_string(message.type));
  }
  checkTime(time);
  message.time = time;
  message.orderId = integer(fields.next(), messageField(2));
  message.size = integer(fields.next(), messageField(3));
  message.price = integer(fields.next(), messageField(4));
  message.direction = integer(fields.next(), messageField(5));
  return message;
}

void parseBookRow(std::string_view row, size_t columns, BookRow& book) {
  const size_t count = Fields::count(row);
  // Zero columns means that no width is known yet, and any multiple of four will do. An empty row
  // counts as one column and fails.
  if (columns == 0 && count % kColumnsPerLevel != 0) {
    throw MalformedRow(std::to_string(count) + " columns: not a multiple of four");
  }
  if (columns != 0 && count != columns) {
    throw MalformedRow(std::to_string(count) + " columns where the first row has " +
                       std::to_string(columns));
  }
  Fields fields(row);
  std::array<long, kColumnsPerLevel> values{};
  book.levels = count / kColumnsPerLevel;
  // Clearing lets the vectors keep their memory from row to row. A throw further down leaves
  // `book` partly filled.
  book.asks.clear();
  book.bids.clear();
  bool asksEnded = false;
  bool bidsEnded = false;
  for (size_t level = 0; level < book.levels; ++level) {
    for (size_t column = 0; column < kColumnsPerLevel; ++column) {
      const size_t at = level * kColumnsPerLevel + column;
      values[column] = integer(fields.next(), [at] { return columnName(at); });
    }
    addLevel(book.asks, asksEnded, values[0], values[1], kNoAskPrice, "ask", level,
             [](long before, long after) { return before < after; });
    addLevel(book.bids, bidsEnded, values[2], values[3], kNoBidPrice, "bid", level,
             [](long before, long after) { return before > after; });
  }
}

}  // namespace limitbook_tools
