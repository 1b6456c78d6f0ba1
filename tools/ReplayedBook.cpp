#include "ReplayedBook.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace limitbook_tools {

ReplayedBook::ReplayedBook(std::string stock)
    : mStock(std::move(stock)),
      mExchange({mStock}, Talvoro::Exchange::Tradehall::IdCounter::kOwn) {}

void ReplayedBook::run(std::string_view commands) {
  while (!commands.empty()) {
    const size_t end = commands.find('\n');
    Helper::processLine(commands.substr(0, end), mExchange, mBuffers);
    commands.remove_prefix(end == std::string_view::npos ? commands.size() : end + 1);
  }
}

std::vector<BookLevel> ReplayedBook::side(bool bid, size_t levels) const {
  const auto depth = mExchange.getDepth(mStock, bid, levels);
  std::vector<BookLevel> shown(depth.size());
  std::transform(depth.begin(), depth.end(), shown.begin(),
                 [](const Talvoro::Exchange::DepthLevel& level) {
                   return BookLevel{std::lround(level.price * 10000), level.volume};
                 });
  return shown;
}

}  // namespace limitbook_tools
