#ifndef LIMITBOOK_MY_HELPER_H_
#define LIMITBOOK_MY_HELPER_H_

// The command parser: turns one input line into one exchange request.
//
// A line is cut at every single space (tabs and carriage returns are
// ordinary characters, two spaces enclose an empty word; WordCutter.h).
// Its first word must be "buy", "sell" or "remove", exactly. Numbers
// convert leniently (LenientNumber.h): leading blanks are skipped, the
// longest numeric prefix is taken, and a word without one gives 0; an
// integer beyond its type's range clamps to the type's minimum or maximum,
// and a price is what strtod makes of it (infinity beyond the range of a
// double, 0 below its smallest value). Whether a value is acceptable is
// the exchange's decision alone. A rejected line reaches no exchange.

#include <boost/any.hpp>
#include <cstddef>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "IExchange.h"
#include "LenientNumber.h"
#include "StringOrder.h"
#include "WordCutter.h"

namespace Helper {

using ParseFunction = bool (*)(std::vector<std::string>& elements, std::vector<boost::any>& params);

namespace detail {

// Gives params[index], or a new last value, a holder of `value`; kept out
// of line, off the common road.
template <typename T>
[[gnu::noinline]] void makeParam(std::vector<boost::any>& params, size_t index, const T& value) {
  if (index == params.size()) {
    params.emplace_back(value);
  } else {
    params[index] = value;
  }
}

// Sets params[index] to `value`, appending when params is shorter. A holder
// already holding a T takes the new value in place, inline: boost::any
// allocates a holder for every value it is given, and a command's values
// have the same types line after line.
template <typename T>
inline void setParam(std::vector<boost::any>& params, size_t index, const T& value) {
  T* const held = index < params.size() ? boost::any_cast<T>(&params[index]) : nullptr;
  if (held == nullptr) {
    makeParam(params, index, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    overwrite(*held, value.data(), value.size());
  } else {
    *held = value;
  }
}

// Gives a string's storage back; kept out of line, off the common road.
[[gnu::noinline, gnu::cold]] inline void release(std::string& text) { std::string().swap(text); }

}  // namespace detail

// Parses "buy|sell <stock> <price> <qty> <clientOrderId> [ignored...]".
// On success `params` holds bidSide (bool), stock (std::string), price
// (double), qty (long) and clientOrderId (int): appended to an empty
// `params`, or written over the values of the same layout already there.
inline bool addOrder(std::vector<std::string>& elements, std::vector<boost::any>& params) {
  if (elements.size() <= 4) {
    return false;
  }
  const bool bidSide = std::string_view(elements[0]) != "sell";
  const std::string& expectCode = elements[1];
  const std::string& expectPrice = elements[2];
  const std::string& expectQty = elements[3];
  const std::string& expectClientId = elements[4];
  detail::setParam(params, 0, bidSide);
  detail::setParam(params, 1, expectCode);
  detail::setParam(params, 2, detail::toDouble(expectPrice));
  detail::setParam(params, 3, detail::toLong(expectQty));
  detail::setParam(params, 4, detail::toInt(expectClientId));
  return true;
}

// Parses "remove <exchOrderId> [ignored...]". On success `params` holds
// exchOrderId (int), appended or written over as addOrder does.
// The parameters match every parsing function of the table.
// cppcheck-suppress constParameter
inline bool removeOrder(std::vector<std::string>& elements, std::vector<boost::any>& params) {
  if (elements.size() < 2) {
    return false;
  }
  const std::string& expectId = elements[1];
  detail::setParam(params, 0, detail::toInt(expectId));
  return true;
}

// The parsing function of each command word.
inline const std::map<std::string, ParseFunction, Talvoro::Exchange::StringOrder> actionMap = {
    {"buy", &addOrder},
    {"sell", &addOrder},
    {"remove", &removeOrder},
};

// Checks the command word and parses the line's words into `params`.
// Sets `adding` to false for a remove; leaves it alone otherwise.
// Returns false, leaving `params` as it was, for a line to be dropped.
inline bool inputValid(std::vector<std::string>& elements, bool& adding,
                       std::vector<boost::any>& params) {
  if (elements.size() < 2) {
    return false;
  }
  const std::string& action = elements[0];
  // The table holds exactly the three command words: one lookup decides.
  const auto entry = actionMap.find(action);
  if (entry == actionMap.end()) {
    return false;
  }
  if (entry->second == &removeOrder) {
    adding = false;
  }
  return entry->second(elements, params);
}

// Thrown by processWords when memory runs out while a line is parsed: the
// line is lost, but no request was made and the exchange is as it was, so
// the caller may go on with the next line.
class ParseOutOfMemory : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "out of memory while parsing a line"; }
};

// The words and values of one line, kept from line to line so that their
// storage is reused. The values of adds and of removes are kept apart, so
// that each layout's holders are reused by the next line of its kind.
struct LineBuffers {
  WordCutter words;
  std::vector<boost::any> addParams;
  std::vector<boost::any> removeParams;
};

// Parses the words of one line and, if they make a command, makes the one
// exchange request it asks for. Returns false for a line that was dropped.
// Throws ParseOutOfMemory when the line's values cannot be held; an
// allocation failure inside the exchange passes as it is.
inline bool processWords(Talvoro::Exchange::IExchange& exchange, LineBuffers& buffers) {
  std::vector<std::string>& elements = buffers.words.words();
  const bool remove = !elements.empty() && std::string_view(elements[0]) == "remove";
  std::vector<boost::any>& params = remove ? buffers.removeParams : buffers.addParams;
  bool adding = true;
  try {
    if (!inputValid(elements, adding, params)) {
      return false;
    }
  } catch (const std::bad_alloc&) {
    throw ParseOutOfMemory();
  }
  if (adding) {
    const auto bidSide = boost::any_cast<bool>(params[0]);
    auto& stock = boost::any_cast<std::string&>(params[1]);
    const auto price = boost::any_cast<double>(params[2]);
    const auto qty = boost::any_cast<long>(params[3]);
    const auto clientId = boost::any_cast<int>(params[4]);
    exchange.AddOrder(stock, bidSide, price, qty, clientId);
    if (stock.capacity() > kKeptCapacity) {
      detail::release(stock);
    }
  } else {
    exchange.RemoveOrder(boost::any_cast<int>(params[0]));
  }
  return true;
}

// processWords for a whole line, given without its newline.
inline bool processLine(std::string_view line, Talvoro::Exchange::IExchange& exchange,
                        LineBuffers& buffers) {
  buffers.words.startLine();
  buffers.words.append(line);
  return processWords(exchange, buffers);
}

}  // namespace Helper

#endif  // LIMITBOOK_MY_HELPER_H_
