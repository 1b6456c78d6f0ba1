// What the road around the books costs by itself: reads commands and
// answers every add with "[Added] ..." and every remove with "[Removed]
// ...", one write per line, keeping no book at all.
//
//   road parts < input > /dev/null   limitbook's own road: the line reader
//                                    and word cutter, the parser with its
//                                    command table and boost::any values, an
//                                    exchange interface whose callbacks are
//                                    std::function, the printer on std::cout
//   road plain < input > /dev/null   the same reading, parsing and printing
//                                    written plainly: words as views into
//                                    the read block, numbers by
//                                    std::from_chars, lines built in place
//   road structures < input > ...    the plain road with the structures of
//                                    limitbook's road, each used as the
//                                    library offers it
//
// Counting the instructions of each (valgrind --tool=callgrind) and of
// limitbook on the same input shows what the road the program is built on
// costs without the books, what its structures cost when used as the
// library offers them, and what the same work costs without them
// (bench/console/instructions.sh prints them all).
#include <unistd.h>

#include <algorithm>
#include <boost/any.hpp>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "IExchange.h"
#include "LineReader.h"
#include "MyHelper.h"
#include "OutputBuffer.h"
#include "TradehallEvents.h"

namespace {

using Talvoro::Exchange::IExchange;

// An exchange that keeps nothing and accepts everything, answering through
// its callbacks as the real one does.
class AcceptingExchange : public IExchange {
 public:
  explicit AcceptingExchange(Talvoro::Exchange::TradehallEvents& events) {
    onOrderAdded = [&events](int exchOrderId, int clientOrderId, int errorCode) {
      events.orderAddedCallback(exchOrderId, clientOrderId, errorCode);
    };
    onOrderRemoved = [&events](int exchOrderId, int errorCode) {
      events.orderRemovedCallback(exchOrderId, errorCode);
    };
  }

  void AddOrder(const std::string& /*stockCode*/, bool /*bidSide*/, double /*price*/, long /*qty*/,
                int clientOrderId) override {
    onOrderAdded(mNextId++, clientOrderId, eNO_ERROR);
  }
  void RemoveOrder(int exchOrderId) override { onOrderRemoved(exchOrderId, eNO_ERROR); }

 private:
  int mNextId = 0;
};

int runParts() {
  Talvoro::Exchange::OutputBuffer output(STDOUT_FILENO);
  const Talvoro::Exchange::ScopedStreamBuffer installed(std::cout, output);
  Talvoro::Exchange::TradehallEvents events;
  AcceptingExchange exchange(events);
  Talvoro::Exchange::LineReader input(STDIN_FILENO);
  Helper::LineBuffers buffers;
  for (;;) {
    const auto result = input.next(buffers.words);
    if (result == Talvoro::Exchange::LineReader::Result::kEnd) {
      return 0;
    }
    if (result != Talvoro::Exchange::LineReader::Result::kLine) {
      return 1;
    }
    Helper::processWords(exchange, buffers);
  }
}

// Reads standard input in blocks and hands each whole line, without its
// newline, to `handle`. Returns the exit status.
template <typename Handle>
int forEachLine(Handle handle) {
  constexpr size_t kBlockSize = size_t{64} << 10;
  const std::unique_ptr<char[]> block(new char[kBlockSize]);
  size_t kept = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block.get() + kept, kBlockSize - kept);
    if (got <= 0) {
      return got == 0 ? 0 : 1;
    }
    const char* next = block.get();
    const char* const end = next + kept + got;
    while (const auto* newline =
               static_cast<const char*>(std::memchr(next, '\n', static_cast<size_t>(end - next)))) {
      handle(std::string_view(next, static_cast<size_t>(newline - next)));
      next = newline + 1;
    }
    kept = static_cast<size_t>(end - next);
    std::memmove(block.get(), next, kept);
  }
}

// Cuts a line at its spaces into at most five views; returns their count.
size_t cut(std::string_view line, std::string_view (&words)[5]) {
  size_t count = 0;
  for (size_t start = 0; count < 5;) {
    const size_t space = line.find(' ', start);
    words[count++] = line.substr(start, space - start);
    if (space == std::string_view::npos) {
      break;
    }
    start = space + 1;
  }
  return count;
}

template <typename T>
T number(std::string_view word) {
  T value{};
  std::from_chars(word.data(), word.data() + word.size(), value);
  return value;
}

// Writes the line [first, end) with its newline to `out`; end has room.
void writeLine(char* first, char* end) {
  *end++ = '\n';
  if (::write(STDOUT_FILENO, first, static_cast<size_t>(end - first)) < 0) {
    std::exit(1);
  }
}

// "[Added] exch id: <id>; client id: <id>" into `line`; returns its end.
char* addedLine(char (&line)[64], int exchOrderId, int clientOrderId) {
  char* out = std::copy_n("[Added] exch id: ", 17, line);
  out = std::to_chars(out, line + 32, exchOrderId).ptr;
  out = std::copy_n("; client id: ", 13, out);
  return std::to_chars(out, line + 62, clientOrderId).ptr;
}

char* removedLine(char (&line)[64], int exchOrderId) {
  return std::to_chars(std::copy_n("[Removed] exch id: ", 19, line), line + 62, exchOrderId).ptr;
}

// The plain road: words as views, numbers by from_chars, lines written
// from the stack.
int runPlain() {
  int nextId = 0;
  return forEachLine([&nextId](std::string_view line) {
    std::string_view words[5];
    const size_t count = cut(line, words);
    char text[64];
    if (count >= 5 && (words[0] == "buy" || words[0] == "sell")) {
      [[maybe_unused]] const double price = number<double>(words[2]);
      [[maybe_unused]] const long qty = number<long>(words[3]);
      writeLine(text, addedLine(text, nextId++, number<int>(words[4])));
    } else if (count >= 2 && words[0] == "remove") {
      writeLine(text, removedLine(text, number<int>(words[1])));
    }
  });
}

// A stream buffer that writes what it holds at every sync.
class SyncedBuffer : public std::streambuf {
 public:
  SyncedBuffer() { setp(mText, mText + sizeof mText); }

 protected:
  int sync() override {
    const bool written =
        ::write(STDOUT_FILENO, pbase(), static_cast<size_t>(pptr() - pbase())) >= 0;
    setp(mText, mText + sizeof mText);
    return written ? 0 : -1;
  }

 private:
  char mText[4096];
};

// The plain road with each structure the program's road is built on, used
// as the library offers it: the words assigned to a vector of strings, the
// command word looked up in a std::map, the values set into and taken out
// of boost::any holders made once, the answer through a std::function to a
// printer that writes through a stream buffer.
int runStructures() {
  using Parse = bool (*)(std::vector<std::string>&, std::vector<boost::any>&);
  const Parse add = [](std::vector<std::string>& elements, std::vector<boost::any>& params) {
    if (elements.size() <= 4) {
      return false;
    }
    *boost::any_cast<bool>(&params[0]) = elements[0] != "sell";
    *boost::any_cast<std::string>(&params[1]) = elements[1];
    *boost::any_cast<double>(&params[2]) = number<double>(elements[2]);
    *boost::any_cast<long>(&params[3]) = number<long>(elements[3]);
    *boost::any_cast<int>(&params[4]) = number<int>(elements[4]);
    return true;
  };
  const Parse remove = [](std::vector<std::string>& elements, std::vector<boost::any>& params) {
    if (elements.size() < 2) {
      return false;
    }
    *boost::any_cast<int>(&params[0]) = number<int>(elements[1]);
    return true;
  };
  const std::map<std::string, Parse> table = {{"buy", add}, {"sell", add}, {"remove", remove}};
  SyncedBuffer buffer;
  std::ostream out(&buffer);
  const std::function<void(int, int, int)> onAdded = [&out](int exchOrderId, int clientOrderId,
                                                            int /*errorCode*/) {
    char line[64];
    char* end = addedLine(line, exchOrderId, clientOrderId);
    *end++ = '\n';
    out.rdbuf()->sputn(line, end - line);
    out.rdbuf()->pubsync();
  };
  const std::function<void(int, int)> onRemoved = [&out](int exchOrderId, int /*errorCode*/) {
    char line[64];
    char* end = removedLine(line, exchOrderId);
    *end++ = '\n';
    out.rdbuf()->sputn(line, end - line);
    out.rdbuf()->pubsync();
  };
  std::vector<std::string> elements;
  std::vector<boost::any> addParams = {false, std::string(), 0.0, 0L, 0};
  std::vector<boost::any> removeParams = {0};
  int nextId = 0;
  return forEachLine([&](std::string_view line) {
    std::string_view words[5];
    const size_t count = cut(line, words);
    elements.resize(count);
    for (size_t i = 0; i < count; ++i) {
      elements[i].assign(words[i].data(), words[i].size());
    }
    const auto entry = table.find(elements[0]);
    if (entry == table.end()) {
      return;
    }
    const bool adding = entry->second == add;
    std::vector<boost::any>& params = adding ? addParams : removeParams;
    if (!entry->second(elements, params)) {
      return;
    }
    if (adding) {
      [[maybe_unused]] const bool bidSide = boost::any_cast<bool>(params[0]);
      [[maybe_unused]] const std::string& stock = boost::any_cast<std::string&>(params[1]);
      [[maybe_unused]] const double price = boost::any_cast<double>(params[2]);
      [[maybe_unused]] const long qty = boost::any_cast<long>(params[3]);
      onAdded(nextId++, boost::any_cast<int>(params[4]), 0);
    } else {
      onRemoved(boost::any_cast<int>(params[0]), 0);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode == "parts") {
    return runParts();
  }
  if (mode == "plain") {
    return runPlain();
  }
  if (mode == "structures") {
    return runStructures();
  }
  std::cerr << "usage: road parts|plain|structures < input > output\n";
  return 2;
}
