// The LOBSTER replay in Python: limitbook.lobster_book and
// limitbook.lobster_queue, NumPy arrays written in place as the replay runs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "Bindings.h"
#include "history/LobsterHistory.h"
#include "lobster/LobsterFills.h"
#include "lobster/LobsterReplay.h"
#include "lobster/ReplayedBook.h"

namespace limitbook_python {

namespace {

// The levels argument of lobster_book: None, or any integer (anything with
// __index__ but a bool) from 1 up; ValueError beyond what a size_t holds.
size_t levelsArgument(const py::object& levels, size_t byDefault) {
  if (levels.is_none()) {
    return byDefault;
  }
  if (py::isinstance<py::bool_>(levels) || PyIndex_Check(levels.ptr()) == 0) {
    throw py::type_error("levels is an int or None, not " +
                         std::string(py::str(py::type::of(levels).attr("__name__"))));
  }
  const auto wanted = py::reinterpret_steal<py::int_>(PyNumber_Index(levels.ptr()));
  if (!wanted) {
    throw py::error_already_set();
  }
  if (wanted < py::int_(1)) {
    throw py::value_error("levels must be at least 1, not " +
                          py::str(static_cast<const py::handle&>(wanted)).cast<std::string>());
  }
  // A row of more levels than this would not fit in memory's addresses.
  constexpr size_t kMaxLevels = std::numeric_limits<size_t>::max() /
                                (limitbook_tools::kColumnsPerLevel * sizeof(std::int64_t));
  const size_t value = PyLong_AsSize_t(wanted.ptr());
  if (PyErr_Occurred() != nullptr || value > kMaxLevels) {
    PyErr_Clear();
    throw py::value_error("levels is too large: " +
                          py::str(static_cast<const py::handle&>(wanted)).cast<std::string>());
  }
  return value;
}

// How many messages run between two looks at Python's pending signals.
constexpr long kMessagesBetweenSignalChecks = 4096;

// What the corrections of a replay took, by the names Python sees.
py::dict correctionsDict(const limitbook_tools::Corrections& c) {
  py::dict counts;
  counts["rows"] = c.rows;
  counts["levels"] = c.levels;
  counts["rows_agreed"] = c.rowsAgreed;
  counts["levels_emptied"] = c.levelsEmptied;
  counts["shares_trimmed"] = c.sharesTrimmed;
  counts["shares_added"] = c.sharesAdded;
  counts["unknown_messages"] = c.unknownMessages;
  counts["unknown_shares_taken"] = c.unknownSharesTaken;
  return counts;
}

// The cells of the array lobster_book returns, in memory mapped for them
// alone and written ahead a step at a time as rows come, in huge pages
// where the kernel offers them: one fault for every 4 kB page of a large
// book, on a virtual machine above all, costs more than the replay itself.
// Each step adds an eighth, so the memory kept ahead stays a small part of
// the array. The mapping starts and grows at huge-page boundaries, and
// moves (its page tables, never its cells) to a boundary when it cannot
// grow in place, so that its pages stay huge.
class Cells {
 public:
  Cells() : mMemory(reserveAligned(kHugePage)), mBytes(kHugePage) {
    if (::mmap(mMemory, mBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
               0) == MAP_FAILED) {
      ::munmap(mMemory, mBytes);
      throw std::bad_alloc();
    }
    prepare(0);
  }
  Cells(const Cells&) = delete;
  Cells& operator=(const Cells&) = delete;
  ~Cells() { ::munmap(mMemory, mBytes); }

  std::int64_t* data() { return static_cast<std::int64_t*>(mMemory); }
  size_t capacity() const { return mBytes / sizeof(std::int64_t); }

  // Makes room for at least `count` cells, keeping those written; throws
  // std::bad_alloc.
  void grow(size_t count) {
    const size_t bytes = roundUp(std::max(bytesFor(count), mBytes + mBytes / 8), kHugePage);
    void* moved = ::mremap(mMemory, mBytes, bytes, 0);
    if (moved == MAP_FAILED) {
      void* const target = reserveAligned(bytes);
      moved = ::mremap(mMemory, mBytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, target);
      if (moved == MAP_FAILED) {
        ::munmap(target, bytes);
        throw std::bad_alloc();
      }
    }
    const size_t kept = mBytes;
    mMemory = moved;
    mBytes = bytes;
    prepare(kept);
  }

  // Gives back the room beyond the first `count` cells.
  void shrink(size_t count) {
    const size_t bytes = bytesFor(count);
    if (bytes < mBytes && ::mremap(mMemory, mBytes, bytes, 0) != MAP_FAILED) {
      mBytes = bytes;
    }
  }

 private:
  // Populating ahead is only faster; a kernel without it faults pages in
  // as they are written.
#ifdef MADV_POPULATE_WRITE
  static constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
  static constexpr int kPopulateWrite = 23;  // Linux 5.14
#endif
  static constexpr size_t kPage = 4096;
  static constexpr size_t kHugePage = size_t{2} << 20;

  static size_t roundUp(size_t bytes, size_t unit) {
    if (bytes > std::numeric_limits<size_t>::max() - unit) {
      throw std::bad_alloc();
    }
    return (bytes + unit - 1) / unit * unit;
  }

  // `bytes` of address space at a huge-page boundary, reserved without
  // access or memory behind it, for a mapping to be placed in.
  static void* reserveAligned(size_t bytes) {
    const size_t span = roundUp(bytes, kHugePage) + kHugePage;
    void* const reserved =
        ::mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
      throw std::bad_alloc();
    }
    char* const begin = static_cast<char*>(reserved);
    const size_t skipped =
        (kHugePage - reinterpret_cast<std::uintptr_t>(begin) % kHugePage) % kHugePage;
    char* const aligned = begin + skipped;
    // The slack on either side goes back at once.
    if (skipped != 0) {
      ::munmap(begin, skipped);
    }
    char* const end = aligned + bytes;
    if (end != begin + span) {
      ::munmap(end, static_cast<size_t>(begin + span - end));
    }
    return aligned;
  }

  // Asks for huge pages and writes the pages from byte `from` on ahead.
  void prepare(size_t from) {
    char* const begin = static_cast<char*>(mMemory);
    ::madvise(begin, mBytes, MADV_HUGEPAGE);
    const size_t first = from / kPage * kPage;
    ::madvise(begin + first, mBytes - first, kPopulateWrite);
  }

  // Whole pages, at least one, so that an empty array has memory of its
  // own too.
  static size_t bytesFor(size_t count) {
    if (count > (std::numeric_limits<size_t>::max() - kHugePage) / sizeof(std::int64_t)) {
      throw std::bad_alloc();
    }
    return std::max(roundUp(count * sizeof(std::int64_t), kPage), kPage);
  }

  void* mMemory;
  size_t mBytes;
};

// Replays `replay` through the exchange in-process, a message at a time,
// and returns a row of `columns` cells per message as an array that owns
// the memory they were written in (no copy). For each message read,
// `step(book, cells)` applies it to `book` (replay.apply) and fills its
// row, before or after as the row needs. The array grows with the rows
// that parsed, so a malformed file fails at its first bad row in little
// memory, and any file is read once, so a pipe replays as the file it
// carries. Runs without the interpreter lock and stops at a signal whose
// handler raises.
template <typename Step>
py::array_t<std::int64_t> replayRows(limitbook_tools::LobsterReplay& replay, size_t columns,
                                     Step step) {
  std::unique_ptr<Cells> cells;
  size_t row = 0;
  {
    const py::gil_scoped_release unlocked;
    cells = std::make_unique<Cells>();
    limitbook_tools::ReplayedBook book("LOBSTER");
    for (long message = 1; replay.read(); ++message, ++row) {
      if (message % kMessagesBetweenSignalChecks == 0) {
        checkSignals();
      }
      if (row + 1 > cells->capacity() / columns) {
        cells->grow((row + 1) * columns);
      }
      step(book, cells->data() + row * columns);
    }
    cells->shrink(row * columns);
  }
  std::int64_t* const data = cells->data();
  const py::capsule owner(cells.release(), [](void* owned) { delete static_cast<Cells*>(owned); });
  return py::array_t<std::int64_t>({row, columns}, data, owner);
}

// Opens a replay of `messages` and `orderbook` (empty for none), without
// the interpreter lock: opening a FIFO waits for its writer.
std::unique_ptr<limitbook_tools::LobsterReplay> openReplay(
    const std::string& messages, const std::string& orderbook,
    limitbook_tools::LobsterConverter::Positions positions) {
  const py::gil_scoped_release unlocked;
  return std::make_unique<limitbook_tools::LobsterReplay>(messages, orderbook, positions,
                                                          checkSignals);
}

// limitbook's book after every message of a LOBSTER replay, in the layout
// of LOBSTER's orderbook file. The exchange is driven by calls, not text.
py::array_t<std::int64_t> replayBook(const std::string& messages, const std::string& orderbook,
                                     const py::object& levelsWanted,
                                     limitbook_tools::Corrections& corrections) {
  const auto replay =
      openReplay(messages, orderbook, limitbook_tools::LobsterConverter::Positions::kUntracked);
  const size_t fileLevels = replay->levels();
  const size_t levels =
      levelsArgument(levelsWanted, orderbook.empty() || fileLevels == 0 ? 10 : fileLevels);
  if (!orderbook.empty() && fileLevels != 0 && levels > fileLevels) {
    raiseValueError(std::to_string(levels) + " levels asked for, but " + orderbook + " has " +
                    std::to_string(fileLevels) + ": the levels beyond could not be exact");
  }
  auto book =
      replayRows(*replay, levels * limitbook_tools::kColumnsPerLevel,
                 [&replay, levels](limitbook_tools::ReplayedBook& exchange, std::int64_t* cells) {
                   replay->apply(exchange);
                   exchange.writeRow(levels, cells);
                 });
  corrections = replay->corrections();
  return book;
}

// Where the order each message names stood in limitbook's book before the
// message: one row of (volume ahead, rank) per message, -1 and -1 where
// the replay does not know the order.
py::array_t<std::int64_t> replayQueue(const std::string& messages, const std::string& orderbook) {
  const auto replay =
      openReplay(messages, orderbook, limitbook_tools::LobsterConverter::Positions::kTracked);
  return replayRows(*replay, 2,
                    [&replay](limitbook_tools::ReplayedBook& exchange, std::int64_t* cells) {
                      const auto position = replay->converter().positionBefore(replay->message());
                      cells[0] = position ? position->volumeAhead : -1;
                      cells[1] = position ? static_cast<std::int64_t>(position->rank) : -1;
                      replay->apply(exchange);
                    });
}

// Runs `replay()`, raising a file that cannot be opened or read as the
// OSError Python raises for it (FileNotFoundError, PermissionError, ...),
// naming the path argument as given, and any other replay error as
// ValueError.
template <typename Replay>
py::object replayFiles(const py::object& messages, const py::object& orderbook,
                       const std::string& messagesPath, Replay replay) {
  try {
    return replay();
  } catch (const limitbook_tools::FileError& error) {
    raiseOSError(error, error.path() == messagesPath ? messages : orderbook);
  } catch (const limitbook_tools::ReplayError& error) {
    raiseValueError(error.what());
  }
}

constexpr const char* kLobsterBookDoc =
    R"(limitbook's book after every message of a LOBSTER message file.

lobster_book(messages, orderbook=None, levels=None, *, return_corrections=False)
    -> numpy.ndarray, or (numpy.ndarray, dict) with return_corrections

messages, orderbook: paths of a LOBSTER message file and, optionally, the
orderbook file that comes with it. The messages are replayed through the
C++ exchange with the rules of limitbook-lobster: with the orderbook file,
the book is corrected after every message to equal the file's row on every
level it shows; without it, the book is what the message file alone gives
(an order cancelled while beyond the file's levels leaves no message and
stays for ever, behind the levels the file covers).

Returns an int64 array with one row per message in LOBSTER's orderbook
layout: ask price, ask size, bid price, bid size per level, best level
first, prices times 10,000; a level that does not exist shows 9999999999
(ask) or -9999999999 (bid) and size 0. With the orderbook file the array
equals it. levels defaults to the orderbook file's level count, or 10
without one; more levels than the file has raise ValueError.

With return_corrections=True it also returns what the corrections took,
as limitbook-lobster --stats prints it: a dict of rows, levels,
rows_agreed, levels_emptied, shares_trimmed, shares_added,
unknown_messages and unknown_shares_taken.

Paths are str, bytes or os.PathLike, in any encoding the system takes;
levels any integer (anything with __index__ but a bool). The files are
read once, in order, so a pipe or FIFO gives the array of the file it
carries; a line may hold at most 65536 bytes. Raises OSError for a file
that cannot be opened or read, ValueError for a malformed row
("<file>:<line>: <reason>") or a bad levels value, TypeError for arguments
of the wrong type. Runs without the interpreter lock; Ctrl-C raises
KeyboardInterrupt, also while a stream keeps it waiting.
)";

constexpr const char* kLobsterQueueDoc =
    R"(Where the order each message names stood in its queue, for a LOBSTER replay.

lobster_queue(messages, orderbook=None) -> numpy.ndarray

Replays the messages (and the corrections of the orderbook file, if given)
as lobster_book does, and returns an int64 array with one row per message:
(volume_ahead, rank), the shares and the orders ahead of the order the
message names in limitbook's book just before the message applies; rank 0
is the front of the queue. A new order (type 1) shows the place it takes on
arrival, behind every order at its price. A message about an order placed
before the file starts, or forgotten by a correction, and a message that
names no resting order (types 5, 6 and 7), show -1 and -1.

In-process, a partial cancel or execution cuts the order in place, so it
keeps its priority, as at the venue. Each row takes time logarithmic in
the length of its queue, however long the queues grow.

Errors as for lobster_book.
)";

constexpr const char* kLobsterFillsDoc =
    R"(When hypothetical orders would have filled in a LOBSTER pair's queues, as the replay knows them.

lobster_fills(messages, orderbook, orders) -> fills

The model of itch_fills, on the pair replayed through the C++ exchange with
its corrections (as lobster_book replays it; orderbook=None replays the
messages alone): exact for the orders the
messages placed; the liquidity the corrections add for orders placed before
the file, or beyond its levels, queues behind the orders of earlier messages,
and an execution of an order the file never placed counts as one ahead.

orders: float64 (n, 5), one order a row: arrival time (seconds after
midnight, taken to the nearest nanosecond), side (1 buy, -1 sell), limit
price (ticks: dollars times 10,000), shares, cancel time or NaN for none.
Returns float64 (m, 6), every order's rows in order, each in time order:
order index, time, event (1 take, 2 queue, 3 through, 4 cross, 5 cancel,
6 end), shares, price, shares ahead just before (0 for a take).
limitbook-lobster --fills writes the same rows.

Raises ValueError for a row at fault ("orders row <i>: <reason>") and as
lobster_book does; OSError for a file that cannot be read. Runs without the
interpreter lock; Ctrl-C raises KeyboardInterrupt.
)";

constexpr const char* kLobsterHistoryDoc =
    R"(A LOBSTER pair's book, as the story of its levels.

lobster_history(messages, orderbook=None) -> {"changes": ..., "trades": ..., "start": ns, "end": ns}

The book as lobster_book replays the pair (its corrections included); the
trades are its visible and hidden executions (types 4 and 5). A time that
goes back is taken as the one before it.
)";

}  // namespace

void defineLobster(py::module_& module) {
  static const std::string lobsterHistoryDoc =
      std::string(kLobsterHistoryDoc) + kHistoryArraysDoc +
      "\nRaises ValueError as lobster_book does; OSError for a file that cannot be\n"
      "read. Runs without the interpreter lock; Ctrl-C raises KeyboardInterrupt.\n";
  module.def(
      "lobster_history",
      [](const py::object& messages, const py::object& orderbook) {
        const std::string messagesPath = pathBytes(messages);
        const std::string orderbookPath = orderbook.is_none() ? "" : pathBytes(orderbook);
        return replayFiles(messages, orderbook, messagesPath, [&] {
          limitbook_tools::BookHistory history;
          {
            const py::gil_scoped_release unlocked;
            history = limitbook_tools::lobsterHistory(messagesPath, orderbookPath, checkSignals);
          }
          return py::object(historyDict(std::move(history)));
        });
      },
      py::arg("messages"), py::arg("orderbook") = py::none(), lobsterHistoryDoc.c_str());

  module.def(
      "lobster_fills",
      [](const py::object& messages, const py::object& orderbook, const FloatArray& orders) {
        const std::string messagesPath = pathBytes(messages);
        const std::string orderbookPath = orderbook.is_none() ? "" : pathBytes(orderbook);
        std::vector<limitbook_tools::HypotheticalOrder> wanted =
            hypotheticalOrders(orders, "LOBSTER");
        return replayFiles(messages, orderbook, messagesPath, [&] {
          std::vector<limitbook_tools::Fill> rows;
          {
            const py::gil_scoped_release unlocked;
            rows = limitbook_tools::lobsterFills(messagesPath, orderbookPath, std::move(wanted),
                                                 checkSignals);
          }
          return py::object(fillsArray(rows));
        });
      },
      py::arg("messages"), py::arg("orderbook"), py::arg("orders"), kLobsterFillsDoc);

  module.def(
      "lobster_book",
      [](const py::object& messages, const py::object& orderbook, const py::object& levels,
         bool returnCorrections) -> py::object {
        const std::string messagesPath = pathBytes(messages);
        const std::string orderbookPath = orderbook.is_none() ? "" : pathBytes(orderbook);
        limitbook_tools::Corrections corrections;
        py::object book = replayFiles(messages, orderbook, messagesPath, [&] {
          return replayBook(messagesPath, orderbookPath, levels, corrections);
        });
        if (!returnCorrections) {
          return book;
        }
        return py::make_tuple(book, correctionsDict(corrections));
      },
      py::arg("messages"), py::arg("orderbook") = py::none(), py::arg("levels") = py::none(),
      py::kw_only(), py::arg("return_corrections") = false, kLobsterBookDoc);

  module.def(
      "lobster_queue",
      [](const py::object& messages, const py::object& orderbook) {
        const std::string messagesPath = pathBytes(messages);
        const std::string orderbookPath = orderbook.is_none() ? "" : pathBytes(orderbook);
        return replayFiles(messages, orderbook, messagesPath,
                           [&] { return replayQueue(messagesPath, orderbookPath); });
      },
      py::arg("messages"), py::arg("orderbook") = py::none(), kLobsterQueueDoc);
}

}  // namespace limitbook_python
