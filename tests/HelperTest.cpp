/*
 * Checks how an input line becomes a request to the exchange, from cutting it into words, through
 * number conversion and validation, to the call that is made. A recording exchange stands in for
 * the real one and turns each request into text, so a whole line can be checked by comparing
 * strings. The cutter, the key order and the conversions are each held against a reference, namely
 * boost's split, std::less and the C library, on generated input or listed edge values. The
 * generators have fixed seeds, so a failure comes back on the next run. Two tests look at string
 * capacities to show that long words are not kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "MyHelper.h"
#include "StringOrder.h"

namespace {

using Talvoro::Exchange::IExchange;

// Records each request as one line of text: "add <stock>|<bid>|<price>|
// <qty>|<clientId>" or "remove <id>".
class RecordingExchange : public IExchange {
 public:
  void AddOrder(const std::string& stockCode, bool bidSide, double price, long qty,
                int clientOrderId) override {
    std::ostringstream call;
    // Seventeen significant digits tell any two doubles apart, so a price that is off by one bit
    // shows up in the text. Short exact values still print short: 10.5 stays "10.5".
    call.precision(17);
    call << "add " << stockCode << '|' << (bidSide ? "bid" : "ask") << '|' << price << '|' << qty
         << '|' << clientOrderId;
    calls.push_back(call.str());
  }
  void RemoveOrder(int exchOrderId) override {
    calls.push_back("remove " + std::to_string(exchOrderId));
  }

  std::vector<std::string> calls;
};

struct LineCase {
  const char* name;
  std::string line;
  std::string call;  // empty: the line is dropped

  // GoogleTest finds this by argument-dependent lookup and shows the name in its messages instead
  // of the object's raw bytes.
  friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }
};

class ProcessLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ProcessLineTest, MakesTheRequestOrDropsTheLine) {
  const LineCase& c = GetParam();
  RecordingExchange exchange;
  Helper::LineBuffers buffers;
  // Leftovers of an earlier line must not leak into this one.
  Helper::processLine("buy RIO 1 2 3 4 5 6 7 8 9", exchange, buffers);
  // Drops the request made by the first line but leaves the buffers as that line left them, which
  // is the state the case is meant to start from.
  exchange.calls.clear();
  const bool processed = Helper::processLine(c.line, exchange, buffers);
  if (c.call.empty()) {
    EXPECT_FALSE(processed);
    EXPECT_TRUE(exchange.calls.empty());
  } else {
    EXPECT_TRUE(processed);
    // Comparing the whole list also proves that the line made exactly one request.
    EXPECT_EQ(exchange.calls, std::vector<std::string>{c.call});
  }
}

// Each space ends a word, which explains the odder rows. "buy  BHP 10 100 7" cuts into "buy", "",
// "BHP", "10", "100", so the stock is empty, the price "BHP" converts to 0, and 7 is a sixth word
// that is not kept. "remove " has an empty second word that converts to 0, while "remove" alone
// has too few words. In the row with the NUL, the literal is split so that \0 and 2 do not join
// into one octal escape, and the length 10 is given because a plain C string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProcessLineTest,
    testing::Values(
        LineCase{"Buy", "buy BHP 10.5 100 7", "add BHP|bid|10.5|100|7"},
        LineCase{"SellWithExtraWords", "sell RIO 20 50 3 x y", "add RIO|ask|20|50|3"},
        LineCase{"Remove", "remove 0", "remove 0"},
        LineCase{"RemoveWithExtraWords", "remove 5 6", "remove 5"},
        LineCase{"FourWords", "buy BHP 10 100", ""},
        LineCase{"UpperCaseBuy", "BUY BHP 10 100 7", ""},
        LineCase{"CapitalisedRemove", "Remove 3", ""}, LineCase{"RemoveAlone", "remove", ""},
        LineCase{"RemoveAndSpace", "remove ", "remove 0"},
        LineCase{"DoubleSpaceShiftsFields", "buy  BHP 10 100 7", "add |bid|0|10|100"},
        LineCase{"LeadingSpace", " buy BHP 10 100 7", ""},
        LineCase{"TrailingSpace", "buy BHP 10 100 7 ", "add BHP|bid|10|100|7"},
        LineCase{"TabIsNoSeparator", "buy\tBHP 10 100 7", ""},
        LineCase{"CarriageReturnAfterRemove", "remove 3\r", "remove 3"},
        LineCase{"CarriageReturnAfterClientId", "sell ANZ 1 2 3\r", "add ANZ|ask|1|2|3"},
        LineCase{"CarriageReturnStaysInStock", "buy BHP\r 1 2 3", "add BHP\r|bid|1|2|3"},
        LineCase{"PriceWithoutDigits", "buy BHP abc 100 7", "add BHP|bid|0|100|7"},
        LineCase{"NumericPrefixes", "buy BHP 10.5xyz 1.9 7.8", "add BHP|bid|10.5|1|7"},
        LineCase{"LeadingBlanksSkipped", "buy BHP \t1 \t2 \t3", "add BHP|bid|1|2|3"},
        LineCase{"ExponentPrice", "buy BHP 1e3 1 1", "add BHP|bid|1000|1|1"},
        LineCase{"NegativeNumbers", "sell BHP -1 -2 -3", "add BHP|ask|-1|-2|-3"},
        LineCase{"RemoveWord", "remove abc", "remove 0"},
        LineCase{"RemoveNegative", "remove -1", "remove -1"},
        LineCase{"RemoveBeyondIntClamps", "remove 4294967296", "remove 2147483647"},
        LineCase{"RemoveBelowIntClamps", "remove -4294967297", "remove -2147483648"},
        LineCase{"QtyBeyondLongClamps", "buy BHP 1 99999999999999999999 1",
                 "add BHP|bid|1|9223372036854775807|1"},
        LineCase{"QtyBelowLongClamps", "buy BHP 1 -99999999999999999999 1",
                 "add BHP|bid|1|-9223372036854775808|1"},
        LineCase{"ClientIdBeyondIntClamps", "buy BHP 1 1 99999999999",
                 "add BHP|bid|1|1|2147483647"},
        LineCase{"PriceBeyondDouble", "buy BHP 1e999 1 1", "add BHP|bid|inf|1|1"},
        LineCase{"NulEndsANumber",
                 std::string("remove 1\0"
                             "2",
                             10),
                 "remove 1"},
        LineCase{"Empty", "", ""}, LineCase{"Garbage", "hello world", ""}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The cutter must keep exactly the first words that boost's split gives,
// however the line is cut into the pieces it arrives in.
TEST(WordCutterTest, KeepsTheFirstWordsOfBoostSplit) {
  std::mt19937 random(3);
  // Bytes one off a space, and a space with its high bit set, too.
  const char alphabet[] = {' ',  ' ', ' ', 'a',    'b',    '\t',  '\r',
                           '\0', '1', '!', '\x1f', '\xa0', '\xff'};
  // One cutter serves all the lines, so words left by a longer line would show up in a shorter
  // one.
  Helper::WordCutter cutter;
  for (int i = 0; i < 20000; ++i) {
    // Mostly words that fit a string's own storage; now and then longer.
    std::string line(random() % (i % 8 == 0 ? 64 : 16), 'x');
    for (char& c : line) {
      // Three of the thirteen entries are spaces, so adjacent, leading and trailing spaces come up
      // often.
      c = alphabet[random() % sizeof alphabet];
    }
    std::vector<std::string> expected;
    boost::algorithm::split(expected, line, boost::algorithm::is_any_of(" "),
                            boost::algorithm::token_compress_off);
    // The minimum keeps a short line from being padded: two words stay two, seven become five.
    expected.resize(std::min(expected.size(), Helper::kMaxWords));
    cutter.startLine();
    // A piece has at least one byte, so the loop ends. An empty line appends nothing at all, and
    // words() must still give one empty word, as split does.
    for (std::string_view rest = line; !rest.empty();) {
      const size_t piece = 1 + random() % rest.size();
      cutter.append(rest.substr(0, piece));
      rest.remove_prefix(piece);
    }
    ASSERT_EQ(cutter.words(), expected) << '"' << line << '"';
  }
}

// The command table and the exchange order their keys as std::less does.
TEST(StringOrderTest, OrdersAsTheStandardLessDoes) {
  // Bytes from 0x80 up must sort after 0x7f, as unsigned values, even where char is signed. A NUL
  // is an ordinary byte: "a" comes before "a\0b", which comes before "ab".
  const std::vector<std::string> keys = {"",
                                         "a",
                                         "b",
                                         "ab",
                                         "abc",
                                         "abd",
                                         "buy",
                                         "sell",
                                         "remove",
                                         "BHP",
                                         "BHPX",
                                         "\x7f",
                                         "\x80",
                                         "\xff",
                                         std::string(1, '\0'),
                                         std::string("a\0b", 3),
                                         std::string(40, 'q')};
  // Every pair is tried both ways round and each key against itself, where the answer must be
  // false.
  for (const std::string& lhs : keys) {
    for (const std::string& rhs : keys) {
      EXPECT_EQ(Talvoro::Exchange::StringOrder()(lhs, rhs), std::less<std::string>()(lhs, rhs))
          << '"' << lhs << "\" < \"" << rhs << '"';
    }
  }
}

// Spaces and words past the last kept one cost nothing, and a word that
// grew for a long line gives its storage back when the next line starts.
TEST(WordCutterTest, MemoryFollowsTheKeptWords) {
  Helper::WordCutter cutter;
  // A line of 2^20 spaces has 2^20 + 1 empty words, of which five are kept. A new cutter needs no
  // startLine() before its first line.
  cutter.append(std::string(1 << 20, ' '));
  EXPECT_EQ(cutter.words(), std::vector<std::string>(Helper::kMaxWords));
  for (const std::string& word : cutter.words()) {
    // The bound leaves room for the storage that a library's empty string has inside it.
    EXPECT_LT(word.capacity(), 64u);
  }
  cutter.startLine();
  cutter.append(std::string(1 << 20, 'x'));
  EXPECT_GE(cutter.words()[0].capacity(), 1u << 20);
  cutter.startLine();
  // An empty line uses the same list as one starting with 'x', so this is the very string that
  // held the long word.
  EXPECT_LT(cutter.words()[0].capacity(), 1u << 20);
}

// A long stock code is copied into the line's values; that copy too gives
// its storage back once the request is made.
TEST(ProcessWordsTest, ALongStockCodeIsNotKept) {
  RecordingExchange exchange;
  Helper::LineBuffers buffers;
  Helper::processLine("buy " + std::string(1 << 20, 'B') + " 1 1 1", exchange, buffers);
  ASSERT_EQ(exchange.calls.size(), 1u);
  // The 14 other characters are "add " (4) and "|bid|1|1|1" (10).
  EXPECT_EQ(exchange.calls[0].size(), (1u << 20) + 14);
  ASSERT_EQ(buffers.addParams.size(), 5u);
  // The cast to a reference reads the capacity of the stored string itself; a copy would have a
  // capacity of its own.
  EXPECT_LE(boost::any_cast<const std::string&>(buffers.addParams[1]).capacity(),
            Helper::kKeptCapacity);
}

// Numbers convert as atof and atol would, but clamp where those overflow.
TEST(ConversionTest, AgreesWithTheCLibraryOnAnyWord) {
  std::mt19937 random(5);
  const char alphabet[] = "0123456789-+.eExX ninfa\t";
  for (int i = 0; i < 50000; ++i) {
    std::string word(1 + random() % 25, 'x');
    for (char& c : word) {
      // The - 1 leaves out the literal's terminating NUL. The letters can form "inf", "nan",
      // exponents and hexadecimal numbers.
      c = alphabet[random() % (sizeof alphabet - 1)];
    }
    const double d = std::strtod(word.c_str(), nullptr);
    const double converted = Helper::detail::toDouble(word);
    // NaN compares unequal even to itself, so it needs a check of its own.
    if (std::isnan(d)) {
      ASSERT_TRUE(std::isnan(converted)) << word;
    } else {
      ASSERT_EQ(converted, d) << word;
    }
    // Words run to 25 characters, enough digits to pass the range of long, where strtol gives the
    // nearest limit.
    ASSERT_EQ(Helper::detail::toLong(word), std::strtol(word.c_str(), nullptr, 10)) << word;
  }
  // Around the longest digit run converted without strtol, and the range.
  const char* const edges[] = {
      "999999999999999999",
      "-999999999999999999",
      "1000000000000000000",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "99999999999999999999",
      "000000000000000000000000012",
      "123456789012345678x9",
      "-0",
      "-",
      "0x1f",
      "12 34",
  };
  // Eighteen nines are the largest run of 18 digits; one more makes 19 digits that still fit. With
  // a 64-bit long, 9223372036854775808 is one too large and clamps to 9223372036854775807. The row
  // of leading zeros is longer than any of these yet is just 12, so length alone does not mean
  // overflow.
  for (const std::string word : edges) {
    EXPECT_EQ(Helper::detail::toLong(word), std::strtol(word.c_str(), nullptr, 10)) << word;
  }
}

// Decimals as clients write prices, on both sides of every limit of the
// exact short road: digits in all, digits after the point, 2^53, an
// exponent or other characters after the digits.
TEST(ConversionTest, AgreesWithStrtodOnDecimals) {
  // A failed ASSERT returns from this lambda only, so the loops below go on to the next word.
  const auto expectStrtod = [](const std::string& word) {
    const double expected = std::strtod(word.c_str(), nullptr);
    const double converted = Helper::detail::toDouble(word);
    ASSERT_EQ(converted, expected) << word;
    // -0.0 equals 0.0, so the comparison above cannot see a lost minus sign.
    ASSERT_EQ(std::signbit(converted), std::signbit(expected)) << word;
  };
  std::mt19937_64 random(9);
  const char* const tails[] = {"", "", "", "x", "e", "e3", "E-400", ".", " 1", "\t"};
  for (int i = 0; i < 200000; ++i) {
    std::string word = random() % 4 == 0 ? "-" : "";
    const size_t digits = 1 + random() % 26;
    const size_t point = random() % (digits + 1);
    for (size_t d = 0; d < digits; ++d) {
      // With 4 digits and point 2 the word is like "12.34". When point is 0 or equals digits, no
      // point is written and the word is a whole number.
      if (d == point && d != 0) {
        word += '.';
      }
      // Runs of nines and zeros reach the limits more often than any digit.
      const auto pick = random() % 4;
      word += static_cast<char>(pick == 0 ? '9' : pick == 1 ? '0' : '0' + random() % 10);
    }
    // Some tails change the value and some must be ignored: "e3" multiplies it by 1000 and "E-400"
    // takes it down to zero, while a bare "e" or "x" ends the number before it.
    word += tails[random() % (sizeof tails / sizeof *tails)];
    expectStrtod(word);
  }
  const char* const edges[] = {
      "9007199254740992",
      "9007199254740993",
      "900719925474099.3",
      "9007199254740991.0",
      "0.9007199254740993",
      "1234567890123456789",
      "12345678901234567890",
      "0.0000000000000000000001",
      "0.00000000000000000000001",
      "1.0000000000000000000001",
      "-0",
      "-0.000",
      "0.",
      "24.99",
      "24.99e1",
      "24.99E",
      "0x10",
      "00x10",
  };
  // 9007199254740992 is 2^53; the next integer has no double of its own and rounds back to it, so
  // digits beyond that need correct rounding. "0x10" is hexadecimal 16 to strtod, but "00x10"
  // stops at the x and gives 0.
  for (const std::string word : edges) {
    expectStrtod(word);
  }
}

TEST(InputValidTest, SetsAddingOnlyForRemove) {
  std::vector<boost::any> params;
  bool adding = true;
  std::vector<std::string> remove{"remove", "4"};
  ASSERT_TRUE(Helper::inputValid(remove, adding, params));
  EXPECT_FALSE(adding);
  ASSERT_EQ(params.size(), 1u);
  // any_cast throws unless the stored type is exactly the one named, so these casts also pin the
  // types: int for ids, long for the quantity, double for the price.
  EXPECT_EQ(boost::any_cast<int>(params[0]), 4);

  // Emptied so that the count below is that of the sell line alone.
  params.clear();
  std::vector<std::string> sell{"sell", "BHP", "1.5", "2", "3"};
  ASSERT_TRUE(Helper::inputValid(sell, adding, params));
  // The flag is still false from the remove above, so a caller that reuses it must set it to true
  // before each line.
  EXPECT_FALSE(adding) << "left as the caller set it";
  ASSERT_EQ(params.size(), 5u);
  // The first value is the side: false for sell, true for buy.
  EXPECT_FALSE(boost::any_cast<bool>(params[0]));
  EXPECT_EQ(boost::any_cast<std::string>(params[1]), "BHP");
  EXPECT_EQ(boost::any_cast<double>(params[2]), 1.5);
  EXPECT_EQ(boost::any_cast<long>(params[3]), 2);
  EXPECT_EQ(boost::any_cast<int>(params[4]), 3);
}

TEST(InputValidTest, RejectedLinesAppendNothing) {
  // The first element is spelled out because the bare braces after it have no type to deduce. The
  // rows cover no words at all, add lines short of five words, and an unknown command with as many
  // words as a remove needs.
  for (std::vector<std::string> elements : {std::vector<std::string>{},
                                            {"buy"},
                                            {"buy", "BHP", "1", "2"},
                                            {"cancel", "1"},
                                            {"sell", "a", "b", "c"}}) {
    std::vector<boost::any> params;
    bool adding = true;
    EXPECT_FALSE(Helper::inputValid(elements, adding, params));
    EXPECT_TRUE(params.empty());
    // A rejected line leaves the flag alone too, so it says nothing about whether the line was
    // accepted.
    EXPECT_TRUE(adding);
  }
}

TEST(ActionMapTest, HoldsTheThreeCommandWords) {
  // The count makes an extra command word fail the test, which the lookups below would not notice.
  ASSERT_EQ(Helper::actionMap.size(), 3u);
  // Buy and sell share one handler, since the side travels in the parameters. at() throws for a
  // missing word, which fails the test.
  EXPECT_EQ(Helper::actionMap.at("buy"), &Helper::addOrder);
  EXPECT_EQ(Helper::actionMap.at("sell"), &Helper::addOrder);
  EXPECT_EQ(Helper::actionMap.at("remove"), &Helper::removeOrder);
}

}  // namespace
