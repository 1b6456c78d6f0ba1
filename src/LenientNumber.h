#ifndef LIMITBOOK_LENIENT_NUMBER_H_
#define LIMITBOOK_LENIENT_NUMBER_H_

// Numbers as the console reads a command's words: leniently. Leading
// blanks are skipped, the longest numeric prefix is taken, and a word
// without one gives 0; an integer beyond its type's range clamps to the
// type's minimum or maximum, and a price is what strtod makes of it.
// Plain decimals, as clients write them, take a faster road to the same
// value.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace Helper::detail {

// Plain decimal numbers (no leading blanks, '+' or hexadecimal prefix) are
// converted here, several times faster than by the strto* family and to
// the same value. Every other word, and every value that may be out of
// range, goes to the strto* function, which also clamps.
inline bool plainDecimal(const std::string& word) {
  const size_t digit = !word.empty() && word[0] == '-' ? 1 : 0;
  return word.size() > digit && word[digit] >= '0' && word[digit] <= '9' &&
         !(word[digit] == '0' && word.size() > digit + 1 &&
           (word[digit + 1] == 'x' || word[digit + 1] == 'X'));
}

// Converts a plain decimal word (see plainDecimal) whose digits, before
// and after its point, make an integer of at most 2^53 with at most 22 of
// them after the point, and no exponent follows: its value is then that
// integer divided by a power of ten, both exact doubles, and one division
// rounds the quotient exactly as strtod does. Returns false for any other
// word. Prices as clients write them take this road.
inline bool shortDecimal(const std::string& word, double& value) {
  constexpr int kMostDigits = 19;  // fit an unsigned long; 2^53 is checked after
  constexpr int kMostDecimals = 22;
  static constexpr double kPowers[kMostDecimals + 1] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* next = word.data();
  const char* const end = next + word.size();
  const bool negative = *next == '-';
  next += negative ? 1 : 0;
  unsigned long digits = 0;
  int count = 0;
  int decimals = 0;
  const auto readDigits = [&] {
    for (; next != end; ++next) {
      const unsigned digit = static_cast<unsigned char>(*next) - unsigned{'0'};
      if (digit > 9) {
        return;
      }
      digits = digits * 10 + digit;  // wraps only past kMostDigits, refused below
      ++count;
    }
  };
  readDigits();
  if (next != end && *next == '.') {
    const char* const fraction = ++next;
    readDigits();
    decimals = static_cast<int>(next - fraction);
  }
  if ((next != end && (*next == 'e' || *next == 'E')) || count > kMostDigits ||
      decimals > kMostDecimals || digits > (std::uint64_t{1} << 53)) {
    return false;
  }
  const double magnitude = static_cast<double>(digits) / kPowers[decimals];
  value = negative ? -magnitude : magnitude;
  return true;
}

inline double toDouble(const std::string& word) {
  double value = 0;
  // Seventeen characters hold every short decimal of 16 digits and a point;
  // a longer word goes straight to the library.
  constexpr size_t kShortDecimalSize = 17;
  if (plainDecimal(word) &&
      ((word.size() <= kShortDecimalSize && shortDecimal(word, value)) ||
       std::from_chars(word.data(), word.data() + word.size(), value).ec == std::errc())) {
    return value;
  }
  return std::strtod(word.c_str(), nullptr);
}

// Converts the digits of a plain decimal word (see plainDecimal) up to the
// first other character, when there are at most 18 of them: every such
// number fits in a long. Returns false for a longer run of digits.
inline bool shortDecimal(const std::string& word, long& value) {
  constexpr size_t kAlwaysFits = 18;
  const bool negative = word[0] == '-';
  const size_t first = negative ? 1 : 0;
  const size_t end = std::min(word.size(), first + kAlwaysFits);
  unsigned long magnitude = 0;
  size_t at = first;
  for (; at < end; ++at) {
    const unsigned digit = static_cast<unsigned char>(word[at]) - unsigned{'0'};
    if (digit > 9) {
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (at == end && at < word.size() && word[at] >= '0' && word[at] <= '9') {
    return false;
  }
  value = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
  return true;
}

// strtol already saturates at the range of long.
inline long toLong(const std::string& word) {
  long value = 0;
  if (plainDecimal(word) && shortDecimal(word, value)) {
    return value;
  }
  return std::strtol(word.c_str(), nullptr, 10);
}

inline int toInt(const std::string& word) {
  return static_cast<int>(std::clamp<long>(toLong(word), std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max()));
}

}  // namespace Helper::detail

#endif  // LIMITBOOK_LENIENT_NUMBER_H_
