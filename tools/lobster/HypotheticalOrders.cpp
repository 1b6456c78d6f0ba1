/*
 * Turns the text of an orders CSV into checked HypotheticalOrder values, and a list of Fill rows
 * back into CSV. Reading is strict: the header must match exactly, and the first fault found
 * throws a ReplayError that names its line, so a caller gets either the whole list or nothing.
 * Times are handled as whole nanoseconds throughout, with no floating point. On the way out, the
 * text is built in full before a byte is sent to standard output or to the file opened by the
 * constructor.
 */
#include "lobster/HypotheticalOrders.h"

#include <array>
#include <numeric>

#include "io/InputFile.h"
#include "io/LineFile.h"
#include "io/OutputFile.h"
#include "lobster/LobsterRows.h"

namespace limitbook_tools {

// The switch has no default, so a compiler can warn when a new event lacks a name. kEnd leaves it
// by break and shares the final return, which also ends the function for a value outside the enum.
const char* fillEventName(FillEvent event) {
  switch (event) {
    case FillEvent::kTake:
      return "take";
    case FillEvent::kQueue:
      return "queue";
    case FillEvent::kThrough:
      return "through";
    case FillEvent::kCross:
      return "cross";
    case FillEvent::kCancel:
      return "cancel";
    case FillEvent::kEnd:
      break;
  }
  return "end";
}

namespace {

// The value of decimal digits, at most 19 of them.
std::uint64_t decimalValue(std::string_view digits) {
  // Callers check for digits and cap the length first. Empty text gives 0, which parseSecondsOfDay
  // relies on when there is no fraction.
  return std::accumulate(digits.begin(), digits.end(), std::uint64_t{0},
                         [](std::uint64_t value, char digit) {
                           return value * 10 + static_cast<std::uint64_t>(digit - '0');
                         });
}

}  // namespace

// "34200.5" gives whole 34200 and fraction 5; eight multiplications by ten make that 500000000,
// for a result of 34200500000000. `nanoseconds` is written only on success.
bool parseSecondsOfDay(std::string_view text, std::uint64_t& nanoseconds) {
  constexpr std::uint64_t kSecond = 1000000000;
  constexpr std::uint64_t kDay = 86400 * kSecond;
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // True for empty text too, so emptiness is tested separately below. A second dot lands in the
  // fraction and fails here.
  const auto digits = [](std::string_view part) {
    return part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // "5" passes, while "5." and ".5" do not. Five whole digits reach at most 99999 seconds, so the
  // product below cannot overflow.
  if (whole.empty() || whole.size() > 5 || fraction.size() > 9 || !digits(whole) ||
      !digits(fraction) || (dot != std::string_view::npos && fraction.empty())) {
    return false;
  }
  std::uint64_t part = decimalValue(fraction);  // nanoseconds once scaled to nine digits
  for (size_t place = fraction.size(); place < 9; ++place) {
    part *= 10;
  }
  const std::uint64_t value = decimalValue(whole) * kSecond + part;
  // Compared with the fraction included: "86400" passes, "86400.000000001" does not.
  if (value > kDay) {
    return false;
  }
  nanoseconds = value;
  return true;
}

namespace {

constexpr size_t kFields = 6;
constexpr std::string_view kHeader = "stock,time,side,price,shares,cancel";

// A count from 1 to 2^32 - 1, as digits.
bool parsePositive(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  // Ten digits can still exceed 32 bits, as 4294967296 does, so the range is checked in 64 bits
  // before narrowing.
  const std::uint64_t parsed = decimalValue(text);
  if (parsed == 0 || parsed > 0xffffffffU) {
    return false;
  }
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

HypotheticalOrder parseOrder(std::string_view line, const LineFile& file) {
  std::array<std::string_view, kFields> fields;
  size_t count = 0;
  // The bound is <= so that a trailing comma yields a last, empty field, which is how an order
  // without a cancel time is written. Counting goes on past kFields, so the error reports the true
  // number.
  for (size_t start = 0; start <= line.size(); ++count) {
    const size_t comma = std::min(line.find(',', start), line.size());
    if (count < kFields) {
      fields[count] = line.substr(start, comma - start);
    }
    start = comma + 1;
  }
  if (count != kFields) {
    throw ReplayError(file.where(std::to_string(count) + " fields, where an order has " +
                                 std::to_string(kFields) + " (" + std::string(kHeader) + ")"));
  }
  HypotheticalOrder order;
  order.stock = std::string(fields[0]);
  if (order.stock.empty()) {
    throw ReplayError(file.where("no stock"));
  }
  if (!parseSecondsOfDay(fields[1], order.arrival)) {
    throw ReplayError(file.where("the time is not a time of day in seconds (0 to 86400): " +
                                 std::string(fields[1])));
  }
  if (fields[2] != "1" && fields[2] != "-1") {
    throw ReplayError(
        file.where("the side is neither 1 (buy) nor -1 (sell): " + std::string(fields[2])));
  }
  order.buy = fields[2] == "1";
  if (!parsePositive(fields[3], order.price)) {
    throw ReplayError(
        file.where("the price is not a whole number of ticks above 0: " + std::string(fields[3])));
  }
  if (!parsePositive(fields[4], order.shares)) {
    throw ReplayError(
        file.where("the shares are not a whole number above 0: " + std::string(fields[4])));
  }
  // An empty field leaves the default, kNoCancel.
  if (!fields[5].empty()) {
    if (!parseSecondsOfDay(fields[5], order.cancel)) {
      throw ReplayError(
          file.where("the cancel time is not a time of day in seconds (0 to 86400): " +
                     std::string(fields[5])));
    }
    // A cancel time equal to the arrival is accepted.
    if (order.cancel < order.arrival) {
      throw ReplayError(file.where("the cancel time comes before the arrival"));
    }
  }
  return order;
}

}  // namespace

std::vector<HypotheticalOrder> readHypotheticalOrders(const std::string& path) {
  LineFile file(path);
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  // Checked apart from the header, because the mark is invisible in most editors and a plain
  // mismatch would be puzzling.
  if (file.next() && file.line().substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    throw ReplayError(
        file.where("the file starts with a byte-order mark (EF BB BF); save it "
                   "without one: the header is " +
                   std::string(kHeader)));
  }
  if (file.number() == 0 || file.line() != kHeader) {
    throw ReplayError(file.where("the header is not " + std::string(kHeader)));
  }
  std::vector<HypotheticalOrder> orders;
  // Empty lines at the end are an editor's; one before an order is not.
  long firstEmpty = 0;
  while (file.next()) {
    if (file.line().empty()) {
      firstEmpty = firstEmpty == 0 ? file.number() : firstEmpty;
      continue;
    }
    if (firstEmpty != 0) {
      throw ReplayError(path + ":" + std::to_string(firstEmpty) + ": an empty line");
    }
    orders.push_back(parseOrder(file.line(), file));
  }
  return orders;
}

// Fields are numbers or fixed names, so none needs quoting. No fills gives the header alone.
std::string fillsCsv(const std::vector<Fill>& fills) {
  std::string text = "order,time,event,shares,price,ahead\n";
  for (const Fill& fill : fills) {
    appendInteger(fill.order, text);
    text += ',';
    appendTime(fill.time, text);
    text += ',';
    text += fillEventName(fill.event);
    text += ',';
    appendInteger(fill.shares, text);
    text += ',';
    appendInteger(fill.price, text);
    text += ',';
    appendInteger(fill.ahead, text);
    text += '\n';
  }
  return text;
}

FillsOutput::FillsOutput(const std::string& path)
    : mFile(path.empty() ? nullptr : std::make_unique<AtomicFile>(path)) {}

// Defined here because the header only forward-declares AtomicFile, and unique_ptr needs the
// complete type to delete it.
FillsOutput::~FillsOutput() = default;

void FillsOutput::write(const std::vector<Fill>& fills) {
  std::string text = fillsCsv(fills);
  if (mFile == nullptr) {
    Output out;
    out.finish(text);
    if (out.failed()) {
      throw ReplayError(out.failure());
    }
    return;
  }
  // The commit comes last, so the final name never appears before the contents are synced.
  mFile->append(text);
  mFile->syncFileSystem();
  mFile->commit();
}

}  // namespace limitbook_tools
