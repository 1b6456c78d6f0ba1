#ifndef LIMITBOOK_TOOLS_REPLAYED_BOOK_H_
#define LIMITBOOK_TOOLS_REPLAYED_BOOK_H_

// limitbook's own exchange fed a replay's commands in-process, through the
// console's parser, and read back in LOBSTER's terms.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "LobsterRows.h"
#include "MyHelper.h"
#include "Tradehall.h"

namespace limitbook_tools {

class ReplayedBook {
 public:
  // An exchange for `stock` alone, whose order ids count from 0 as a fresh
  // limitbook's do.
  explicit ReplayedBook(std::string stock);
  ReplayedBook(const ReplayedBook&) = delete;
  ReplayedBook& operator=(const ReplayedBook&) = delete;

  // Runs command lines, each ended by a newline.
  void run(std::string_view commands);

  // The first `levels` levels of one side, best first, prices in dollars
  // times 10,000 (rounded to the nearest tick).
  std::vector<BookLevel> side(bool bid, size_t levels) const;

 private:
  std::string mStock;
  Talvoro::Exchange::Tradehall mExchange;
  Helper::LineBuffers mBuffers;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_REPLAYED_BOOK_H_
