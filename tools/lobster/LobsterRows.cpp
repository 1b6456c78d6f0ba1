#include "lobster/LobsterRows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace limitbook_tools {
namespace {

constexpr size_t kMessageFields = 6;
constexpr std::array<const char*, kMessageFields> kMessageFieldNames = {
    "time", "type", "order id", "size", "price", "direction"};
constexpr std::array<const char*, kColumnsPerLevel> kBookColumnNames = {"ask price", "ask size",
                                                                        "bid price", "bid size"};

// `text` in double quotes, with control characters, quotes and
// backslashes escaped, so that a stray carriage return or escape sequence
// shows itself on a terminal instead of acting there.
std::string quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0xf];
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

[[noreturn]] void notANumber(const std::string& name, std::string_view text) {
  throw MalformedRow(name + " is not a number: " + quoted(text));
}

// The comma-separated fields of a row, read in turn in one pass.
class Fields {
 public:
  explicit Fields(std::string_view row) : mAt(row.data()), mEnd(row.data() + row.size()) {}

  // How many fields `row` has.
  static size_t count(std::string_view row) {
    return static_cast<size_t>(std::count(row.begin(), row.end(), ',')) + 1;
  }

  // Whether every field has been read.
  bool done() const { return mDone; }

  // The next field. Throws MalformedRow once every field has been read: the
  // caller, counting the row's fields, says how many there are.
  std::string_view next() {
    if (mDone) {
      throw MalformedRow("too few fields");
    }
    const char* const begin = mAt;
    while (mAt != mEnd && *mAt != ',') {
      ++mAt;
    }
    const std::string_view field(begin, static_cast<size_t>(mAt - begin));
    pass();
    return field;
  }

  // The next field as an optional '-' and digits within the range of long.
  // `name` names the field in the error, and is called only then. Throws
  // MalformedRow as next() does.
  template <typename Name>
  long integer(Name name) {
    if (mDone) {
      throw MalformedRow("too few fields");
    }
    const char* const begin = mAt;
    long value = 0;
    if (!parseInteger(value) || (mAt != mEnd && *mAt != ',')) {
      mAt = begin;
      notANumber(name(), next());
    }
    pass();
    return value;
  }

 private:
  // Reads an optional '-' and digits from mAt, as std::from_chars does but
  // eight bytes at a time; false when there are no digits or the value is
  // beyond long.
  bool parseInteger(long& value) {
    const bool negative = mAt != mEnd && *mAt == '-';
    mAt += negative ? 1 : 0;
    const char* const digits = mAt;
    unsigned long magnitude = 0;
    // Up to 16 digits this way, which cannot overflow; a chunk that ends
    // before its eighth byte ends the number.
    bool ended = false;
    while (!ended && mEnd - mAt >= 8 && mAt - digits < 16) {
      std::uint64_t chunk = 0;
      std::memcpy(&chunk, mAt, sizeof chunk);
      const int run = leadingDigits(chunk - kZeros);
      if (run > 0) {
        magnitude = magnitude * kPowersOfTen[run] + digitsValue(chunk - kZeros, run);
        mAt += run;
      }
      ended = run < 8;
    }
    bool overflow = false;
    if (!ended) {
      // Then a byte at a time: 18 digits cannot overflow, longer numbers
      // are checked.
      const char* const safe = mEnd - digits > 18 ? digits + 18 : mEnd;
      for (; mAt < safe && isDigit(*mAt); ++mAt) {
        magnitude = magnitude * 10 + static_cast<unsigned long>(*mAt - '0');
      }
      for (; mAt != mEnd && isDigit(*mAt); ++mAt) {
        overflow |= __builtin_mul_overflow(magnitude, 10UL, &magnitude);
        overflow |=
            __builtin_add_overflow(magnitude, static_cast<unsigned long>(*mAt - '0'), &magnitude);
      }
    }
    const unsigned long limit =
        static_cast<unsigned long>(std::numeric_limits<long>::max()) + (negative ? 1 : 0);
    if (mAt == digits || overflow || magnitude > limit) {
      return false;
    }
    value = negative ? static_cast<long>(0UL - magnitude) : static_cast<long>(magnitude);
    return true;
  }

  static bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

  // Eight characters less '0' in each byte, the first in the lowest byte.
  static constexpr std::uint64_t kZeros = 0x3030303030303030;
  static constexpr std::array<unsigned long, 9> kPowersOfTen = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

  // How many of the eight bytes, from the lowest, were digits. A byte
  // below '0' borrows from the bytes above it, never from those below, so
  // the first byte that was no digit is found whatever follows it.
  static int leadingDigits(std::uint64_t lessZeros) {
    const std::uint64_t notDigits =
        (lessZeros | (lessZeros + 0x0606060606060606)) & 0xF0F0F0F0F0F0F0F0;
    return notDigits == 0 ? 8 : __builtin_ctzll(notDigits) / 8;
  }

  // The number the first `count` (1 to 8) digits make: moved to the top, so
  // that the bytes below read as leading zeros, and combined in pairs,
  // fours and eights by multiplication.
  static unsigned long digitsValue(std::uint64_t lessZeros, int count) {
    std::uint64_t value = lessZeros << (64 - 8 * count);
    value = (value * 10 + (value >> 8)) & 0x00FF00FF00FF00FF;
    value = (value * 100 + (value >> 16)) & 0x0000FFFF0000FFFF;
    value = (value * 10000 + (value >> 32)) & 0x00000000FFFFFFFF;
    return static_cast<unsigned long>(value);
  }

  // Steps over the comma after a field, or notes that it was the last.
  void pass() {
    if (mAt == mEnd) {
      mDone = true;
    } else {
      ++mAt;
    }
  }

  const char* mAt;
  const char* mEnd;
  bool mDone = false;
};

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
  const size_t point = text.find('.');
  if (!allDigits(text.substr(0, point)) ||
      (point != std::string_view::npos && !allDigits(text.substr(point + 1)))) {
    notANumber(kMessageFieldNames[0], text);
  }
}

// "level 3 ask price", counting levels from 1.
std::string columnName(size_t column) {
  return "level " + std::to_string(column / kColumnsPerLevel + 1) + " " +
         kBookColumnNames[column % kColumnsPerLevel];
}

// Why a level cannot follow the levels before it on its side; called only
// for a level that cannot.
[[noreturn]] void badLevel(const std::vector<BookLevel>& side, bool ended, long price, long size,
                           long marker, const char* sideName, size_t level) {
  const std::string where = "level " + std::to_string(level + 1) + " " + sideName;
  if (price == marker) {
    throw MalformedRow(where + ": a missing level shows size " + std::to_string(size) + ", not 0");
  }
  if (ended) {
    throw MalformedRow(where + ": a real level after a missing one");
  }
  if (price <= 0) {
    throw MalformedRow(where + ": price is not positive: " + std::to_string(price));
  }
  if (price > kMaxPriceTicks) {
    throw MalformedRow(where + ": " + priceBeyondLimit(price));
  }
  if (size <= 0) {
    throw MalformedRow(where + ": size is not positive: " + std::to_string(size));
  }
  throw MalformedRow(where + ": price " + std::to_string(price) + " is not behind " +
                     std::to_string(side.back().price));
}

// Appends the level at `price` and `size` to one side of `row`, checking it
// against the levels before it. `better` tells whether a price is better
// than another on this side.
template <typename Better>
void addLevel(std::vector<BookLevel>& side, bool& ended, long price, long size, long marker,
              const char* sideName, size_t level, Better better) {
  if (price == marker && size == 0) {
    ended = true;
    return;
  }
  if (price == marker || ended || price <= 0 || price > kMaxPriceTicks || size <= 0 ||
      (!side.empty() && !better(side.back().price, price))) {
    badLevel(side, ended, price, size, marker, sideName, level);
  }
  side.push_back({price, size});
}

}  // namespace

std::string priceBeyondLimit(long ticks) {
  return "price " + std::to_string(ticks) + " is above " + std::to_string(kMaxPriceTicks) +
         " (2^52), the largest limitbook holds exactly";
}

namespace {

// Throws when `row` does not have the fields of a message.
void checkMessageFields(std::string_view row) {
  const size_t count = Fields::count(row);
  if (count != kMessageFields) {
    throw MalformedRow("expected " + std::to_string(kMessageFields) + " fields, found " +
                       std::to_string(count));
  }
}

}  // namespace

Message parseMessage(std::string_view row) {
  // One pass: only a row at fault has its fields counted, so that a wrong
  // count is what it reports.
  try {
    Fields fields(row);
    const std::string_view time = fields.next();
    Message message;
    message.type = fields.integer(messageField(1));
    if (message.type < kNewOrder || message.type > kHalt) {
      throw MalformedRow("unknown message type " + std::to_string(message.type));
    }
    checkTime(time);
    message.time = time;
    message.orderId = fields.integer(messageField(2));
    message.size = fields.integer(messageField(3));
    message.price = fields.integer(messageField(4));
    message.direction = fields.integer(messageField(5));
    if (!fields.done()) {
      checkMessageFields(row);
    }
    return message;
  } catch (const MalformedRow&) {
    checkMessageFields(row);
    throw;
  }
}

namespace {

// Throws when `row` does not have `columns` columns, or (for 0) a positive
// multiple of four.
void checkColumns(std::string_view row, size_t columns) {
  const size_t count = Fields::count(row);
  if (columns == 0 && count % kColumnsPerLevel != 0) {
    throw MalformedRow(std::to_string(count) + " columns: not a multiple of four");
  }
  if (columns != 0 && count != columns) {
    throw MalformedRow(std::to_string(count) + " columns where the first row has " +
                       std::to_string(columns));
  }
}

}  // namespace

void parseBookRow(std::string_view row, size_t columns, BookRow& book) {
  if (columns == 0) {
    checkColumns(row, 0);
    columns = Fields::count(row);
  }
  book.levels = columns / kColumnsPerLevel;
  book.asks.clear();
  book.bids.clear();
  // One pass: the columns are counted as they are read, and only a row at
  // fault is counted again, so that a wrong count is what it reports.
  try {
    Fields fields(row);
    std::array<long, kColumnsPerLevel> values{};
    bool asksEnded = false;
    bool bidsEnded = false;
    for (size_t level = 0; level < book.levels; ++level) {
      for (size_t column = 0; column < kColumnsPerLevel; ++column) {
        const size_t at = level * kColumnsPerLevel + column;
        values[column] = fields.integer([at] { return columnName(at); });
      }
      addLevel(book.asks, asksEnded, values[0], values[1], kNoAskPrice, "ask", level,
               [](long before, long after) { return before < after; });
      addLevel(book.bids, bidsEnded, values[2], values[3], kNoBidPrice, "bid", level,
               [](long before, long after) { return before > after; });
    }
    if (!fields.done()) {
      checkColumns(row, columns);
    }
  } catch (const MalformedRow&) {
    checkColumns(row, columns);
    throw;
  }
}

void appendBookRow(const std::int64_t* cells, size_t count, std::string& text) {
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      text += ',';
    }
    appendInteger(cells[i], text);
  }
  text += '\n';
}

void appendTime(std::uint64_t nanoseconds, std::string& text) {
  constexpr std::uint64_t kSecond = 1000000000;
  appendInteger(nanoseconds / kSecond, text);
  char fraction[10];
  std::uint64_t rest = nanoseconds % kSecond;
  for (size_t i = 9; i-- > 0; rest /= 10) {
    fraction[i + 1] = static_cast<char>('0' + rest % 10);
  }
  fraction[0] = '.';
  text.append(fraction, sizeof fraction);
}

}  // namespace limitbook_tools
