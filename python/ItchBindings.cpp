// NASDAQ ITCH in Python: limitbook.itch_stocks, the stocks of a day and how
// many of its messages concern each one's book.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "ItchReader.h"

namespace limitbook_python {

namespace {

// How many messages run between two looks at Python's pending signals.
constexpr std::uint64_t kMessagesBetweenSignalChecks = 1 << 16;

// The messages that change an order book, by the locate in their header.
bool isBookMessage(char type) {
  switch (type) {
    case 'A':
    case 'F':
    case 'E':
    case 'C':
    case 'X':
    case 'D':
    case 'U':
      return true;
    default:
      return false;
  }
}

// (code, book messages) of every stock the directory names, in its order.
std::vector<std::pair<std::string, std::uint64_t>> countStocks(const std::string& path) {
  limitbook_tools::ItchReader reader(path, checkSignals);
  std::unordered_map<std::uint16_t, size_t> byLocate;  // where in `stocks`
  std::vector<std::pair<std::string, std::uint64_t>> stocks;
  limitbook_tools::itch::Message message;
  while (reader.next(message)) {
    if (reader.messages() % kMessagesBetweenSignalChecks == 0) {
      checkSignals();
    }
    if (message.type() == 'R') {
      if (byLocate.emplace(message.locate(), stocks.size()).second) {
        stocks.emplace_back(std::string(message.stock(11)), 0);
      }
    } else if (isBookMessage(message.type())) {
      const auto found = byLocate.find(message.locate());
      if (found != byLocate.end()) {
        ++stocks[found->second].second;
      }
    }
  }
  return stocks;
}

constexpr const char* kItchStocksDoc =
    R"(The stocks of an ITCH 5.0 day and how many of its messages concern each one's book.

itch_stocks(path) -> {code: book messages}

path: a NASDAQ TotalView-ITCH 5.0 file as published, plain or gzip-compressed
(told by its content). Returns a dict in the directory's order (the R
messages): each stock's code and the number of messages of the types that
change an order book (A, F, E, C, X, D and U) carrying its locate.

Paths are str, bytes or os.PathLike, in any encoding the system takes.
Raises OSError for a file that cannot be opened or read, ValueError for a
file that is not well-framed ITCH ("<file>: byte <n>: <reason>"). Runs
without the interpreter lock; Ctrl-C raises KeyboardInterrupt.
)";

}  // namespace

void defineItch(py::module_& module) {
  module.def(
      "itch_stocks",
      [](const py::object& path) {
        const std::string bytes = pathBytes(path);
        std::vector<std::pair<std::string, std::uint64_t>> stocks;
        try {
          const py::gil_scoped_release unlocked;
          stocks = countStocks(bytes);
        } catch (const limitbook_tools::FileError& error) {
          raiseOSError(error, path);
        } catch (const limitbook_tools::ReplayError& error) {
          raiseValueError(error.what());
        }
        py::dict counts;
        for (const auto& [code, messages] : stocks) {
          counts[py::str(code)] = messages;
        }
        return counts;
      },
      py::arg("path"), kItchStocksDoc);
}

}  // namespace limitbook_python
