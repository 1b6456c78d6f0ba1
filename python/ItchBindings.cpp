// NASDAQ ITCH in Python: limitbook.itch_stocks, the stocks of a day and how
// many of its messages concern each one's book, and limitbook.itch_lobster,
// one stock's LOBSTER rows as arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "history/ItchHistory.h"
#include "itch/ItchBooks.h"
#include "itch/ItchFills.h"
#include "itch/ItchLobster.h"
#include "itch/ItchLookahead.h"
#include "itch/ItchMeasures.h"
#include "itch/ItchReader.h"
#include "itch/ItchSnapshots.h"
#include "itch/LobsterPairFiles.h"
#include "lobster/HypotheticalOrders.h"
#include "lobster/LobsterRows.h"

namespace limitbook_python {

namespace {

// The messages that change an order book, by the locate in their header.
bool isBookMessage(char type) {
  // An R is not among these: countStocks handles it first, as the message that opens a stock's
  // count. Types outside the list, such as P for a trade against a hidden order, fall to the
  // default and are not counted.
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

// A reader of the day at `path` that hears Ctrl-C while it reads, however
// many of the file's bytes make no message.
std::unique_ptr<limitbook_tools::ItchReader> openDay(const std::string& path) {
  // checkSignals takes the interpreter lock itself, so everything that opens a day here does so
  // inside a gil_scoped_release. What a signal handler raises travels out of the read as an
  // exception that is neither a FileError nor a ReplayError, so the catch clauses in defineItch
  // let it pass to Python unchanged.
  auto reader = std::make_unique<limitbook_tools::ItchReader>(path, checkSignals);
  reader->setOnRead(checkSignals);
  return reader;
}

// A stock the directory names.
struct NamedStock {
  // The bytes as the directory holds them; itch_stocks makes them printable only when it builds
  // the dict's keys.
  std::string code;
  std::uint16_t locate;
  // Starts at 0 when the R is read and counts only the messages that come after it.
  std::uint64_t bookMessages;
};

// Every stock the directory names, in its order.
std::vector<NamedStock> countStocks(const std::string& path) {
  // No ItchBooks is built here: messages are only sorted by type and locate, so a message that
  // makes no sense for a book is still counted.
  const auto reader = openDay(path);
  // Holds indexes and not pointers, because `stocks` moves its elements as it grows.
  std::unordered_map<std::uint16_t, size_t> byLocate;  // where in `stocks`
  std::vector<NamedStock> stocks;
  limitbook_tools::itch::Message message;
  while (reader->next(message)) {
    if (message.type() == 'R') {
      // emplace leaves an entry that is already there alone and reports false, so a second R for
      // the same locate neither adds a stock nor resets its count. The same code under another
      // locate does make a second entry, which itch_stocks tells apart.
      if (byLocate.emplace(message.locate(), stocks.size()).second) {
        // The code field starts at byte 11 of an R, after type, locate, tracking number and
        // timestamp (1 + 2 + 2 + 6). It is copied into a string because `message` is filled again
        // on the next turn.
        stocks.push_back({std::string(message.stock(11)), message.locate(), 0});
      }
    } else if (isBookMessage(message.type())) {
      // A locate that no R has named yet is skipped, so the order of the messages matters: the
      // directory entry has to come before the messages it is to count.
      const auto found = byLocate.find(message.locate());
      if (found != byLocate.end()) {
        ++stocks[found->second].bookMessages;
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
change an order book (A, F, E, C, X, D and U) carrying its locate. Bytes of
a code that are not printable ASCII, and backslashes, show as \xNN. A code
the directory names for a second locate keeps its entry as CODE@LOCATE,
with a RuntimeWarning.

Paths are str, bytes or os.PathLike, in any encoding the system takes.
Raises OSError for a file that cannot be opened or read, ValueError for a
file that is not well-framed ITCH ("<file>: byte <n>: <reason>"). Runs
without the interpreter lock; Ctrl-C raises KeyboardInterrupt.
)";

// One stock's rows, as the arrays itch_lobster returns.
class ArrayRows : public limitbook_tools::RowSink {
 public:
  // With 10 levels a book row has 40 cells: ask price, ask size, bid price and bid size for each
  // level.
  ArrayRows(size_t levels, bool queues)
      : mCells(limitbook_tools::kColumnsPerLevel * levels), mQueues(queues) {}

  // `book` must point at mCells values; they are copied before this returns, so the caller may
  // reuse its buffer. Each call adds one row to every table kept, which keeps row i of messages,
  // book and queue about the same event.
  void write(const limitbook_tools::LobsterRow& row, const std::int64_t* book) override {
    // All six values become doubles so that they fit one float64 array: a time of 34200500000000
    // ns is stored as 34200.5. A double holds whole numbers exactly up to 2^53.
    messages.insert(messages.end(),
                    {static_cast<double>(row.time) / 1e9, static_cast<double>(row.type),
                     static_cast<double>(row.orderId), static_cast<double>(row.size),
                     static_cast<double>(row.price), static_cast<double>(row.direction)});
    // The parameter `book` hides the member of the same name, hence the this->.
    this->book.insert(this->book.end(), book, book + mCells);
    // Without queues the vector stays empty, and itch_lobster then returns a pair and never looks
    // at it.
    if (mQueues) {
      queue.insert(queue.end(), {row.volumeAhead, row.rank});
    }
  }

  // The column count arrayOf needs to turn the flat `book` into rows.
  size_t cells() const { return mCells; }

  // The three tables are flat, one row after another, and public so that itch_lobster can move
  // them into arrays without a copy once the replay is over.
  std::vector<double> messages;
  std::vector<std::int64_t> book;
  std::vector<std::int64_t> queue;

 private:
  size_t mCells;
  bool mQueues;
};

// Applies every message of `reader` through `lobster` (anything with
// apply(message)), Ctrl-C heard; a fault is a ReplayError naming its byte.
template <typename Applier>
void readDay(limitbook_tools::ItchReader& reader, const limitbook_tools::ItchBooks& books,
             Applier& lobster) {
  // `books` has to be the object `lobster` was built on, as it is in each caller, so that the
  // lookahead and the applier work on the same state.
  limitbook_tools::ItchLookahead ahead(reader, books);
  limitbook_tools::itch::Message message;
  while (ahead.next(message)) {
    try {
      // Only an ItchFault is translated. A FileError from the read, or an exception from a signal
      // handler, goes through as it is and reaches the handler meant for it.
      lobster.apply(message);
    } catch (const limitbook_tools::ItchFault& fault) {
      // The fault itself says only what is wrong; the reader adds the file and the byte from the
      // message's offset. The bindings turn a ReplayError into ValueError.
      throw limitbook_tools::ReplayError(reader.faultAt(message.offset(), fault.what()));
    }
  }
}

// The rows of `stock`; throws ValueError's text as ReplayError.
void lobsterRows(const std::string& path, const std::string& stock, size_t levels,
                 limitbook_tools::ItchLobster::Window window, bool queues, ArrayRows& rows) {
  // Runs without the interpreter lock, so it fills `rows`, plain C++ vectors, and leaves the
  // arrays to the caller.
  const auto reader = openDay(path);
  limitbook_tools::ItchBooks books;
  // Set by the callback below while the day is replayed, so it has its final value only after
  // readDay.
  bool named = false;
  limitbook_tools::ItchLobster lobster(books, levels, window, queues,
                                       [&](std::string_view code) -> limitbook_tools::RowSink* {
                                         // The first locate whose code matches gets the sink and
                                         // the rest get nullptr. Testing `named` as well keeps a
                                         // second locate with the same code from mixing its rows
                                         // into the same tables.
                                         if (code != stock || named) {
                                           return nullptr;
                                         }
                                         named = true;
                                         return &rows;
                                       });
  readDay(*reader, books, lobster);
  // Known only once the whole day has been read, since a directory entry may come at any point. An
  // empty result alone would not tell: a stock may be named and have no rows in the window.
  if (!named) {
    throw limitbook_tools::ReplayError(path + ": no stock " + stock + " in the directory");
  }
}

// Maps the pages of memory handed to it, on a thread of its own, while the
// replay goes on: the first touch of gigabytes of rows costs the kernel's
// faults, which a second core can take. The pages' contents are left as
// they are, so the replay may write them at the same time.
class Prefaulter {
 public:
  Prefaulter() : mThread([this] { run(); }) {}
  // The thread holds `this`, so a copy or a move would leave it working on another object's queue.
  Prefaulter(const Prefaulter&) = delete;
  Prefaulter& operator=(const Prefaulter&) = delete;
  ~Prefaulter() {
    {
      // mDone changes under the mutex so that the thread cannot test it, find it false, and fall
      // asleep just after the notification has gone by.
      const std::lock_guard<std::mutex> lock(mMutex);
      mDone = true;
    }
    // Sent after the lock is released, so the woken thread need not wait for it at once.
    mWake.notify_one();
    // Waits for a madvise call under way to end. After this the thread touches no memory, so the
    // owner may free what it handed over.
    mThread.join();
  }

  // Takes an address and a length, not ownership: the memory must stay allocated until this object
  // is destroyed. It returns at once and does not wait for the pages.
  void add(void* memory, size_t bytes) {
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mWaiting.emplace_back(memory, bytes);
    }
    mWake.notify_one();
  }

 private:
  // The lock is held throughout except around madvise. Memory of 10000 bytes that starts 16 bytes
  // into a page is passed on as 10016 bytes from the start of that page.
  void run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      // The predicate is tested before sleeping and after every wake-up, so memory added before
      // the thread got here is not missed and a spurious wake-up does nothing.
      mWake.wait(lock, [this] { return mDone || !mWaiting.empty(); });
      // Tested before the queue, so destruction does not wait for the entries still queued, only
      // for the one in progress.
      if (mDone) {
        return;  // what is left is touched as it is written
      }
      // Binds to a copy of the pair, which therefore outlives the pop_front that follows.
      const auto [memory, bytes] = mWaiting.front();
      mWaiting.pop_front();
      // Mapping gigabytes can take long; with the lock held, add would stall the replay for that
      // time.
      lock.unlock();
      // From the page the memory starts in (madvise takes whole pages); a
      // hint: where the kernel lacks it, the rows fault as they are written.
      const size_t into = reinterpret_cast<std::uintptr_t>(memory) % 4096;
      ::madvise(static_cast<char*>(memory) - into, bytes + into, MADV_POPULATE_WRITE);
      // The wait at the top of the loop needs the lock held, and so does reading mWaiting.
      lock.lock();
    }
  }

  // Guards mWaiting and mDone, the state that the replay's thread and mThread share.
  std::mutex mMutex;
  std::condition_variable mWake;
  // Served first in, first out, so memory is mapped in the order the stocks were named.
  std::deque<std::pair<void*, size_t>> mWaiting;
  // Goes from false to true once, in the destructor.
  bool mDone = false;
  std::thread mThread;  // last: it starts once the rest is made
};

// Rows of doubles left unwritten until written (a vector would write each
// value twice, zeros first), freed unless handed to an array; huge pages
// where a stock's rows fill several, so that gigabytes of snapshots take
// fewer first-touch faults.
class RowMemory {
 public:
  // The values are indeterminate until written, so whoever allocates must see to it that every one
  // is written before array() hands them to Python.
  explicit RowMemory(size_t values) : mValues(values) {
    constexpr size_t kHugePage = size_t{2} << 20;
    // At least one byte, because malloc may answer a request for 0 bytes with null, which would be
    // taken below for a lack of memory.
    const size_t bytes = std::max<size_t>(1, values * sizeof(double));
    // From 16 MiB on. A stock at 10 levels and one row a second from 09:30 to 16:00 takes 23401 *
    // 41 * 8 = 7675528 bytes and goes to malloc; at ten rows a second it takes 234001 * 41 * 8 =
    // 76752328 bytes and gets huge pages.
    const bool huge = bytes >= 8 * kHugePage;
    // aligned_alloc wants a size that is a multiple of the alignment, so the 76752328 bytes above
    // are rounded up to 37 pages of 2 MiB, 77594624 bytes. Memory from either call is released
    // with std::free, so the destructor need not know which was used.
    mData = static_cast<double*>(
        huge ? std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage)
             : std::malloc(bytes));
    // Tested before the madvise below, which needs a real address.
    if (mData == nullptr) {
      throw std::bad_alloc();
    }
    if (huge) {
      ::madvise(mData, bytes, MADV_HUGEPAGE);  // a hint: without it, small pages
    }
  }
  // The source is left with null, which its destructor can free without effect. Only the pointer
  // moves, not the memory: addresses given to the Prefaulter stay valid when the vector of stocks
  // grows and moves its elements.
  RowMemory(RowMemory&& other) noexcept
      : mData(std::exchange(other.mData, nullptr)), mValues(other.mValues) {}
  // Two objects with the same pointer would free it twice, so there is no copying, and only
  // construction can move.
  RowMemory(const RowMemory&) = delete;
  RowMemory& operator=(const RowMemory&) = delete;
  RowMemory& operator=(RowMemory&&) = delete;
  // Does nothing once array() or a move has taken the pointer.
  ~RowMemory() { std::free(mData); }

  double* data() const { return mData; }
  // The bytes the values take, without the rounding up to whole huge pages.
  size_t bytes() const { return mValues * sizeof(double); }

  // A NumPy array of `columns` columns that owns the memory.
  py::array_t<double> array(size_t columns) {
    // Hands the memory over without copying it: the capsule becomes the array's base and frees it
    // when the last array that refers to it is gone. Since mData is null afterwards, this can be
    // called once for each object. Needs the interpreter lock, as it creates Python objects.
    double* const data = std::exchange(mData, nullptr);
    py::capsule keeper(data, [](void* memory) { std::free(memory); });
    return py::array_t<double>({mValues / columns, columns}, data, keeper);
  }

 private:
  // Null once the memory belongs to an array or to another RowMemory.
  double* mData;
  size_t mValues;
};

// The snapshots of the chosen stocks, each a float64 array of a row per
// grid time: the time in seconds, then the cells. Every row is written
// once, when its stock's book next changes or at the end.
class ArraySnapshots : public limitbook_tools::ItchSnapshots::Sink {
 public:
  // One column for the time and four for each level: 41 with 10 levels.
  ArraySnapshots(limitbook_tools::ItchSnapshots::Grid grid, size_t levels)
      : mGrid(grid), mColumns(1 + limitbook_tools::kColumnsPerLevel * levels) {}

  // Has to be called for a locate before row or rows is. It allocates the stock's whole table at
  // once, a row for every time of the grid, so the table never grows or moves while it is filled.
  void named(std::uint16_t locate) override {
    // The table reaches up to the highest locate seen: locate 7 in an empty mAt makes it 8 long.
    // The slots in between read 0, which is also a valid index, so only a locate that was named
    // may be looked up.
    if (locate >= mAt.size()) {
      mAt.resize(size_t{locate} + 1);
    }
    // Taken before the emplace_back, when the size is still the index the new element is about to
    // get.
    mAt[locate] = stocks.size();
    stocks.emplace_back(locate, RowMemory(mGrid.size() * mColumns));
    // From here on the other thread maps these pages while rows() may already be writing to them.
    mPrefaulter.add(stocks.back().second.data(), stocks.back().second.bytes());
  }

  void row(std::uint16_t locate, size_t index, const std::int64_t* cells) override {
    // One grid time is the range [index, index + 1).
    rows(locate, index, index + 1, cells);
  }

  // Writes the same book into every grid row of [from, to): from 5 to 8 fills rows 5, 6 and 7. A
  // stock whose book stays still over many grid times is thus written in one call.
  void rows(std::uint16_t locate, size_t from, size_t to, const std::int64_t* cells) override {
    // Rows lie one after another, so with 41 columns row 3 starts at value 123.
    double* into = stocks[mAt[locate]].second.data() + from * mColumns;
    // The cells are turned into doubles once and then copied into each row. `cells` must hold
    // mColumns - 1 values, the time being no part of it. The buffer is a member so that its memory
    // is reused from call to call.
    mRow.assign(cells, cells + mColumns - 1);
    const size_t cellCount = mColumns - 1;
    for (size_t index = from; index < to; ++index, into += mColumns) {
      // The grid's own time in seconds, not that of the message that led to the call.
      into[0] = static_cast<double>(mGrid.time(index)) / 1e9;
      for (size_t cell = 0; cell < cellCount; ++cell) {
        into[1 + cell] = mRow[cell];
      }
    }
  }

  size_t columns() const { return mColumns; }

  // (locate, rows) in the directory's order.
  std::vector<std::pair<std::uint16_t, RowMemory>> stocks;

 private:
  // A copy, used for the number of rows and for the time of each.
  limitbook_tools::ItchSnapshots::Grid mGrid;
  size_t mColumns;
  std::vector<size_t> mAt;  // by locate: index in stocks
  // Scratch for rows(); it means nothing between calls.
  std::vector<double> mRow;
  // Declared last so that it is destroyed first: its thread has been joined before `stocks` frees
  // the memory that thread may be touching.
  Prefaulter mPrefaulter;
};

// Samples the day at `path` into `rows`; the codes by locate into `codes`.
void snapshotRows(const std::string& path, const std::vector<std::string>& stocks, size_t levels,
                  limitbook_tools::ItchSnapshots::Grid grid, ArraySnapshots& rows,
                  std::vector<std::string>& codes) {
  // The order of the steps matters: replay the day, check that all the chosen stocks were named,
  // finish the grid, then read the codes from `books`, which ends with this function.
  const auto reader = openDay(path);
  limitbook_tools::ItchBooks books;
  limitbook_tools::ItchSnapshots snapshots(books, levels, grid, stocks, rows,
                                           limitbook_tools::ItchSnapshots::Order::kByStock);
  readDay(*reader, books, snapshots);
  // Checked before finish, so that a misspelt code costs no time filling tables that would be
  // thrown away.
  if (const auto unnamed = snapshots.firstUnnamed()) {
    throw limitbook_tools::ReplayError(path + ": no stock " + *unnamed + " in the directory");
  }
  // Writes the rows after each stock's last change. RowMemory does not clear its memory, so
  // without this call those rows would reach Python with whatever was there.
  snapshots.finish();
  // Pushed in the order of rows.stocks, so that codes[i] belongs to rows.stocks[i]; itch_snapshots
  // pairs them by index.
  for (const auto& [locate, values] : rows.stocks) {
    codes.push_back(limitbook_tools::itch::printableCode(books.code(locate)));
  }
}

// A time of the snapshots' grid: None for `otherwise`, seconds after
// midnight (a number), or HH:MM:SS.
std::uint64_t gridTime(const py::object& value, const char* name, std::uint64_t otherwise);

// "09:30:00" gives 34200000000000, 34200 seconds in nanoseconds. `name` is the Python argument, so
// the error says which of start and end is at fault.
std::uint64_t timeArgument(const std::string& text, const char* name) {
  std::uint64_t nanoseconds = 0;
  if (!limitbook_tools::parseTimeOfDay(text, nanoseconds)) {
    throw py::value_error(std::string(name) +
                          " must be a time of day, HH:MM:SS, up to 24:00:00, not '" + text + "'");
  }
  return nanoseconds;
}

// Writes the pairs of `pairs` from the day at `path`.
void writePairs(const std::string& path, limitbook_tools::LobsterPairSet& pairs, size_t levels,
                limitbook_tools::ItchLobster::Window window) {
  // Unlike the array functions this sends each stock's rows to the sinks of `pairs`; choose is
  // asked for every code the replay offers, and decides which get one.
  const auto reader = openDay(path);
  limitbook_tools::ItchBooks books;
  limitbook_tools::ItchLobster lobster(books, levels, window, false,
                                       [&](std::string_view code) { return pairs.choose(code); });
  readDay(*reader, books, lobster);
  // Reached only if the whole day was replayed without a throw, which is what lets a failed call
  // leave the directory as it was.
  pairs.commit(path);
}

constexpr const char* kItchLobsterFilesDoc =
    R"(Write chosen stocks' LOBSTER pairs from an ITCH 5.0 day, as limitbook-itch --lobster does.

itch_lobster_files(path, directory, stocks, levels=10, start="09:30:00", end="16:00:00",
                   date=None) -> {code: rows}

Writes CODE_DATE_STARTMS_ENDMS_message_LEVELS.csv and ..._orderbook_LEVELS.csv
into `directory` for every code of `stocks` (a list of str), with the rows
itch_lobster returns. `date` (a str, YYYY-MM-DD) defaults to the one the
file's name starts with (MMDDYYYY). The files are written under hidden
temporary names and renamed once the whole day has been read and every file
is complete: a call that raises leaves the directory as it was.
Returns the rows written for each stock.

Raises ValueError for a stock the directory does not name, a code that
cannot name a file, a date that is not YYYY-MM-DD or none at all, and what
itch_lobster raises it for; TypeError for a date that is not a str; OSError
for a file that cannot be read or written. Runs without the interpreter
lock; Ctrl-C raises KeyboardInterrupt.
)";

constexpr const char* kItchLobsterDoc =
    R"(One stock's LOBSTER rows from an ITCH 5.0 day, as arrays.

itch_lobster(path, stock, levels=10, start="09:30:00", end="16:00:00", queue=False)
    -> (messages, book) or (messages, book, queue)

Replays every stock's order-level book from the file and returns the rows
`limitbook-itch --lobster` writes for `stock` over [start, end):
messages, float64 (n, 6) in LOBSTER's message layout (time in seconds after
midnight, type, order id, size, price times 10,000, direction), and book,
int64 (n, 4 * levels), the first levels after each row (ask price, ask size,
bid price, bid size per level; a missing level 9999999999 or -9999999999 and
size 0). A row of types 1 to 4 is there when it changes those levels; rows of
types 5, 6 and 7 always. With queue=True, also queue, int64 (n, 2): the
shares and the orders ahead of the order the row names before it applies
(for a new order, on arrival), -1 and -1 for types 5, 6 and 7.

Paths are str, bytes or os.PathLike. Raises OSError for a file that cannot be
read, ValueError for a file that is not well-formed ITCH ("<file>: byte <n>:
<reason>"), a stock the directory does not name, levels outside 1 to 1000,
or times that are not HH:MM:SS with start before end. Runs without the
interpreter lock; Ctrl-C raises KeyboardInterrupt.
)";

// The rows of `orders` over the day at `path`, as itch_fills returns them.
std::vector<limitbook_tools::Fill> fillRows(
    const std::string& path, const std::string& stock,
    std::vector<limitbook_tools::HypotheticalOrder> orders) {
  // Follows the same steps as readDay with ItchFills as the applier: each message goes through the
  // lookahead to apply, and an ItchFault comes out as a ReplayError naming the byte.
  const auto reader = openDay(path);
  limitbook_tools::ItchBooks books;
  // The orders are moved in, as nothing here needs them again; the rows refer to them by index.
  limitbook_tools::ItchFills fills(books, std::move(orders));
  limitbook_tools::ItchLookahead ahead(*reader, books);
  limitbook_tools::itch::Message message;
  while (ahead.next(message)) {
    try {
      fills.apply(message);
    } catch (const limitbook_tools::ItchFault& fault) {
      throw limitbook_tools::ReplayError(reader->faultAt(message.offset(), fault.what()));
    }
  }
  // Called once the last message is applied, since orders still open at the end of the day get
  // their closing row only then.
  std::vector<limitbook_tools::Fill> rows = fills.finish();
  // Asked of the directory itself: with no orders, none is left unnamed.
  const auto& directory = books.directory();
  // `directory` lists locates, so each is turned into its code for the comparison. An unknown
  // stock would otherwise look like a stock in which no order was filled.
  if (std::none_of(directory.begin(), directory.end(),
                   [&](const std::uint16_t locate) { return books.code(locate) == stock; })) {
    throw limitbook_tools::ReplayError(path + ": no stock " + stock + " in the directory");
  }
  return rows;
}

// Seconds above 0 as whole nanoseconds (at least one); else ValueError
// "<rule>, not <seconds>".
std::uint64_t positiveNanoseconds(double seconds, const char* rule) {
  // Written as !(seconds > 0) so that NaN is refused too. Infinity is sorted out before llround,
  // whose result for it is unspecified. The last test refuses what rounds to nothing: 0.0000000004
  // s is 0.4 ns and becomes 0, while 0.0000000006 s becomes 1.
  if (!(seconds > 0) || !std::isfinite(seconds) || std::llround(seconds * 1e9) < 1) {
    // Python's own repr, so that the message shows the number the way the caller would write it.
    throw py::value_error(std::string(rule) + ", not " +
                          py::repr(py::float_(seconds)).cast<std::string>());
  }
  return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

// The snapshots' default grid: 09:30:00 to 16:00:00.
constexpr std::uint64_t kOpen = 34200 * std::uint64_t{1000000000};
// The factor is 64 bits wide because the product, 57600000000000, does not fit in 32. Both bounds
// serve the clock of itch_measures as well.
constexpr std::uint64_t kClose = 57600 * std::uint64_t{1000000000};

std::uint64_t gridTime(const py::object& value, const char* name, std::uint64_t otherwise) {
  // None is dealt with by the caller's default, so each argument can have its own: kOpen for
  // start, kClose for end.
  if (value.is_none()) {
    return otherwise;
  }
  if (py::isinstance<py::str>(value)) {
    return timeArgument(value.cast<std::string>(), name);
  }
  const auto seconds = value.cast<double>();
  // Stated as a negated range so that NaN, which fails every comparison, is refused. 86400 itself
  // is allowed, to agree with the 24:00:00 that the text form takes.
  if (!(seconds >= 0 && seconds <= 86400)) {
    throw py::value_error(std::string(name) + " must be a time of day, not " +
                          py::repr(value).cast<std::string>());
  }
  // Rounded and not cut off, so that a fraction a double cannot hold exactly still gives the
  // nearest nanosecond: 34200.5 becomes 34200500000000.
  return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

constexpr const char* kItchSnapshotsDoc =
    R"(The books of an ITCH 5.0 day on a clock, for every stock or those chosen.

itch_snapshots(path, stocks=None, every=1.0, levels=10, start=None, end=None)
    -> {code: rows}

For each stock (every stock the directory names, in its order, when `stocks`
is None; else those of the list), a float64 array (n, 1 + 4 * levels): the
grid time in seconds after midnight, then per level ask price, ask size, bid
price, bid size (LOBSTER's layout and values for an empty level: price
9999999999 or -9999999999, size 0), the book as it stood after every message
at or before that time. The grid is start + k * every for every k that keeps
it at or before end (end included); the times are computed in whole
nanoseconds (every rounded to the nanosecond). start and end are seconds
after midnight or "HH:MM:SS", by default 09:30:00 and 16:00:00. One pass
over the day for every stock; limitbook-itch --snapshots writes the same
rows as CSV.

Raises ValueError for every <= 0, levels outside 1 to 1000, start after end,
a stock the directory does not name, and a file that is not well-formed ITCH;
OSError for a file that cannot be read. Runs without the interpreter lock;
Ctrl-C raises KeyboardInterrupt.
)";

constexpr const char* kItchMeasuresDoc =
    R"(The standard measures of market microstructure for chosen stocks of an ITCH 5.0 day.

itch_measures(path, stocks, levels=5, every=None, horizons=(1, 5, 30, 60))
    -> {code: {name: array, ..., "fleeting": share}}

One pass over the day, on its exact books; docs/measures.md states every
definition and its source. Per stock of `stocks` (a list of str), float64
arrays, times in seconds after midnight, prices in ticks, sizes in shares:
  touch       time, Pb, qb, Pa, qa, spread, weighted mid, imbalance, e: a row
              per message that changes the best price or the volume there
              (e the order-flow imbalance event of Cont, Kukanov and Stoikov)
  ofi_levels  time, e_1..e_levels: a row per message that changes a level
  clock       with every (seconds): time, e, e_1..e_levels, mid, dmid, a row
              per grid time after 09:30:00 up to 16:00:00, e summed over the
              interval that ends there
  trades      time, type (ord of E, C or P), direction, price, shares, mid,
              effective spread, then realized_h, impact_h per horizon
  orders      ref, time added, time left (NaN resting), how (1 executed, 2
              deleted, 3 replaced, 4 resting at the end), shares added,
              shares executed
and "fleeting": the share of orders added that were deleted at most 2 s
later with nothing executed.

Raises ValueError for a stock the directory does not name, levels outside 1
to 1000, every or a horizon not above 0, and a file that is not well-formed
ITCH; OSError for a file that cannot be read. Runs without the interpreter
lock; Ctrl-C raises KeyboardInterrupt.
)";

constexpr const char* kItchFillsDoc =
    R"(When hypothetical orders for one stock would have filled in an ITCH 5.0 day's own queues.

itch_fills(path, stock, orders) -> fills

orders: float64 (n, 5), one order a row: arrival time (seconds after midnight,
taken to the nearest nanosecond), side (1 buy, -1 sell), limit price (ticks:
dollars times 10,000), shares, cancel time or NaN for none. Each order arrives
after every message of the stock at or before its time, and never changes
the books; orders never see each other. Returns float64 (m, 6), every
order's rows in order, each in time order: order index, time, event (1 take,
2 queue, 3 through, 4 cross, 5 cancel, 6 end), shares, price, shares ahead
just before (0 for a take). limitbook-itch --fills writes the same rows.

Raises ValueError for a row at fault ("orders row <i>: <reason>"), a stock
the directory does not name, and a file that is not well-formed ITCH;
OSError for a file that cannot be read. Runs without the interpreter lock;
Ctrl-C raises KeyboardInterrupt.
)";

// The histories of `stocks` (no code twice) over the day at `path`, in
// their order.
std::vector<limitbook_tools::BookHistory> historiesOf(const std::string& path,
                                                      const std::vector<std::string>& stocks) {
  const auto reader = openDay(path);
  limitbook_tools::ItchBooks books;
  // Keeps one history for each element of `stocks`, found by its position there, which is why the
  // loop below can ask by index.
  limitbook_tools::ItchHistory recorder(books, stocks);
  readDay(*reader, books, recorder);
  std::vector<limitbook_tools::BookHistory> histories;
  for (size_t index = 0; index < stocks.size(); ++index) {
    // The first missing stock in the caller's order is the one reported, and only after the whole
    // day has been read.
    if (!recorder.named(index)) {
      throw limitbook_tools::ReplayError(path + ": no stock " + stocks[index] +
                                         " in the directory");
    }
    // Moved out, as a day's changes can be large and the recorder ends with this function.
    histories.push_back(std::move(recorder.history(index)));
  }
  return histories;
}

// Only the beginning of the docstring: defineItch adds kHistoryArraysDoc and the errors before it
// registers the function.
constexpr const char* kItchHistoriesDoc =
    R"(Chosen stocks' books over an ITCH 5.0 day, each as the story of its levels.

itch_histories(path, stocks) -> {code: {"changes": ..., "trades": ..., "start": ns, "end": ns}}

One pass over the day for every stock of `stocks` (a list of str), in its
order; limitbook-view reads them.
)";

}  // namespace

// Builds Python objects, so the caller must hold the interpreter lock again by now.
py::dict historyDict(limitbook_tools::BookHistory&& history) {
  // The rows are copied below as raw memory, so each struct has to be exactly its int64 fields
  // with no padding. A field added to LevelChange or Trade stops the build here; the column counts
  // 7 and 4 below and the docstring then have to change with it.
  static_assert(sizeof(limitbook_tools::LevelChange) == 7 * sizeof(std::int64_t));
  static_assert(sizeof(limitbook_tools::Trade) == 4 * sizeof(std::int64_t));
  // Turns a vector of structs into one flat vector of int64 that arrayOf can own: 3 changes become
  // 21 cells.
  const auto flat = [](const auto& rows) {
    using Row = typename std::decay_t<decltype(rows)>::value_type;
    std::vector<std::int64_t> cells(rows.size() * (sizeof(Row) / sizeof(std::int64_t)));
    // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
    if (!rows.empty()) {
      std::memcpy(cells.data(), rows.data(), rows.size() * sizeof(Row));
    }
    return cells;
  };
  py::dict tables;
  tables["changes"] = arrayOf(flat(history.changes), 7);
  history.changes = {};
  tables["trades"] = arrayOf(flat(history.trades), 4);
  tables["start"] = history.start;
  tables["end"] = history.end;
  return tables;
}

// Being const, this would be private to this file but for the extern declaration in Bindings.h,
// which gives it the linkage that lets other files use it.
const char* const kHistoryArraysDoc =
    R"(changes, int64 (n, 7): a row per change to a level, in the file's order:
time (nanoseconds after midnight), side (1 bid, -1 ask), price (ticks),
shares (added above 0, taken off below 0), orders (1 one arrived, -1 one
left, 0 one resized), then the best bid and best ask after it (ticks, 0 for
an empty side). A U is two changes at one time. Summed up to a row, the
changes at a (side, price) are the shares and orders resting there after it.
trades, int64 (m, 4): time, price (ticks, as printed), shares, the resting
order's side (for a hidden execution the side the file names). start and
end: the times of the file's first and last messages.
)";

// The functions share one pattern. Arguments are checked and converted with the interpreter lock
// held; the day is read inside a try block under gil_scoped_release, touching C++ data only;
// leaving the block, also by a throw, takes the lock back before a catch clause raises a Python
// error or the results are built. Keep Python objects out of the unlocked part.
void defineItch(py::module_& module) {
  static const std::string itchHistoriesDoc =
      std::string(kItchHistoriesDoc) + "\nA stock's history: " + kHistoryArraysDoc +
      "\nRaises ValueError for a stock the directory does not name and a file that is not\n"
      "well-formed ITCH; OSError for a file that cannot be read. Runs without the\n"
      "interpreter lock; Ctrl-C raises KeyboardInterrupt.\n";
  module.def(
      "itch_histories",
      [](const py::object& path, const py::object& stocks) {
        // Told apart here so that itch_histories(path, "ABC") gets a TypeError that names the
        // argument.
        if (py::isinstance<py::str>(stocks)) {
          throw py::type_error("stocks must be a list of str, not a str");
        }
        std::vector<std::string> chosen;
        for (const std::string& code : stocks.cast<std::vector<std::string>>()) {
          // Repeats are dropped, keeping the first place: ["A", "B", "A"] becomes ["A", "B"].
          // historiesOf relies on it.
          if (std::find(chosen.begin(), chosen.end(), code) == chosen.end()) {
            chosen.push_back(code);
          }
        }
        const std::string bytes = pathBytes(path);
        // Declared outside the try block so that it is still there once the lock is back.
        std::vector<limitbook_tools::BookHistory> histories;
        try {
          const py::gil_scoped_release unlocked;
          histories = historiesOf(bytes, chosen);
        } catch (const limitbook_tools::FileError& error) {
          // raiseOSError never returns, so the code after the handlers runs only with a complete
          // result. It is given the caller's own `path` object, not the bytes.
          raiseOSError(error, path);
        } catch (const limitbook_tools::ReplayError& error) {
          raiseValueError(error.what());
        }
        py::dict all;
        for (size_t index = 0; index < chosen.size(); ++index) {
          // histories[index] belongs to chosen[index], as historiesOf keeps the order it was
          // given.
          all[py::str(chosen[index])] = historyDict(std::move(histories[index]));
        }
        return all;
      },
      py::arg("path"), py::arg("stocks"), itchHistoriesDoc.c_str());

  module.def(
      "itch_fills",
      [](const py::object& path, const std::string& stock, const FloatArray& orders) {
        const std::string bytes = pathBytes(path);
        // Done while the lock is held, because it reads a NumPy array, and before the day is
        // opened, so that a bad row is reported without a long read.
        std::vector<limitbook_tools::HypotheticalOrder> wanted = hypotheticalOrders(orders, stock);
        std::vector<limitbook_tools::Fill> rows;
        try {
          const py::gil_scoped_release unlocked;
          rows = fillRows(bytes, stock, std::move(wanted));
        } catch (const limitbook_tools::FileError& error) {
          raiseOSError(error, path);
        } catch (const limitbook_tools::ReplayError& error) {
          raiseValueError(error.what());
        }
        return fillsArray(rows);
      },
      py::arg("path"), py::arg("stock"), py::arg("orders"), kItchFillsDoc);

  module.def(
      "itch_lobster",
      [](const py::object& path, const std::string& stock, long levels, const std::string& start,
         const std::string& end, bool queue) -> py::tuple {
        // `levels` is a signed long so that a negative number arrives here and is refused;
        // converted to size_t first it would be a huge count.
        if (levels < 1 || levels > 1000) {
          throw py::value_error("levels must be from 1 to 1000, not " + std::to_string(levels));
        }
        const limitbook_tools::ItchLobster::Window window{timeArgument(start, "start"),
                                                          timeArgument(end, "end")};
        // The window is half-open, so equal times would make it empty and are refused as well.
        if (window.from >= window.to) {
          throw py::value_error("start must come before end");
        }
        const std::string bytes = pathBytes(path);
        ArrayRows rows(static_cast<size_t>(levels), queue);
        try {
          const py::gil_scoped_release unlocked;
          lobsterRows(bytes, stock, static_cast<size_t>(levels), window, queue, rows);
        } catch (const limitbook_tools::FileError& error) {
          raiseOSError(error, path);
        } catch (const limitbook_tools::ReplayError& error) {
          raiseValueError(error.what());
        }
        const size_t cells = rows.cells();
        // Six columns, matching the six values ArrayRows::write appends for each row. The vector
        // is moved into the array, so no row is copied.
        py::array messages = arrayOf(std::move(rows.messages), 6);
        py::array book = arrayOf(std::move(rows.book), cells);
        if (!queue) {
          return py::make_tuple(messages, book);
        }
        // Two columns: the shares ahead, then the orders ahead.
        return py::make_tuple(messages, book, arrayOf(std::move(rows.queue), 2));
      },
      py::arg("path"), py::arg("stock"), py::arg("levels") = 10, py::arg("start") = "09:30:00",
      py::arg("end") = "16:00:00", py::arg("queue") = false, kItchLobsterDoc);

  module.def(
      "itch_lobster_files",
      [](const py::object& path, const py::object& directory,
         const std::vector<std::string>& stocks, long levels, const std::string& start,
         const std::string& end, const py::object& date) {
        if (levels < 1 || levels > 1000) {
          throw py::value_error("levels must be from 1 to 1000, not " + std::to_string(levels));
        }
        if (stocks.empty()) {
          throw py::value_error("stocks must name at least one stock");
        }
        // Each code becomes part of a file name, so this comes before anything is opened. A code
        // with '/' in it would otherwise point into another directory.
        for (const std::string& code : stocks) {
          if (!limitbook_tools::isFileSafeCode(code)) {
            throw py::value_error("the stock '" + code +
                                  "' cannot name a file (letters, digits, '.', '-', '_', '+')");
          }
        }
        const limitbook_tools::ItchLobster::Window window{timeArgument(start, "start"),
                                                          timeArgument(end, "end")};
        if (window.from >= window.to) {
          throw py::value_error("start must come before end");
        }
        const std::string bytes = pathBytes(path);
        std::string day;
        // An explicit date wins; the file's name is looked at only for None. An empty string from
        // dateOfFileName means that no date was found there.
        if (date.is_none()) {
          day = limitbook_tools::dateOfFileName(bytes);
          if (day.empty()) {
            throw py::value_error(
                "the file's name does not start with its date (MMDDYYYY): give date");
          }
        } else if (!py::isinstance<py::str>(date)) {
          throw py::type_error("date must be a str, YYYY-MM-DD, or None, not " +
                               py::str(py::type::of(date).attr("__name__")).cast<std::string>());
        } else {
          // Checked for its form because it too goes into the names of the files written.
          day = date.cast<std::string>();
          if (!limitbook_tools::isDate(day)) {
            throw py::value_error("date must be YYYY-MM-DD, not " +
                                  py::repr(date).cast<std::string>());
          }
        }
        const std::string folder = pathBytes(directory);
        std::vector<std::pair<std::string, size_t>> written;
        // A FileError here can be about the day or about a file being written. The handler
        // compares its path with `bytes`: for the day it reports the object the caller passed,
        // otherwise it decodes the system's name into a new str, whose reference reinterpret_steal
        // takes over.
        try {
          const py::gil_scoped_release unlocked;
          // Made first: a folder that cannot take files fails at once.
          limitbook_tools::LobsterPairSet pairs(folder, stocks, std::move(day), window,
                                                static_cast<size_t>(levels));
          writePairs(bytes, pairs, static_cast<size_t>(levels), window);
          // Read after writePairs has committed, and copied out because `pairs` ends with this
          // block.
          written = pairs.written();
        } catch (const limitbook_tools::FileError& error) {
          // A file of the day's pairs, named as the system names it.
          raiseOSError(error, error.path() == bytes
                                  ? path
                                  : py::reinterpret_steal<py::object>(
                                        PyUnicode_DecodeFSDefault(error.path().c_str())));
        } catch (const limitbook_tools::ReplayError& error) {
          raiseValueError(error.what());
        }
        py::dict rows;
        for (const auto& [code, count] : written) {
          rows[py::str(code)] = count;
        }
        return rows;
      },
      py::arg("path"), py::arg("directory"), py::arg("stocks"), py::arg("levels") = 10,
      py::arg("start") = "09:30:00", py::arg("end") = "16:00:00", py::arg("date") = py::none(),
      kItchLobsterFilesDoc);

  module.def(
      "itch_measures",
      [](const py::object& path, const std::vector<std::string>& stocks, long levels,
         const py::object& every, const std::vector<double>& horizons) {
        if (levels < 1 || levels > 1000) {
          throw py::value_error("levels must be from 1 to 1000, not " + std::to_string(levels));
        }
        if (stocks.empty()) {
          throw py::value_error("stocks must name at least one stock");
        }
        limitbook_tools::ItchMeasures::Options options;
        options.levels = static_cast<size_t>(levels);
        // The order of the horizons is kept, since the trades table has its columns for each
        // horizon in that order.
        for (const double horizon : horizons) {
          options.horizons.push_back(
              positiveNanoseconds(horizon, "horizons must be seconds above 0"));
        }
        // Without `every` the clock stays unset, and the same option decides below whether the
        // result has a "clock" table.
        if (!every.is_none()) {
          options.clock = limitbook_tools::ItchSnapshots::Grid{
              kOpen, kClose,
              positiveNanoseconds(every.cast<double>(),
                                  "every must be a number of seconds above 0")};
        }
        const std::string bytes = pathBytes(path);
        // Both live outside the try block because the tables are read from `measures` after the
        // lock has been taken back; `books` is declared first so that it outlives `measures`,
        // which was built on it.
        limitbook_tools::ItchBooks books;
        limitbook_tools::ItchMeasures measures(books, stocks, options);
        try {
          const py::gil_scoped_release unlocked;
          const auto reader = openDay(bytes);
          readDay(*reader, books, measures);
          // Raised from inside the try block, so it takes the same way to ValueError as a fault in
          // the file.
          if (const auto unnamed = measures.firstUnnamed()) {
            throw limitbook_tools::ReplayError(bytes + ": no stock " + *unnamed +
                                               " in the directory");
          }
          // Has to come before the tables are read: orders still resting get their row, with NaN
          // as the time left, at the end of the day.
          measures.finish();
        } catch (const limitbook_tools::FileError& error) {
          raiseOSError(error, path);
        } catch (const limitbook_tools::ReplayError& error) {
          raiseValueError(error.what());
        }
        py::dict all;
        for (const limitbook_tools::ItchMeasures::Stock& stock : measures.stocks()) {
          py::dict tables;
          const auto table = [](const std::vector<double>& values, size_t columns) {
            // `stock` is const, so the values are copied into a vector that the array can own.
            return arrayOf(std::vector<double>(values), columns);
          };
          tables["touch"] = table(stock.touch, measures.touchColumns());
          tables["ofi_levels"] = table(stock.ofiLevels, measures.ofiColumns());
          if (options.clock) {
            tables["clock"] = table(stock.clock, measures.clockColumns());
          }
          tables["trades"] = table(stock.trades, measures.tradeColumns());
          tables["orders"] = table(stock.orders, measures.orderColumns());
          size_t added = 0;
          size_t fleeting = 0;
          constexpr double kFleeting = 2.0;
          // Steps through the flat table a row at a time. Within a row, 1 is the time added, 2 the
          // time left, 3 how it ended and 5 the shares executed.
          for (size_t row = 0; row < stock.orders.size(); row += measures.orderColumns()) {
            const double* const order = stock.orders.data() + row;
            ++added;
            // An order added at 34200.0 and deleted at 34201.5 with nothing executed counts; one
            // deleted at 34203.0 does not, nor does one that was replaced. Orders that still rest
            // have NaN in column 2, but the test of column 3 has ruled them out already.
            if (order[3] == limitbook_tools::ItchMeasures::kDeleted && order[5] == 0 &&
                order[2] - order[1] <= kFleeting) {
              ++fleeting;
            }
          }
          // With no orders added there is no share to speak of, so the result is NaN and not a
          // division by zero. 3 fleeting orders of 12 give 0.25.
          tables["fleeting"] = added == 0
                                   ? std::nan("")
                                   : static_cast<double>(fleeting) / static_cast<double>(added);
          all[py::str(stock.code)] = tables;
        }
        return all;
      },
      py::arg("path"), py::arg("stocks"), py::arg("levels") = 5, py::arg("every") = py::none(),
      py::arg("horizons") = std::vector<double>{1, 5, 30, 60}, kItchMeasuresDoc);

  module.def(
      "itch_snapshots",
      [](const py::object& path, const py::object& stocks, double every, long levels,
         const py::object& start, const py::object& end) {
        const std::uint64_t step =
            positiveNanoseconds(every, "every must be a number of seconds above 0");
        if (levels < 1 || levels > 1000) {
          throw py::value_error("levels must be from 1 to 1000, not " + std::to_string(levels));
        }
        const limitbook_tools::ItchSnapshots::Grid grid{gridTime(start, "start", kOpen),
                                                        gridTime(end, "end", kClose), step};
        // Equal times are allowed, unlike in itch_lobster: the grid includes its end, so start ==
        // end gives one row.
        if (grid.start > grid.end) {
          throw py::value_error("start (" + py::repr(start).cast<std::string>() +
                                ") must not come after end (" + py::repr(end).cast<std::string>() +
                                ")");
        }
        // Stays empty for None, which ItchSnapshots takes as every stock the directory names.
        std::vector<std::string> chosen;
        if (!stocks.is_none()) {
          if (py::isinstance<py::str>(stocks)) {
            throw py::type_error("stocks must be a list of str, not a str");
          }
          chosen = stocks.cast<std::vector<std::string>>();
        }
        const std::string bytes = pathBytes(path);
        // Starts the prefaulting thread, but allocates no table yet: each is made when the replay
        // comes to the stock's name.
        ArraySnapshots rows(grid, static_cast<size_t>(levels));
        std::vector<std::string> codes;
        try {
          const py::gil_scoped_release unlocked;
          snapshotRows(bytes, chosen, static_cast<size_t>(levels), grid, rows, codes);
        } catch (const limitbook_tools::FileError& error) {
          raiseOSError(error, path);
        } catch (const limitbook_tools::ReplayError& error) {
          raiseValueError(error.what());
        }
        py::dict snapshots;
        for (size_t stock = 0; stock < rows.stocks.size(); ++stock) {
          // Takes the memory out of the RowMemory without a copy, which works once for each stock;
          // what is not handed over is freed with `rows`.
          snapshots[py::str(codes[stock])] = rows.stocks[stock].second.array(rows.columns());
        }
        return snapshots;
      },
      py::arg("path"), py::arg("stocks") = py::none(), py::arg("every") = 1.0,
      py::arg("levels") = 10, py::arg("start") = py::none(), py::arg("end") = py::none(),
      kItchSnapshotsDoc);

  module.def(
      "itch_stocks",
      [](const py::object& path) {
        const std::string bytes = pathBytes(path);
        std::vector<NamedStock> stocks;
        try {
          const py::gil_scoped_release unlocked;
          stocks = countStocks(bytes);
        } catch (const limitbook_tools::FileError& error) {
          raiseOSError(error, path);
        } catch (const limitbook_tools::ReplayError& error) {
          raiseValueError(error.what());
        }
        py::dict counts;
        for (const NamedStock& stock : stocks) {
          const std::string code = limitbook_tools::itch::printableCode(stock.code);
          // The first stock with a code gets the plain key. Later ones go on below, so the dict
          // has an entry for every locate counted.
          if (!counts.contains(code)) {
            counts[py::str(code)] = stock.bookMessages;
            continue;
          }
          std::string key = code;
          // The first turn always runs, as `key` starts out as a code already taken. If ABC is
          // named for locates 5 and 9, the keys are ABC and ABC@9; were there already an ABC@9,
          // the next try would be ABC@9@9.
          while (counts.contains(key)) {  // a code of the file's may hold '@' too
            key += "@" + std::to_string(stock.locate);
          }
          std::string warning = "the directory names " + code;
          warning += " again, for locate " + std::to_string(stock.locate);
          warning += ": its entry is " + key;
          // A nonzero result means that the caller's warning filters turned the warning into an
          // exception, which is then already set in Python; error_already_set carries it out, and
          // no dict is returned.
          if (PyErr_WarnEx(PyExc_RuntimeWarning, warning.c_str(), 1) != 0) {
            throw py::error_already_set();
          }
          counts[py::str(key)] = stock.bookMessages;
        }
        return counts;
      },
      py::arg("path"), kItchStocksDoc);
}

}  // namespace limitbook_python
