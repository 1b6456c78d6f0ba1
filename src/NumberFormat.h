#ifndef LIMITBOOK_NUMBER_FORMAT_H_
#define LIMITBOOK_NUMBER_FORMAT_H_

// Prices written as printf's %g writes them, without the library's cost.

#include <cstddef>

namespace Talvoro::Exchange {

// The most characters formatGeneral writes: sign, six digits, point,
// exponent.
inline constexpr size_t kGeneralFormatSize = 32;

// Writes `value` as printf's "%g" and a stream's default format write it
// (six significant digits, trailing zeros dropped, an exponent below 1e-4
// and from 1e6 on) at `first`, which must have room for kGeneralFormatSize
// characters, and returns the end of what it wrote.
//
// The same text as std::to_chars(first, last, value, general, 6), byte for
// byte, at a tenth of its cost for the prices an exchange prints: values
// from 1e-4 to 1e6 whose rounding to six digits is plain are written here,
// and every other value, a tie or near one included, by std::to_chars.
char* formatGeneral(double value, char* first);

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_NUMBER_FORMAT_H_
