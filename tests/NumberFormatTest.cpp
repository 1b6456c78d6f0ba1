/*
 * Compares formatGeneral with std::to_chars in general format at six significant digits and,
 * except for NaN, with printf's "%g". The tests differ only in the doubles they choose: listed
 * edge cases, price-like numbers with near neighbours, and random magnitudes and bit patterns.
 * Each value goes through expectGeneral, which stops at its first mismatch while the calling loop
 * carries on. The generators have fixed seeds, so a failing value turns up again on the next run.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "NumberFormat.h"

namespace {

using Talvoro::Exchange::formatGeneral;
using Talvoro::Exchange::kGeneralFormatSize;

std::string formatted(double value) {
  char text[kGeneralFormatSize];
  // The returned value bounds the string, so the buffer needs no terminating NUL.
  return std::string(text, formatGeneral(value, text));
}

// Checks formatGeneral against the library and printf on one value.
void expectGeneral(double value) {
  char library[kGeneralFormatSize];
  const std::to_chars_result end =
      std::to_chars(library, library + sizeof library, value, std::chars_format::general, 6);
  char printed[64];
  std::snprintf(printed, sizeof printed, "%g", value);
  // to_chars writes no terminating NUL either, so the text must be cut at end.ptr.
  const std::string expected(library, end.ptr);
  ASSERT_EQ(formatted(value), expected) << std::hexfloat << value;
  // The C standard leaves part of a NaN's printed form to the implementation, so printf is no
  // reference there.
  if (!std::isnan(value)) {
    ASSERT_EQ(expected, printed) << std::hexfloat << value;
  }
}

TEST(NumberFormatTest, WritesWhatPrintfWritesAtTheEdges) {
  const double edges[] = {
      0,
      -0.0,
      1,
      -1,
      0.5,
      24.99,
      40.04,
      1e-4,
      1e-5,
      9.9999e-5,
      1e6,
      999999,
      999999.5,
      999999.49,
      999999.51,
      123456.5,
      123457.5,
      100000.5,
      9.999995,
      9.9999949999,
      0.00099999951,
      0.1,
      0.3,
      1e15,
      1e300,
      5e-324,
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      std::nextafter(1e6, 0.0),
      std::nextafter(1e-4, 0.0),
      std::nextafter(1e-4, 1.0),
      std::nextafter(100000.5, 0.0),
      std::nextafter(100000.5, 1e6),
  };
  for (const double value : edges) {
    expectGeneral(value);
  }
}

// Prices as an exchange's clients write them, and halves of the last kept
// digit, which are ties or the doubles nearest to one.
TEST(NumberFormatTest, WritesWhatPrintfWritesForPrices) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 200000; ++i) {
    const int decimals = static_cast<int>(random() % 8);
    const double scale = std::pow(10.0, decimals);
    const auto units = static_cast<double>(random() % 100000000000);
    // to_string keeps six decimals, so with seven decimals the text is already rounded: 12345678 /
    // 10^7 is parsed back from "1.234568".
    expectGeneral(std::strtod(std::to_string(units / scale).c_str(), nullptr));
    // A tie at the seventh significant digit of a number of six.
    const double tie = (static_cast<double>(random() % 9000000 + 1000000) + 0.5) /
                       std::pow(10.0, static_cast<double>(random() % 12));
    expectGeneral(tie);
    expectGeneral(std::nextafter(tie, 0.0));
    expectGeneral(std::nextafter(tie, 1e300));
  }
}

// Arbitrary doubles of every magnitude near the fast range.
TEST(NumberFormatTest, WritesWhatPrintfWritesForAnyDouble) {
  std::mt19937_64 random(13);
  for (int i = 0; i < 300000; ++i) {
    // The shift leaves 53 random bits, as many as a double's significand holds, which puts the
    // mantissa between 1 and 2. With exponents from -40 to 39 the values run from about 1e-12 to
    // 1e12.
    const double mantissa = 1 + static_cast<double>(random() >> 11) * 0x1p-53;
    const int exponent = static_cast<int>(random() % 80) - 40;
    expectGeneral(std::ldexp(mantissa, exponent));
    std::uint64_t bits = random();
    double any;
    // Copying raw bits also reaches subnormals, infinities, NaNs and negative numbers, which the
    // ldexp values above never are.
    std::memcpy(&any, &bits, sizeof any);
    expectGeneral(any);
  }
}

}  // namespace
