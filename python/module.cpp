// The `limitbook` Python module: the exchange itself, in-process, and the
// console program's whole road (parser, exchange, printer) as a function.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "IExchange.h"
#include "LobsterReplay.h"
#include "MyHelper.h"
#include "ReplayedBook.h"
#include "Tradehall.h"
#include "TradehallEvents.h"

namespace py = pybind11;

namespace {

using Talvoro::Exchange::IExchange;
using Talvoro::Exchange::Tradehall;

// (name, value) of every result code, in order: the members of
// limitbook.Result.
const std::pair<const char*, int> kResultCodes[] = {
    {"NO_ERROR", IExchange::eNO_ERROR},
    {"INTERNAL_SYSTEM_FAILURE", IExchange::eINTERNAL_SYSTEM_FAILURE},
    {"NONEXISTENT_ORDER", IExchange::eNONEXISTENT_ORDER},
    {"UNKNOWN_STOCK_CODE", IExchange::eUNKNOWN_STOCK_CODE},
    {"INVALID_ORDER_PRICE", IExchange::eINVALID_ORDER_PRICE},
    {"INVALID_ORDER_VOLUME", IExchange::eINVALID_ORDER_VOLUME},
};

// A stock code from Python: a str, as UTF-8. Anything else raises TypeError
// before a request starts, so that every code in a book can be handed back
// to a callback as the str it was.
std::string stockCode(const py::handle& code) {
  if (!PyUnicode_Check(code.ptr())) {
    throw py::type_error("a stock code is a str, not " +
                         std::string(py::str(py::type::of(code).attr("__name__"))));
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(code.ptr(), &size);
  if (data == nullptr) {
    throw py::error_already_set();
  }
  return {data, static_cast<size_t>(size)};
}

// The stock list of Exchange(stocks): None for the default, else a list or
// tuple of str.
std::vector<std::string> stockCodes(const py::handle& stocks) {
  if (stocks.is_none()) {
    return {"BHP", "RIO", "ANZ"};
  }
  if (!py::isinstance<py::list>(stocks) && !py::isinstance<py::tuple>(stocks)) {
    throw py::type_error("the stock list is a list or tuple of str, not " +
                         std::string(py::str(py::type::of(stocks).attr("__name__"))));
  }
  std::vector<std::string> codes;
  for (const py::handle code : stocks) {
    codes.push_back(stockCode(code));
  }
  return codes;
}

// An exchange driven from Python. The C++ callbacks are registered once and
// call whichever Python callables the attributes hold at that moment.
class PyExchange {
 public:
  PyExchange(const std::vector<std::string>& stocks, py::tuple results)
      : mExchange(stocks), mResults(std::move(results)) {
    // Each callable is held for its call: the callback may replace the
    // attribute that was its only reference.
    mExchange.registerOnOrderAdded([this](int exchOrderId, int clientOrderId, int code) {
      const py::object callback = onOrderAdded;
      if (!callback.is_none()) {
        callback(exchOrderId, clientOrderId, result(code));
      }
    });
    mExchange.registerOnOrderRemoved([this](int exchOrderId, int code) {
      const py::object callback = onOrderRemoved;
      if (!callback.is_none()) {
        callback(exchOrderId, result(code));
      }
    });
    mExchange.registerOnBestPriceFeed(
        [this](const std::string& stock, double bid, long bidVolume, double ask, long askVolume) {
          const py::object callback = onBestPrice;
          if (!callback.is_none()) {
            callback(stock, bid, bidVolume, ask, askVolume);
          }
        });
  }

  void addOrder(const py::object& stock, bool bidSide, double price, long qty, int clientOrderId) {
    const std::string code = stockCode(stock);
    const Request request(*this, "add_order");
    mExchange.AddOrder(code, bidSide, price, qty, clientOrderId);
  }

  void removeOrder(int exchOrderId) {
    const Request request(*this, "remove_order");
    mExchange.RemoveOrder(exchOrderId);
  }

  py::object reduceOrder(int exchOrderId, long qty) {
    const Request request(*this, "reduce_order");
    return result(mExchange.reduceOrder(exchOrderId, qty));
  }

  void reserve(size_t orders, size_t levels) {
    const Request request(*this, "reserve");
    mExchange.reserve(orders, levels);
  }

  void trim() {
    const Request request(*this, "trim");
    mExchange.trim();
  }

  py::list depth(const py::object& stock, bool bidSide, size_t maxLevels) const {
    py::list levels;
    for (const Talvoro::Exchange::DepthLevel& level :
         mExchange.getDepth(stockCode(stock), bidSide, maxLevels)) {
      levels.append(py::make_tuple(level.price, level.volume, level.orders));
    }
    return levels;
  }

  py::list queue(const py::object& stock, bool bidSide, double price) const {
    py::list orders;
    for (const Talvoro::Exchange::Order& order :
         mExchange.getOrders(stockCode(stock), bidSide, price)) {
      orders.append(py::make_tuple(order.getId(), order.getQty()));
    }
    return orders;
  }

  py::object queuePosition(int exchOrderId) const {
    const auto position = mExchange.getQueuePosition(exchOrderId);
    if (!position) {
      return py::none();
    }
    return py::make_tuple(position->rank, position->volumeAhead);
  }

  size_t orderCount(const py::object& stock) const {
    return mExchange.getOrderCount(stockCode(stock));
  }

  // The callbacks; None silences one.
  py::object onOrderAdded = py::none();
  py::object onOrderRemoved = py::none();
  py::object onBestPrice = py::none();

  // For the garbage collector: the callables may refer back to the exchange.
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(onOrderAdded.ptr());
    Py_VISIT(onOrderRemoved.ptr());
    Py_VISIT(onBestPrice.ptr());
    return 0;
  }
  void clear() {
    onOrderAdded = py::none();
    onOrderRemoved = py::none();
    onBestPrice = py::none();
  }

 private:
  // Marks a request under way: the books are mid-change while its callbacks
  // run, so neither a callback nor another thread (which runs while a
  // callback waits) may start another request on this exchange.
  class Request {
   public:
    Request(PyExchange& exchange, const char* what) : mExchange(exchange) {
      if (mExchange.mBusy) {
        throw std::runtime_error(std::string("limitbook.Exchange.") + what +
                                 (mExchange.mBusyThread == std::this_thread::get_id()
                                      ? "() called from a callback of the same exchange"
                                      : "(): the exchange is in use by another thread"));
      }
      mExchange.mBusy = true;
      mExchange.mBusyThread = std::this_thread::get_id();
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() { mExchange.mBusy = false; }

   private:
    PyExchange& mExchange;
  };

  py::object result(int code) const {
    if (code >= 0 && static_cast<size_t>(code) < mResults.size()) {
      return mResults[static_cast<size_t>(code)];
    }
    return py::int_(code);
  }

  Tradehall mExchange;
  py::tuple mResults;  // limitbook.Result's members, by value
  bool mBusy = false;
  std::thread::id mBusyThread;  // the thread whose request is under way
};

// How many lines run between two looks at Python's pending signals.
constexpr size_t kLinesBetweenSignalChecks = size_t{1} << 16;

// Lets Python handle its pending signals; throws the exception a handler
// raised (KeyboardInterrupt for Ctrl-C). Called without the interpreter
// lock, which it takes for the moment.
void checkSignals() {
  const py::gil_scoped_acquire locked;
  if (PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
}

// The console program's output for `lines`, started afresh: the same
// parser, exchange and printer, ids from 0 on a counter of its own, for
// the stock codes `stocks`. Runs
// without the interpreter lock and stops at a signal whose handler raises.
std::vector<std::string> runLines(const std::string& input,
                                  const std::vector<std::string>& stocks) {
  std::ostringstream out;
  Talvoro::Exchange::TradehallEvents events(out);
  Tradehall exchange(stocks, Tradehall::IdCounter::kOwn);
  Talvoro::Exchange::registerPrinter(exchange, events);
  Helper::LineBuffers buffers;
  std::string_view rest(input);
  for (size_t count = 1; !rest.empty(); ++count) {
    if (count % kLinesBetweenSignalChecks == 0) {
      checkSignals();
    }
    const size_t end = rest.find('\n');
    Helper::processLine(rest.substr(0, end), exchange, buffers);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  std::vector<std::string> printed;
  std::istringstream text(out.str());
  for (std::string line; std::getline(text, line);) {
    printed.push_back(std::move(line));
  }
  return printed;
}

// Joins the items of `lines` into the console's input: each item a line
// (or, with newlines in it, several), str items as UTF-8.
std::string gatherInput(const py::iterable& lines) {
  std::string input;
  for (const py::handle item : lines) {
    if (py::isinstance<py::bytes>(item)) {
      char* data = nullptr;
      Py_ssize_t size = 0;
      PyBytes_AsStringAndSize(item.ptr(), &data, &size);
      input.append(data, static_cast<size_t>(size));
    } else if (py::isinstance<py::str>(item)) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
      if (data == nullptr) {
        throw py::error_already_set();
      }
      input.append(data, static_cast<size_t>(size));
    } else {
      throw py::type_error("limitbook.run() takes lines as str or bytes, not " +
                           std::string(py::str(py::type::of(item).attr("__name__"))));
    }
    input.push_back('\n');
  }
  return input;
}

// A path argument (str, bytes or os.PathLike) as the bytes the operating
// system takes, whatever their encoding.
std::string pathBytes(const py::object& path) {
  return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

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

// Raises ValueError with `what`, whose file names may be any bytes.
[[noreturn]] void raiseValueError(std::string_view what) {
  const auto message = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(what.data(), static_cast<Py_ssize_t>(what.size()), "backslashreplace"));
  if (!message) {
    throw py::error_already_set();
  }
  PyErr_SetObject(PyExc_ValueError, message.ptr());
  throw py::error_already_set();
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
    const py::object& path = error.path() == messagesPath ? messages : orderbook;
    const py::object reason = py::str(std::strerror(error.error()));
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error.error(), reason, path).ptr());
    throw py::error_already_set();
  } catch (const limitbook_tools::ReplayError& error) {
    raiseValueError(error.what());
  }
}

constexpr const char* kReserveDoc = R"(reserve(orders, levels)

Makes room ahead of need for `orders` resting orders at `levels` price
levels in all, however spread over stocks, sides, prices and ids: until
trim(), while no more rest, no request takes memory from the system or
touches a fresh page. Each book makes room for them all. Raises MemoryError,
keeping the reservation before, when the room cannot be made.)";

constexpr const char* kModuleDoc = R"(The limitbook exchange, in-process.

An exchange keeps one order book per supported stock: bids and asks, each a
ladder of price levels, each level a queue of orders in arrival order. It
never matches orders. Every add request takes the next exchange order id,
accepted or not; the exchange answers through callbacks.

    import limitbook
    ex = limitbook.Exchange()          # BHP, RIO, ANZ
    ex.on_order_added = print
    ex.add_order("BHP", True, 10.5, 100, 7)
    limitbook.run(["buy BHP 10.5 100 1", "remove 0"])
    book = limitbook.lobster_book("messages.csv", "orderbook.csv")

lobster_book replays LOBSTER market data and returns the book after every
message as a NumPy array; lobster_queue returns where the order each
message names stood in its queue.
)";

constexpr const char* kExchangeDoc = R"(An exchange: one order book per supported stock.

Exchange(stocks=None): supports the stock codes of `stocks` (a list or tuple of
str), or "BHP", "RIO" and "ANZ" when omitted. A repeated code gets one book.

Requests:
  add_order(stock, bid_side, price, qty, client_order_id)
  remove_order(exch_order_id)
  reduce_order(exch_order_id, qty)    the order keeps its place in its queue

Every add_order call takes the next exchange order id, accepted or not, from
one counter shared by every Exchange of the process (ids are never issued
twice). An add is checked for stock, then price (must be > 0), then quantity
(must be > 0); the first failure decides the result code and the request
changes nothing but the counter. Once id 2147483647 has been issued, every
further add fails with Result.INTERNAL_SYSTEM_FAILURE and id -1.

Callbacks, plain attributes, None to silence one, called synchronously in
the order the exchange fires them:
  on_order_added(exch_id, client_id, code)       after every add_order
  on_order_removed(exch_id, code)                after every remove_order
  on_best_price(stock, bid, bid_volume, ask, ask_volume)
      when a request moved a book's best bid or best ask (price or volume),
      before that request's on_order_added/on_order_removed; an empty side
      shows 0 and 0.
`code` is a limitbook.Result (an IntEnum). A callback may read the exchange
(depth, order_count) but may not make a request on it: that raises
RuntimeError ("called from a callback of the same exchange") and changes
nothing. A request from another thread while one is under way (its
callbacks may let other threads run) raises RuntimeError ("the exchange is
in use by another thread") and changes nothing.

Stock codes are str, here as in every call; anything else raises TypeError
before anything changes.

Views, which change nothing: depth(stock, bid_side, max_levels),
queue(stock, bid_side, price), queue_position(exch_order_id) and
order_count(stock).
)";

constexpr const char* kAddDoc = R"(Adds an order: a bid when bid_side is True, else an ask.

stock: str; bid_side: bool; price: float; qty: int (64-bit);
client_order_id: int (32-bit), echoed back unchecked.
Answers through on_best_price (if the best price moved) and then
on_order_added(exch_id, client_id, code).

If a callback raises, the exception propagates out of add_order: by then
the book holds the order (if it was accepted) and the id is used up; the
callbacks after the one that raised are not called.
)";

constexpr const char* kRemoveDoc = R"(Removes a resting order by its exchange order id.

Answers through on_best_price (if the best price moved) and then
on_order_removed(exch_id, code); code is Result.NONEXISTENT_ORDER when this
exchange holds no order with that id.

If a callback raises, the exception propagates out of remove_order: by then
the order has left its book; the callbacks after the one that raised are
not called.
)";

constexpr const char* kReduceDoc =
    R"(Takes qty shares off a resting order, which keeps its place in its queue.

This is how venues treat an order whose size is cut, by its owner or by a
partial fill; remove_order and a new add_order would send it to the back.
Returns Result.NO_ERROR, firing on_best_price when the best level's volume
moved. A cut of all that is left, or more, removes the order as
remove_order does (on_best_price if the top moved, then on_order_removed).
Returns Result.NONEXISTENT_ORDER for an id that rests nowhere and
Result.INVALID_ORDER_VOLUME for qty <= 0, changing nothing and firing
nothing. The console has no such command.
)";

constexpr const char* kQueueDoc = R"(The queue at one price of one side of a stock's book.

Returns [(exch_id, qty), ...], front first: the order that came first and
has not left is served first. Client ids are not kept (on_order_added hands
them back). An unknown stock or a price without orders (NaN, 0 or less
included) gives []. Costs time
for the orders returned, not for the book; changes nothing, fires nothing.
)";

constexpr const char* kQueuePositionDoc = R"(Where a resting order stands in its queue.

Returns (rank, volume_ahead): the orders ahead of it (0 at the front) and
their summed quantity (clamped to 2**63 - 1); None for an id that rests
nowhere. Costs time for the orders ahead of it.
)";

constexpr const char* kDepthDoc =
    R"(The first max_levels price levels of one side of a stock's book.

Returns [(price, volume, orders), ...], best first (highest bid, lowest
ask); volume is the level's summed quantity, clamped to 2**63 - 1 as the
feed shows it. An unknown stock gives []. Changes nothing, fires nothing.
)";

constexpr const char* kRunDoc = R"(The console program's output for command lines, as a list of str.

lines: any iterable of str (encoded as UTF-8) or bytes; each item is one
line, and an item with newlines in it is cut into lines as the console
reads them. A str or bytes itself raises TypeError: it is not a list of
lines. The commands run through the console's own parser, exchange and
printer, on a fresh exchange whose ids count from 0 on a counter of its
own: other exchanges' ids are untouched. stocks, a list or tuple of str,
replaces the console's "BHP", "RIO" and "ANZ", as in Exchange(stocks).
Returns the lines the program would print, without their newlines. Other Python threads run while the
commands do, and a signal stops the run: Ctrl-C raises KeyboardInterrupt
within a moment, however long the input.
)";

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

}  // namespace

PYBIND11_MODULE(_limitbook, module) {
  module.doc() = kModuleDoc;

  py::list members;
  for (const auto& [name, value] : kResultCodes) {
    members.append(py::make_tuple(name, value));
  }
  const py::object result = py::module_::import("enum").attr("IntEnum")(
      "Result", members, py::arg("module") = "limitbook");
  result.attr("__doc__") =
      "Result codes of the callbacks: NO_ERROR 0, INTERNAL_SYSTEM_FAILURE 1 (ids exhausted), "
      "NONEXISTENT_ORDER 2, UNKNOWN_STOCK_CODE 3, INVALID_ORDER_PRICE 4, INVALID_ORDER_VOLUME 5.";
  module.attr("Result") = result;
  py::list byValue;
  for (const auto& entry : kResultCodes) {
    byValue.append(result(entry.second));
  }
  const py::tuple results(byValue);

  py::class_<PyExchange> exchange(
      module, "Exchange", kExchangeDoc, py::custom_type_setup([](PyHeapTypeObject* heapType) {
        PyTypeObject* type = &heapType->ht_type;
        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
        type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
          Py_VISIT(Py_TYPE(self));
          auto* instance = reinterpret_cast<py::detail::instance*>(self);
          if (!instance->get_value_and_holder().holder_constructed()) {
            return 0;
          }
          return py::cast<const PyExchange&>(py::handle(self)).traverse(visit, arg);
        };
        type->tp_clear = [](PyObject* self) {
          auto* instance = reinterpret_cast<py::detail::instance*>(self);
          if (instance->get_value_and_holder().holder_constructed()) {
            py::cast<PyExchange&>(py::handle(self)).clear();
          }
          return 0;
        };
      }));
  exchange
      .def(py::init([results](const py::object& stocks) {
             return std::make_unique<PyExchange>(stockCodes(stocks), results);
           }),
           py::arg("stocks") = py::none())
      .def_readwrite("on_order_added", &PyExchange::onOrderAdded,
                     "on_order_added(exch_id, client_id, code), or None.")
      .def_readwrite("on_order_removed", &PyExchange::onOrderRemoved,
                     "on_order_removed(exch_id, code), or None.")
      .def_readwrite("on_best_price", &PyExchange::onBestPrice,
                     "on_best_price(stock, bid, bid_volume, ask, ask_volume), or None.")
      .def("add_order", &PyExchange::addOrder, py::arg("stock"), py::arg("bid_side").noconvert(),
           py::arg("price"), py::arg("qty"), py::arg("client_order_id"), kAddDoc)
      .def("remove_order", &PyExchange::removeOrder, py::arg("exch_order_id"), kRemoveDoc)
      .def("reduce_order", &PyExchange::reduceOrder, py::arg("exch_order_id"), py::arg("qty"),
           kReduceDoc)
      .def("depth", &PyExchange::depth, py::arg("stock"), py::arg("bid_side").noconvert(),
           py::arg("max_levels"), kDepthDoc)
      .def("queue", &PyExchange::queue, py::arg("stock"), py::arg("bid_side").noconvert(),
           py::arg("price"), kQueueDoc)
      .def("queue_position", &PyExchange::queuePosition, py::arg("exch_order_id"),
           kQueuePositionDoc)
      .def("order_count", &PyExchange::orderCount, py::arg("stock"),
           "The number of orders resting in the stock's book (0 for an unknown stock).")
      .def("reserve", &PyExchange::reserve, py::arg("orders"), py::arg("levels"), kReserveDoc)
      .def("trim", &PyExchange::trim,
           "Ends the reservation: memory above what the resting orders need goes back.");

  module.def(
      "run",
      [](const py::iterable& lines, const py::object& stocks) {
        // A str or bytes iterates by character or byte, never by line.
        if (py::isinstance<py::str>(lines) || py::isinstance<py::bytes>(lines) ||
            PyByteArray_Check(lines.ptr()) != 0) {
          throw py::type_error("limitbook.run() takes an iterable of lines, not a single " +
                               std::string(py::str(py::type::of(lines).attr("__name__"))) +
                               ": pass [text], or text.splitlines()");
        }
        const std::vector<std::string> codes = stockCodes(stocks);
        const std::string input = gatherInput(lines);
        std::vector<std::string> printed;
        {
          const py::gil_scoped_release unlocked;
          printed = runLines(input, codes);
        }
        return printed;
      },
      py::arg("lines"), py::arg("stocks") = py::none(), kRunDoc);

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
