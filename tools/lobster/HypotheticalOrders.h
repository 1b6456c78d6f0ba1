#ifndef LIMITBOOK_TOOLS_LOBSTER_HYPOTHETICAL_ORDERS_H_
#define LIMITBOOK_TOOLS_LOBSTER_HYPOTHETICAL_ORDERS_H_

// Orders that were never sent: each watches a replayed stock's queues from
// its arrival and is told when, and how far, it would have filled. They
// never change the market, and never see each other.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace limitbook_tools {

class AtomicFile;

struct HypotheticalOrder {
  static constexpr std::uint64_t kNoCancel = std::numeric_limits<std::uint64_t>::max();

  std::string stock;
  std::uint64_t arrival = 0;         // nanoseconds after midnight
  std::uint64_t cancel = kNoCancel;  // nanoseconds after midnight
  bool buy = true;
  std::uint32_t price = 0;  // ticks: dollars times 10,000
  std::uint32_t shares = 0;
};

// What happened to a hypothetical order; the numbers are Python's codes.
enum class FillEvent {
  kTake = 1,     // arrived crossing the other side: took a visible level
  kQueue = 2,    // an order behind it at its price executed: met first
  kThrough = 3,  // an order at a worse price on its side executed
  kCross = 4,    // an order arrived on the other side at or through its price
  kCancel = 5,   // left at its cancel time with what it had left
  kEnd = 6,      // left at the end of the file with what it had left
};

// "take", "queue", "through", "cross", "cancel" or "end".
const char* fillEventName(FillEvent event);

// One row of an order's story.
struct Fill {
  size_t order = 0;        // its index among the orders
  std::uint64_t time = 0;  // nanoseconds after midnight
  FillEvent event = FillEvent::kEnd;
  std::uint64_t shares = 0;
  std::uint64_t price = 0;  // ticks
  std::uint64_t ahead = 0;  // shares ahead of it just before

  friend bool operator==(const Fill& a, const Fill& b) {
    return a.order == b.order && a.time == b.time && a.event == b.event && a.shares == b.shares &&
           a.price == b.price && a.ahead == b.ahead;
  }
};

// Seconds after midnight as decimal text (up to nine decimals), from 0 to
// 86,400, to the nanosecond; false for any other text.
bool parseSecondsOfDay(std::string_view text, std::uint64_t& nanoseconds);

// Reads ORDERS.csv: the header "stock,time,side,price,shares,cancel", then
// one order a line (time and cancel in seconds after midnight, cancel
// empty for none; side 1 buy, -1 sell; price in ticks). Throws ReplayError
// "<path>:<line>: <reason>" for a row at fault, FileError for a file that
// cannot be read.
std::vector<HypotheticalOrder> readHypotheticalOrders(const std::string& path);

// The CSV of `fills`: the header "order,time,event,shares,price,ahead",
// then a row each, times with nine decimals.
std::string fillsCsv(const std::vector<Fill>& fills);

// Where the fills' CSV goes: standard output, or a file created at once,
// under a temporary name, so that a folder that cannot take it fails the
// run before the replay, and renamed once complete and on disk.
class FillsOutput {
 public:
  // Standard output when `path` is empty. Throws FileError.
  explicit FillsOutput(const std::string& path);
  FillsOutput(const FillsOutput&) = delete;
  FillsOutput& operator=(const FillsOutput&) = delete;
  ~FillsOutput();

  // Writes fillsCsv(fills), and names the file. Throws ReplayError.
  void write(const std::vector<Fill>& fills);

 private:
  std::unique_ptr<AtomicFile> mFile;  // null: standard output
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_HYPOTHETICAL_ORDERS_H_
