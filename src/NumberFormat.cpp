#include "NumberFormat.h"

#include <charconv>
#include <cstdint>

namespace Talvoro::Exchange {
namespace {

constexpr int kDigits = 6;  // the precision of %g

// Powers of ten from 1e-4 to 1e9, each the double nearest to it; from 1e0
// on they are exact.
constexpr int kLowestPower = -4;
constexpr double kPowers[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2,
                              1e3,  1e4,  1e5,  1e6,  1e7, 1e8, 1e9};
constexpr double power(int exponent) { return kPowers[exponent - kLowestPower]; }

// How far from a half the scaled value's fraction must be for its rounding
// to be certain: the scaled value is below 1e6 and carries one rounding, an
// error below 1e6 * 2^-53, about 1.1e-10.
constexpr double kMargin = 1e-9;

char* fallback(double value, char* first) {
  return std::to_chars(first, first + kGeneralFormatSize, value, std::chars_format::general,
                       kDigits)
      .ptr;
}

// Writes `count` characters of `digit`, then returns the end.
char* fill(char* out, int count, char digit) {
  for (int i = 0; i < count; ++i) {
    *out++ = digit;
  }
  return out;
}

}  // namespace

char* formatGeneral(double value, char* first) {
  // Also false for NaN; zero, negatives and the rest go to the library.
  if (!(value >= power(kLowestPower) && value < power(kDigits))) {
    return fallback(value, first);
  }
  // The decimal exponent: 10^exponent <= value < 10^(exponent + 1). The
  // comparisons are exact for doubles, since each power is the nearest
  // double to the power of ten.
  int exponent = kDigits - 1;
  while (value < power(exponent)) {
    --exponent;
  }
  // value * 10^(5 - exponent) in [1e5, 1e6), rounded to an integer. 10^k
  // is exact for k from 0 to 9, so the product carries a single rounding.
  const double scaled = value * power(kDigits - 1 - exponent);
  auto whole = static_cast<std::int64_t>(scaled);
  const double fraction = scaled - static_cast<double>(whole);
  if (fraction > 0.5 - kMargin && fraction < 0.5 + kMargin) {
    return fallback(value, first);  // a tie or too near one to decide here
  }
  if (fraction > 0.5) {
    ++whole;
  }
  if (whole < 100000 || whole > 999999) {
    return fallback(value, first);  // rounds up to the next power of ten
  }
  char digits[kDigits];
  for (int i = kDigits - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  }
  int kept = kDigits;
  while (digits[kept - 1] == '0') {
    --kept;
  }
  char* out = first;
  if (exponent >= 0) {
    // Fixed notation with exponent + 1 digits before the point.
    const int before = exponent + 1;
    for (int i = 0; i < before; ++i) {
      *out++ = digits[i];
    }
    if (kept > before) {
      *out++ = '.';
      for (int i = before; i < kept; ++i) {
        *out++ = digits[i];
      }
    }
    return out;
  }
  *out++ = '0';
  *out++ = '.';
  out = fill(out, -exponent - 1, '0');
  for (int i = 0; i < kept; ++i) {
    *out++ = digits[i];
  }
  return out;
}

}  // namespace Talvoro::Exchange
