#ifndef LIMITBOOK_MY_HELPER_H_
#define LIMITBOOK_MY_HELPER_H_

// The command parser: turns one input line into one exchange request.
//
// A line is cut at every single space (tabs and carriage returns are
// ordinary characters, two spaces enclose an empty word). Its first word
// must be "buy", "sell" or "remove", exactly. Numbers convert leniently:
// leading blanks are skipped, the longest numeric prefix is taken, and a
// word without one gives 0; an integer beyond its type's range clamps to
// the type's minimum or maximum, and a price is what strtod makes of it
// (infinity beyond the range of a double, 0 below its smallest value).
// Whether a value is acceptable is the exchange's decision alone. A
// rejected line reaches no exchange.

#include <algorithm>
#include <boost/any.hpp>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "IExchange.h"
#include "StringOrder.h"

namespace Helper {

using ParseFunction = bool (*)(std::vector<std::string>& elements, std::vector<boost::any>& params);

namespace detail {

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

}  // namespace detail

// The most words any command uses: "buy <stock> <price> <qty> <clientOrderId>".
inline constexpr size_t kMaxWords = 5;

// A word or value that needed more storage than this gives it back once its
// line is done, so that one unusually long line does not hold memory for
// the rest of the run.
inline constexpr size_t kKeptCapacity = 4096;

namespace detail {

// Copies `size` bytes from `from` to `to`, which do not overlap. Up to 16
// bytes take two loads and two stores that may overlap each other, rather
// than a call into the C library: a command's words are that short.
inline void copyBytes(char* to, const char* from, size_t size) {
  const auto copyEnds = [to, from, size](auto chunk) {
    decltype(chunk) last;
    std::memcpy(&chunk, from, sizeof chunk);
    std::memcpy(&last, from + size - sizeof last, sizeof last);
    std::memcpy(to, &chunk, sizeof chunk);
    std::memcpy(to + size - sizeof last, &last, sizeof last);
  };
  if (size > 16) {
    std::memcpy(to, from, size);
  } else if (size >= 8) {
    copyEnds(std::uint64_t{});
  } else if (size >= 4) {
    copyEnds(std::uint32_t{});
  } else if (size > 0) {
    // One to three bytes: the first, the middle and the last are all.
    const char firstByte = from[0];
    const char middleByte = from[size / 2];
    const char lastByte = from[size - 1];
    to[0] = firstByte;
    to[size / 2] = middleByte;
    to[size - 1] = lastByte;
  }
}

// Sets `text` to the `size` bytes at `first`, writing over its bytes in its
// own storage where they fit: the words and values of a command are short,
// and a call into the library for each would cost more than the copy.
// Returns false when the string had to grow.
inline bool overwrite(std::string& text, const char* first, size_t size) {
  const size_t kept = std::min(size, text.size());
  copyBytes(text.data(), first, kept);
  if (size == kept) {
    text.erase(size);
    return true;
  }
  if (size <= text.capacity()) {
    for (const char* byte = first + kept; byte != first + size; ++byte) {
      text.push_back(*byte);
    }
    return true;
  }
  text.append(first + kept, size - kept);
  return false;
}

}  // namespace detail

// Cuts a line into words at every space, as boost::algorithm::split with
// is_any_of(" ") and token_compress_off does (k spaces give k + 1 words,
// and two adjacent spaces enclose an empty one), but keeps only the first
// kMaxWords words: no command looks further, so a line costs memory for the
// words its command may use, not for every word in it.
//
// A line may arrive in pieces, as it is read, so that it never has to be
// held whole. The words of a command are short enough to live inside their
// strings, so a steady stream of lines allocates nothing; a word that grew
// for an unusually long line gives its storage back when the next starts.
//
// Lines are cut into one of two lists of words, chosen by the line's first
// byte, so that removes (two words) and adds (five) each find their strings
// in place: one list shrunk for a short line would build its strings again
// for the next long one. Which list a line uses changes nothing else.
class WordCutter {
 public:
  WordCutter() = default;

  // Forgets the current line and starts an empty one (one empty word).
  void startLine() {
    if (mMayHaveGrown) {
      for (std::vector<std::string>& list : mLists) {
        for (std::string& word : list) {
          if (word.capacity() > kKeptCapacity) {
            std::string().swap(word);
          }
        }
      }
      mMayHaveGrown = false;
    }
    mList = kNoList;
    mCount = 1;
    mWritten = false;
    mFull = false;
  }

  // Appends the next piece of the current line; it holds no newline.
  // Throws std::bad_alloc when a kept word cannot grow; the line is then
  // incomplete and must be dropped.
  void append(std::string_view piece) {
    if (mFull || piece.empty()) {
      return;
    }
    if (mList == kNoList) {
      choose(piece[0]);
    }
    // The state lives in locals while the bytes are copied: a store of a
    // char may alias any member, and the compiler would read them again.
    std::vector<std::string>& list = mLists[mList];
    size_t count = mCount;
    bool written = mWritten;
    const char* next = piece.data();
    const char* const end = next + piece.size();
    for (;;) {
      const char* space = next;
      while (space != end && *space != ' ') {
        ++space;
      }
      if (space != next) {
        write(list, count - 1, written, next, space);
        written = true;
      }
      if (space == end) {
        break;
      }
      if (!written) {
        clearWord(list, count - 1);
      }
      if (count == kMaxWords) {
        mFull = true;  // every later word is skipped unseen
        written = true;
        break;
      }
      ++count;
      written = false;
      next = space + 1;
    }
    mCount = count;
    mWritten = written;
  }

  // The kept words of the line so far.
  std::vector<std::string>& words() {
    finishWord();
    std::vector<std::string>& list = mLists[mList];
    if (list.size() > mCount) {
      list.resize(mCount);
    }
    return list;
  }

  // Releases the storage of every word, keeping the line's word count.
  void release() {
    for (std::vector<std::string>& list : mLists) {
      for (std::string& word : list) {
        std::string().swap(word);
      }
    }
  }

 private:
  // The words of a line are written over those of the lines before, in the
  // strings' own storage: a command's words are short, and a call into the
  // library for each would cost more than copying its bytes.

  // Adds [first, last) to word `index` of `list`, after what this line
  // already `written` to it.
  void write(std::vector<std::string>& list, size_t index, bool written, const char* first,
             const char* last) {
    const auto size = static_cast<size_t>(last - first);
    if (written) {
      mMayHaveGrown = true;  // a word continued from an earlier piece
      list[index].append(first, size);
    } else if (index == list.size()) {
      list.emplace_back(first, size);
      mMayHaveGrown = mMayHaveGrown || size > kKeptCapacity;
    } else if (!detail::overwrite(list[index], first, size)) {
      mMayHaveGrown = true;
    }
  }

  // Makes word `index` of `list` empty.
  static void clearWord(std::vector<std::string>& list, size_t index) {
    if (index == list.size()) {
      list.emplace_back();
    } else {
      list[index].clear();
    }
  }

  // Makes the current word empty if nothing was written to it.
  void finishWord() {
    if (mWritten) {
      return;
    }
    if (mList == kNoList) {
      choose('\0');  // an empty line
    }
    mWritten = true;
    clearWord(mLists[mList], mCount - 1);
  }

  // Picks the list of a line that starts with `firstByte`.
  void choose(char firstByte) { mList = firstByte == 'r' ? 1 : 0; }

  // Each list holds the words of the last line cut into it; a line's words
  // are written over them.
  std::vector<std::string> mLists[2];
  static constexpr size_t kNoList = 2;
  size_t mList = kNoList;      // the index of the current line's list, once chosen
  size_t mCount = 1;           // the words begun on the current line
  bool mWritten = false;       // whether the mCount-th word holds this line's bytes
  bool mFull = false;          // whether the rest of the line is skipped
  bool mMayHaveGrown = false;  // whether a word may hold more than kKeptCapacity
};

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
