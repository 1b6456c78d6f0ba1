#ifndef LIMITBOOK_TESTS_FILL_PRINTING_H_
#define LIMITBOOK_TESTS_FILL_PRINTING_H_

// How GoogleTest shows a fill row when an assertion on it fails.

#include <ostream>

#include "lobster/HypotheticalOrders.h"

namespace limitbook_tools {

inline void PrintTo(const Fill& fill, std::ostream* out) {
  *out << "order " << fill.order << " " << fillEventName(fill.event) << " " << fill.shares << "@"
       << fill.price << " ahead " << fill.ahead << " at " << fill.time;
}

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TESTS_FILL_PRINTING_H_
