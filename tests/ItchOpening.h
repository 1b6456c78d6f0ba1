#ifndef LIMITBOOK_TESTS_ITCH_OPENING_H_
#define LIMITBOOK_TESTS_ITCH_OPENING_H_

#include "itch/ItchWriter.h"

namespace limitbook_test {

// Three bids at $10.00 (100, 50 and 25 shares: references 1, 2, 3) and an
// ask at $10.10 (40: reference 4), for stock locate 7, "ABC", from
// 09:30:00.
inline limitbook_tools::itch::ItchWriter opening() {
  limitbook_tools::itch::ItchWriter writer;
  writer.system('O').directory(7, "ABC");
  writer.add(7, 1, 'B', 100, 100000).add(7, 2, 'B', 50, 100000, true);
  writer.add(7, 3, 'B', 25, 100000).add(7, 4, 'S', 40, 101000);
  return writer;
}

}  // namespace limitbook_test

#endif  // LIMITBOOK_TESTS_ITCH_OPENING_H_
