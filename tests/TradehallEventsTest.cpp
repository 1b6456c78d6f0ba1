/*
 * Checks, character for character, the lines TradehallEvents prints for order results and
 * best-price updates. The printer writes to std::cout unless it is given a stream, so the tests
 * swap cout's buffer for a string through CaptureStdout and compare the text afterwards. Tables of
 * cases cover the result codes and chosen prices, and a run over random doubles takes the standard
 * stream's default format as the measure of what is right.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "TradehallEvents.h"

namespace Talvoro::Exchange {
namespace {

// Captures what is written to std::cout while it lives.
class CaptureStdout {
 public:
  CaptureStdout() : mOld(std::cout.rdbuf(mBuffer.rdbuf())) {}
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;
  // Runs before mBuffer is destroyed, so std::cout is never left writing into a dead buffer.
  ~CaptureStdout() { std::cout.rdbuf(mOld); }

  std::string text() const { return mBuffer.str(); }

 private:
  // Must stay declared before mOld: members are built in this order, and mOld's initializer
  // already hands out this stream's buffer.
  std::ostringstream mBuffer;
  std::streambuf* mOld;
};

// One result code with the line expected for an add and for a removal that end in it. GoogleTest
// finds PrintTo by itself and shows the code in its messages instead of raw bytes.
struct CodeCase {
  int errorCode;
  const char* addedLine;
  const char* removedLine;

  friend void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.errorCode; }
};

class ResultLineTest : public testing::TestWithParam<CodeCase> {};

TEST_P(ResultLineTest, PrintsOneLinePerResult) {
  const CodeCase& c = GetParam();
  TradehallEvents events;
  const CaptureStdout capture;
  // The ids 8 and -8 differ, so a printer that swapped exchange and client id would be caught.
  events.orderAddedCallback(8, -8, c.errorCode);
  events.orderRemovedCallback(12, c.errorCode);
  EXPECT_EQ(capture.text(), std::string(c.addedLine) + "\n" + c.removedLine + "\n");
}

// With the stream's own settings the ids 10 and 11 would come out as a and b, and the price as
// +10.5. The empty capture shows that nothing goes to std::cout as well.
TEST(TradehallEventsTest, PrintsOnTheStreamItIsGiven) {
  std::ostringstream out;
  out << std::hex << std::showpos;  // format state the printer must ignore
  TradehallEvents events(out);
  const CaptureStdout capture;
  events.orderAddedCallback(10, 11, 0);
  events.bestPriceFeedCallback("BHP", 10.5, 100, 0, 0);
  EXPECT_EQ(out.str(),
            "[Added] exch id: 10; client id: 11\n"
            "[Best Price Updated]: BHP; bid: 10.5; vol: 100; ask: 0; vol: 0\n");
  EXPECT_EQ(capture.text(), "");
}

// Codes 1 and 2 share a line for adds but not for removals. The last three cases, 6, -1 and the
// smallest int, lie outside the known codes and must fall to the general text.
INSTANTIATE_TEST_SUITE_P(
    Codes, ResultLineTest,
    testing::Values(
        CodeCase{0, "[Added] exch id: 8; client id: -8", "[Removed] exch id: 12"},
        CodeCase{1, "[Add failed] Internal error or nonexistent order",
                 "[Remove failed] internal failure"},
        CodeCase{2, "[Add failed] Internal error or nonexistent order",
                 "[Remove failed] nonexistent order"},
        CodeCase{3, "[Add failed] unknown stock code", "[Remove failed] unknown stock code"},
        CodeCase{4, "[Add failed] invalid price", "[Remove failed] invalid price"},
        CodeCase{5, "[Add failed] invalid volume", "[Remove failed] invalid volume"},
        CodeCase{6, "[Add failed] other unknown reasons", "[Remove failed] other unknown reasons"},
        CodeCase{-1, "[Add failed] other unknown reasons", "[Remove failed] other unknown reasons"},
        CodeCase{std::numeric_limits<int>::min(), "[Add failed] other unknown reasons",
                 "[Remove failed] other unknown reasons"}));

struct PriceCase {
  double price;
  const char* text;

  friend void PrintTo(const PriceCase& c, std::ostream* out) { *out << c.text; }
};

class PriceFormatTest : public testing::TestWithParam<PriceCase> {};

TEST_P(PriceFormatTest, PrintsAtMostSixSignificantDigits) {
  const PriceCase& c = GetParam();
  TradehallEvents events;
  const CaptureStdout capture;
  events.bestPriceFeedCallback("BHP", c.price, 1, 0.0, 0);
  EXPECT_EQ(capture.text(), std::string("[Best Price Updated]: BHP; bid: ") + c.text +
                                "; vol: 1; ask: 0; vol: 0\n");
}

// The cases sit on both sides of the switch to exponent form: 123456 and 0.0001 print plainly,
// while 1e6 and 0.00001 print as 1e+06 and 1e-05. 123.456789 is rounded to six digits, 123.457.
INSTANTIATE_TEST_SUITE_P(
    Prices, PriceFormatTest,
    testing::Values(PriceCase{10.5, "10.5"}, PriceCase{10.0, "10"}, PriceCase{0.0, "0"},
                    PriceCase{10.25, "10.25"}, PriceCase{123.456789, "123.457"},
                    PriceCase{1e6, "1e+06"}, PriceCase{1.5e6, "1.5e+06"},
                    PriceCase{123456.0, "123456"}, PriceCase{0.0001, "0.0001"},
                    PriceCase{0.00001, "1e-05"}, PriceCase{1e300, "1e+300"},
                    PriceCase{std::numeric_limits<double>::infinity(), "inf"}));

// Whatever double arrives prints exactly as the stream's default format
// prints it.
TEST(BestPriceLineTest, PricesMatchTheStreamFormatForAnyDouble) {
  // The fixed seed gives the same prices on every run, so a failure can be repeated.
  std::mt19937_64 random(99);
  TradehallEvents events;
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double price = 0;
    // Taking random bits as a double can also yield NaN, infinities, subnormals and negative
    // values.
    std::memcpy(&price, &bits, sizeof price);
    if (i % 2 == 0) {
      // Half of them in the range of real prices.
      price = static_cast<double>(bits % 100000000) / std::pow(10.0, static_cast<double>(i % 9));
    }
    std::ostringstream expected;
    expected << "[Best Price Updated]: X; bid: " << price << "; vol: 1; ask: " << -price
             << "; vol: 2\n";
    // Made anew in each round, so the text holds just this round's line.
    const CaptureStdout capture;
    events.bestPriceFeedCallback("X", price, 1, -price, 2);
    ASSERT_EQ(capture.text(), expected.str()) << "bits " << bits;
  }
}

TEST(BestPriceLineTest, PrintsEveryFieldInOrder) {
  TradehallEvents events;
  const CaptureStdout capture;
  events.bestPriceFeedCallback("BHP", 0.0, 0, 0.0, 0);
  // The space and the tab in the code must come through as they are. 4294967296 is 2 to the 32nd
  // and would print as 0 if the volume were cut to 32 bits.
  events.bestPriceFeedCallback("a b\tc", 9.5, std::numeric_limits<long>::max(), 11.0, 4294967296);
  EXPECT_EQ(capture.text(),
            "[Best Price Updated]: BHP; bid: 0; vol: 0; ask: 0; vol: 0\n"
            "[Best Price Updated]: a b\tc; bid: 9.5; vol: 9223372036854775807; "
            "ask: 11; vol: 4294967296\n");
}

TEST(BestPriceLineTest, PrintsAStockCodeOfAnyLength) {
  TradehallEvents events;
  // A length limit or a cut-off code would show here, as the whole line is compared.
  for (const size_t length : {size_t{200}, size_t{256}, size_t{100000}}) {
    const std::string code(length, 'Q');
    const CaptureStdout capture;
    events.bestPriceFeedCallback(code, 1.5, 2, 3.5, 4);
    EXPECT_EQ(capture.text(),
              "[Best Price Updated]: " + code + "; bid: 1.5; vol: 2; ask: 3.5; vol: 4\n");
  }
}

TEST(BestPriceLineTest, LeavesTheStreamFormatAlone) {
  TradehallEvents events;
  const CaptureStdout capture;
  const auto flags = std::cout.flags();
  const auto precision = std::cout.precision();
  // A third has endless digits, so printing it needs rounding; the rounding must not be done by
  // changing std::cout's precision for good.
  events.bestPriceFeedCallback("BHP", 1.0 / 3.0, 1, 2.0, 2);
  EXPECT_EQ(std::cout.flags(), flags);
  EXPECT_EQ(std::cout.precision(), precision);
}

}  // namespace
}  // namespace Talvoro::Exchange
