#ifndef LIMITBOOK_STRING_ORDER_H_
#define LIMITBOOK_STRING_ORDER_H_

// The ordering of stock codes and command words, compared inline.

#include <algorithm>
#include <cstddef>
#include <string>

namespace Talvoro::Exchange {

// Orders strings exactly as std::less<std::string> does (bytes compared as
// unsigned char, a prefix before the longer string), but inline: the keys
// it orders, command words and stock codes, are a few bytes long, and a
// call into the C library for every comparison costs more than comparing.
struct StringOrder {
  bool operator()(const std::string& lhs, const std::string& rhs) const {
    const size_t common = std::min(lhs.size(), rhs.size());
    for (size_t i = 0; i < common; ++i) {
      if (lhs[i] != rhs[i]) {
        return static_cast<unsigned char>(lhs[i]) < static_cast<unsigned char>(rhs[i]);
      }
    }
    return lhs.size() < rhs.size();
  }
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_STRING_ORDER_H_
