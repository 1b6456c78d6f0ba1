// limitbook-itch: replays a NASDAQ TotalView-ITCH 5.0 file, every stock's
// order-level book, and shows the books at the end of the day.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/FileIdentity.h"
#include "io/OutputFile.h"
#include "io/ProgressLine.h"
#include "itch/ItchBooks.h"
#include "itch/ItchFills.h"
#include "itch/ItchLobster.h"
#include "itch/ItchLookahead.h"
#include "itch/ItchReader.h"
#include "itch/ItchSnapshots.h"
#include "itch/LobsterPairFiles.h"
#include "lobster/HypotheticalOrders.h"
#include "lobster/LobsterRows.h"
#include "lobster/ReplayedBook.h"

namespace {

using limitbook_tools::ItchBooks;
using limitbook_tools::ItchFault;
using limitbook_tools::ItchFills;
using limitbook_tools::ItchLobster;
using limitbook_tools::ItchReader;
using limitbook_tools::LobsterPairSet;
using limitbook_tools::Output;
using limitbook_tools::ProgressLine;
using limitbook_tools::ReplayError;

// Printed by --help on standard output. The defaults named in this text (10 levels, 09:30:00,
// 16:00:00) are repeated by hand in Options, and the exit statuses in fail(), usageError() and
// refuse(), so a change on either side needs the other.
constexpr const char* kUsage =
    "usage: limitbook-itch FILE [--final-books N] [--stats]\n"
    "       limitbook-itch FILE --lobster DIR [--stock CODE[,CODE...]] [--levels N]\n"
    "                      [--from HH:MM:SS] [--to HH:MM:SS] [--date YYYY-MM-DD]\n"
    "       limitbook-itch FILE --fills ORDERS.csv [--out FILLS.csv]\n"
    "       limitbook-itch FILE --snapshots SECONDS [--levels N] [--stock CODE[,CODE...]]\n"
    "                      [--from HH:MM:SS] [--to HH:MM:SS] [--out BOOKS.csv]\n"
    "\n"
    "Replays the NASDAQ TotalView-ITCH 5.0 file FILE, as NASDAQ publishes it,\n"
    "plain or gzip-compressed (told by its content, not its name), through\n"
    "limitbook's books: every stock the directory (R) names, every order by its\n"
    "reference, at its place in its price's queue.\n"
    "\n"
    "  A, F     add the order at the back of its price's queue\n"
    "  E, C, X  take shares off the order in place: it keeps its priority; all\n"
    "           of its shares, or more, remove it\n"
    "  D        remove the order\n"
    "  U        remove the order and add its new reference, same side, at the\n"
    "           back of the new price's queue\n"
    "  others   change no book; types this tool does not know are skipped by\n"
    "           their length\n"
    "\n"
    "A message naming a reference the file never added (a file cut mid-day), or\n"
    "an add for a locate no R named, is counted and skipped.\n"
    "\n"
    "--final-books N   prints CSV on standard output, one line per stock in the\n"
    "    directory's order: CODE,LIVE_ORDERS, then its book at the end of the\n"
    "    file, N levels in LOBSTER's layout (ask price, ask size, bid price, bid\n"
    "    size per level, prices times 10,000; a missing level 9999999999 or\n"
    "    -9999999999 and size 0).\n"
    "--stats   prints on standard error the messages by type, the unknown\n"
    "    references, the skipped types, and nanoseconds per message.\n"
    "\n"
    "--lobster DIR   writes LOBSTER's pair of files for each chosen stock (every\n"
    "    stock with a row, without --stock) into DIR, named as LOBSTER names\n"
    "    them: CODE_DATE_FROMMS_TOMS_message_N.csv and ..._orderbook_N.csv.\n"
    "    Rows cover [--from, --to) (default 09:30:00 to 16:00:00; orders placed\n"
    "    before are in the first book rows), with N levels (--levels, default\n"
    "    10). The date is --date's, else the file name's (MMDDYYYY...).\n"
    "      A, F 1; E, C 4; X 2; D 3; U a 3 for the original order and a 1 for\n"
    "      the new one, each when it changes the first N levels; P 5; Q 6 (0,\n"
    "      shares, cross price, 0); H 7 (0, 0, -1 halted or paused, 0 quotation\n"
    "      only, 1 trading, 0). Times in seconds after midnight, nine decimals.\n"
    "    Files are written under hidden temporary names (.NAME.PID.N) and\n"
    "    renamed when all are complete; a run that fails or is interrupted\n"
    "    leaves the directory as it was.\n"
    "\n"
    "--fills ORDERS.csv   tells when hypothetical orders would have filled in\n"
    "    the day's own queues, without changing them. ORDERS.csv has the header\n"
    "    stock,time,side,price,shares,cancel (times in seconds after midnight,\n"
    "    cancel empty for none; side 1 buy, -1 sell; price in ticks, dollars\n"
    "    times 10,000). Writes CSV, order,time,event,shares,price,ahead, every\n"
    "    order's rows in time order, on standard output or to --out FILLS.csv\n"
    "    (written under a temporary name and renamed when complete). Events:\n"
    "      take     it arrived crossing the other side: a visible level taken\n"
    "      queue    an order behind it at its price executed\n"
    "      through  an order at a worse price on its side executed\n"
    "      cross    an order arrived on the other side at or through its price\n"
    "      cancel   it left at its cancel time with what it had left\n"
    "      end      it was left at the time of the file's last message\n"
    "    A row of ORDERS.csv at fault is \"ORDERS.csv:LINE: <reason>\", exit 1.\n"
    "\n"
    "--snapshots SECONDS   the books on a clock: for each stock (every stock\n"
    "    the directory names, without --stock; --stocks is the same option),\n"
    "    its first N levels (--levels, default 10) as they stood after every\n"
    "    message at or before each time --from + k x SECONDS up to --to, both\n"
    "    included (default 09:30:00 and 16:00:00), in LOBSTER's layout. CSV on\n"
    "    standard output or to --out BOOKS.csv (written under a temporary name\n"
    "    and renamed when complete): the header\n"
    "    stock,time,ask_price_1,ask_size_1,bid_price_1,bid_size_1,..., then a\n"
    "    row per time and stock, times in seconds with nine decimals.\n"
    "\n"
    "Exit status: 0 done; 1 a file that cannot be read, or a message at fault\n"
    "(\"limitbook-itch: FILE: byte N: <reason>\": a length that is not its\n"
    "type's, a file that ends inside a message, a reference added twice, a side\n"
    "other than B or S, an order of 0 shares or at price 0), a file that cannot\n"
    "be written, or a --stock the directory does not name; 2 a usage error,\n"
    "such as an output (--out, --lobster's files, standard output) that is an\n"
    "input; 130 and 143 interrupted by SIGINT or SIGTERM.\n";

constexpr int kUsageStatus = 2;
constexpr std::uint64_t kSecond = 1000000000;

// Returns the exit status rather than exiting, so that main() and run() can write "return
// usageError(...)" and their locals are still destroyed on the way out.
int usageError(const std::string& message) {
  std::fprintf(stderr,
               "limitbook-itch: %s\n"
               "Try 'limitbook-itch --help' for more information.\n",
               message.c_str());
  return kUsageStatus;
}

// Status 1 is for a run that was accepted and then went wrong; a command line that is turned down
// gets kUsageStatus.
int fail(const std::string& message) {
  std::fprintf(stderr, "limitbook-itch: %s\n", message.c_str());
  return 1;
}

// A command line the tool will not run, said in one line.
int refuse(const std::string& message) {
  // Unlike usageError(), this gives no hint at --help: the options are well formed, it is the
  // files they name that clash.
  std::fprintf(stderr, "limitbook-itch: %s\n", message.c_str());
  return kUsageStatus;
}

// A warning leaves the exit status alone: a run that only warns still ends with 0.
void warn(const std::string& message) {
  std::fprintf(stderr, "limitbook-itch: warning: %s\n", message.c_str());
}

// SIGINT, SIGTERM or SIGHUP, once received: the run stops where it reads
// next, its temporary files are removed, and the signal ends the process.
volatile std::sig_atomic_t gStopSignal = 0;

// The handler does nothing but store the number, since little else is allowed inside a signal
// handler. A second signal overwrites the first, so the process ends by the last one received.
extern "C" void onStopSignal(int signal) { gStopSignal = signal; }

// Thrown where a stop signal is heard.
struct Stopped {};

// Turns the flag into an exception in ordinary code, so that run()'s locals are unwound and
// destroyed before the process ends. It is called on the reader's reads and once more before each
// kind of output is completed.
void stopIfSignalled() {
  if (gStopSignal != 0) {
    throw Stopped{};
  }
}

void handleSignals() {
  // The empty braces zero the whole structure, so sa_flags holds no flag at all; the missing
  // SA_RESTART depends on this.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read waiting on a pipe returns, and the reader asks.
  // A signal ignored from the start (a shell's background job, nohup)
  // stays ignored.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    // With a null new action this call only reads the current one. Installing the handler first
    // and looking afterwards would briefly catch a signal that the parent had asked to ignore.
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      sigaction(signal, &action, nullptr);
    }
  }
  // A file size limit fails the write that passes it, reported as any
  // other, instead of killing the run silently with its files left.
  std::signal(SIGXFSZ, SIG_IGN);
}

// Ends the process by the signal that stopped it, as if unhandled.
[[noreturn]] void dieOfStopSignal() {
  // The number is copied once, so that the three uses below agree even if another signal changes
  // the flag in between.
  const int signal = gStopSignal;
  // The default action has to be back before the raise: otherwise raise() would run onStopSignal()
  // again and return. Dying by the signal lets a parent shell see an interrupted command instead
  // of an ordinary exit.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  // Only if the signal is blocked: the status a shell would show.
  // cppcheck-suppress unreachableCode
  std::_Exit(128 + signal);
}

// The command line once parsed: main() fills it and run() only reads it. Empty strings and zeros
// stand for "not given", which is why main() refuses an empty file name and a snapshot interval of
// 0. Times are nanoseconds after midnight.
struct Options {
  std::string file;
  long finalLevels = 0;  // 0: no final books
  bool stats = false;
  std::string lobster;              // the directory of LOBSTER files; empty: none
  std::vector<std::string> stocks;  // empty: every stock with a row
  long levels = 10;
  // 34200 is 9 x 3600 + 30 x 60, or 09:30:00; 57600 below is 16 x 3600, or 16:00:00.
  std::uint64_t from = 34200 * kSecond;
  std::uint64_t to = 57600 * kSecond;
  std::string date;
  std::string fills;            // the hypothetical orders; empty: none
  std::string out;              // where their rows, or the snapshots, go; empty: standard output
  std::uint64_t snapshots = 0;  // nanoseconds between snapshots; 0: none
};

// A stock code as a CSV field: bytes that are not printable ASCII escaped
// (\xNN), and the field quoted when it holds a comma or a quote, is empty,
// or starts or ends with a space.
std::string csvField(std::string_view code) {
  // Escaping comes first, so the test for quoting looks at the text that will really be printed.
  std::string shown = limitbook_tools::itch::printableCode(code);
  // The test for an empty string must stay in front: front() and back() are undefined on one.
  if (!shown.empty() && shown.find_first_of(",\"") == std::string::npos && shown.front() != ' ' &&
      shown.back() != ' ') {
    return shown;
  }
  std::string quoted = "\"";
  // A quote inside the field is doubled, as CSV asks: A"B becomes "A""B".
  for (const char c : shown) {
    quoted += c;
    if (c == '"') {
      quoted += c;
    }
  }
  return quoted + '"';
}

// Appends one stock's line of --final-books.
void appendFinalBook(const ItchBooks& books, std::uint16_t locate, size_t levels,
                     std::string& text) {
  const Talvoro::Exchange::OrderBook& book = books.book(locate);
  text += csvField(books.code(locate));
  text += ',';
  text += std::to_string(book.getOrderCount());
  text += ',';
  // One row of cells, kColumnsPerLevel for each level: at 4 columns, 5 levels make 20 cells. The
  // whole vector goes to appendBookRow() below, and no newline is added here, so ending the line
  // is left to that call.
  std::vector<std::int64_t> cells(limitbook_tools::kColumnsPerLevel * levels);
  limitbook_tools::writeLevels(book.getDepth(false, levels), book.getDepth(true, levels), levels,
                               cells.data());
  limitbook_tools::appendBookRow(cells.data(), cells.size(), text);
}

// `seconds` runs from the start of run() to the last message, so the time per message includes
// opening the outputs and reading ORDERS.csv, but not completing the outputs.
void printStats(const ItchReader& reader, const ItchBooks& books, double seconds) {
  std::string line = "limitbook-itch: " + std::to_string(reader.messages()) + " messages:";
  // A type is one byte, so 256 slots cover every value; only types that occurred are printed.
  for (size_t type = 0; type < 256; ++type) {
    if (books.counts().byType[type] > 0) {
      line += ' ';
      line += static_cast<char>(type);
      line += ' ' + std::to_string(books.counts().byType[type]);
    }
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::string skipped;
  // Skipped types are shown as byte numbers, not characters, because an unknown type may be a byte
  // that does not print.
  for (size_t type = 0; type < 256; ++type) {
    if (reader.skippedByType()[type] > 0) {
      skipped +=
          " byte " + std::to_string(type) + " " + std::to_string(reader.skippedByType()[type]);
    }
  }
  // The time is seconds x 1e9 / messages: 2 seconds over 10,000,000 messages print as 200 ns. With
  // no message the division is skipped and 0 is printed.
  const auto& counts = books.counts();
  std::fprintf(
      stderr,
      "limitbook-itch: %llu messages of unknown types skipped%s%s; %llu name unknown "
      "references, %llu execute more shares than left, %llu add to an unnamed locate; "
      "%zu orders live at the end; %.0f ns per message\n",
      static_cast<unsigned long long>(reader.skipped()), skipped.empty() ? "" : ":",
      skipped.c_str(), static_cast<unsigned long long>(counts.unknownReferences),
      static_cast<unsigned long long>(counts.overExecuted),
      static_cast<unsigned long long>(counts.unnamedLocates), books.liveOrders(),
      reader.messages() > 0 ? seconds * 1e9 / static_cast<double>(reader.messages()) : 0.0);
}

// Writes the hypothetical orders' rows to `out`. Throws ReplayError, for
// an order whose stock the day never names too.
void writeFills(const Options& options, ItchFills& fills, limitbook_tools::FillsOutput& out) {
  // The rows are complete before the check for unnamed stocks, but are written only after it, so
  // an order for an unknown stock fails the run with none of its rows written.
  const std::vector<limitbook_tools::Fill> rows = fills.finish();
  if (const auto unnamed = fills.firstUnnamed()) {
    // Line 1 is the header.
    throw ReplayError(
        options.fills + ":" + std::to_string(*unnamed + 2) +
        ": the day's directory never names the stock " +
        limitbook_tools::itch::printableCode(fills.hypotheticalOrder(*unnamed).stock));
  }
  out.write(rows);
}

// The snapshots as CSV, written a block at a time to standard output or to
// a file named once complete.
class SnapshotsCsv : public limitbook_tools::ItchSnapshots::Sink {
 public:
  // Writes to `path` (standard output when empty): throws FileError.
  SnapshotsCsv(const ItchBooks& books, limitbook_tools::ItchSnapshots::Grid grid, size_t levels,
               const std::string& path)
      : mBooks(books),
        mGrid(grid),
        mCells(limitbook_tools::kColumnsPerLevel * levels),
        mFile(path.empty() ? nullptr : std::make_unique<limitbook_tools::AtomicFile>(path)),
        mText(header(levels)) {}

  // Stores the stock's code as a finished CSV field, so that escaping is done once and not for
  // each row. row() indexes mCodes without a check, so this must have been called for a locate
  // before its first row.
  void named(std::uint16_t locate) override {
    // The vector grows to the highest locate seen: locate 5000 makes it 5001 long, with empty
    // strings for locates not named yet.
    if (locate >= mCodes.size()) {
      mCodes.resize(size_t{locate} + 1);
    }
    mCodes[locate] = csvField(mBooks.code(locate));
  }

  // `cells` must hold mCells values, the same count of columns the header was built for. The time
  // is worked out from the row's index on the grid, not taken from a message.
  void row(std::uint16_t locate, size_t index, const std::int64_t* cells) override {
    mText += mCodes[locate];
    mText += ',';
    limitbook_tools::appendTime(mGrid.time(index), mText);
    for (size_t cell = 0; cell < mCells; ++cell) {
      mText += ',';
      limitbook_tools::appendInteger(cells[cell], mText);
    }
    mText += '\n';
    // The check comes after a whole row, so a block ends at a line's end and the text held exceeds
    // kBlock by less than one row.
    if (mText.size() >= kBlock) {
      flush();
    }
  }

  // Writes what is left and names the file. Throws ReplayError.
  void finish() {
    // For a file the order is flush, sync, commit: the contents must be on disk before the file
    // takes its name, or a crash could leave a named file with missing data.
    flush();
    if (mFile != nullptr) {
      mFile->syncFileSystem();
      mFile->commit();
    } else {
      mOut.finish(mText);
    }
    if (mOut.failed()) {
      throw ReplayError(mOut.failure());
    }
  }

 private:
  static constexpr size_t kBlock = size_t{1} << 20;

  // "stock,time,ask_price_1,ask_size_1,bid_price_1,bid_size_1,..." and its
  // newline.
  static std::string header(size_t levels) {
    // One level gives stock,time and four columns, and each further level four more, so N levels
    // make 2 + 4N columns, in the order row() writes them. The constructor puts this line in
    // mText, so it is written even when no row follows.
    std::string text = "stock,time";
    for (size_t level = 1; level <= levels; ++level) {
      for (const char* column : {"ask_price_", "ask_size_", "bid_price_", "bid_size_"}) {
        text += ',';
        text += column;
        text += std::to_string(level);
      }
    }
    return text + '\n';
  }

  // Nothing here empties mText; that is left to append() and write(), and the next rows go on the
  // end of the same string. Standard output is checked after each block, so a reader that has gone
  // away ends the replay early.
  void flush() {
    if (mFile != nullptr) {
      mFile->append(mText);
    } else {
      mOut.write(mText);
      if (mOut.failed()) {
        throw ReplayError(mOut.failure());
      }
    }
  }

  // Held by reference, so the books must outlive this object; run() declares them first for that.
  const ItchBooks& mBooks;
  limitbook_tools::ItchSnapshots::Grid mGrid;
  size_t mCells;
  std::unique_ptr<limitbook_tools::AtomicFile> mFile;  // null: standard output
  Output mOut;
  std::vector<std::string> mCodes;  // by locate, as CSV fields
  std::string mText;
};

// HH:MM:SS of nanoseconds after midnight.
std::string clock(std::uint64_t nanoseconds) {
  // Fractions of a second are dropped. 34200 seconds give 34200 / 3600 = 9 hours and 34200 / 60 %
  // 60 = 30 minutes, shown as 09:30:00; the end of the day shows as 24:00:00.
  const std::uint64_t seconds = nanoseconds / kSecond;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

// Does the whole replay: makes the outputs, feeds each message to one consumer, then completes the
// outputs. It returns the exit status for faults it reports itself and throws Stopped or
// ReplayError for the rest, which main() turns into an end of the process. An early return or a
// throw destroys the outputs before they are completed.
int run(const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  // Declared before everything that keeps a reference to it, so that it is destroyed last.
  ItchBooks books;
  // What the run writes is made before the day is opened: a folder that
  // cannot take it fails the run before the replay, not after it.
  std::unique_ptr<ItchFills> fills;
  std::unique_ptr<limitbook_tools::FillsOutput> fillsOut;
  if (!options.fills.empty()) {
    // ORDERS.csv is read here, so a row at fault in it ends the run before the day's file is
    // opened.
    fills =
        std::make_unique<ItchFills>(books, limitbook_tools::readHypotheticalOrders(options.fills));
    fillsOut = std::make_unique<limitbook_tools::FillsOutput>(options.out);
  }
  const ItchLobster::Window window{options.from, options.to};
  const auto levels = static_cast<size_t>(options.levels);
  std::unique_ptr<SnapshotsCsv> snapshotsOut;
  std::unique_ptr<limitbook_tools::ItchSnapshots> snapshots;
  if (options.snapshots > 0) {
    // Both ends belong to the grid: from 34200 to 57600 seconds every 60 makes 23400 / 60 + 1 =
    // 391 times for each stock.
    const limitbook_tools::ItchSnapshots::Grid grid{options.from, options.to, options.snapshots};
    snapshotsOut = std::make_unique<SnapshotsCsv>(books, grid, levels, options.out);
    snapshots = std::make_unique<limitbook_tools::ItchSnapshots>(books, levels, grid,
                                                                 options.stocks, *snapshotsOut);
  }
  std::unique_ptr<LobsterPairSet> lobster;
  if (!options.lobster.empty()) {
    std::string date =
        options.date.empty() ? limitbook_tools::dateOfFileName(options.file) : options.date;
    // This return comes before the LobsterPairSet is built, because its constructor already
    // removes abandoned files and tests the directory.
    if (date.empty()) {
      return usageError("the file's name does not start with its date (MMDDYYYY): give --date");
    }
    lobster = std::make_unique<LobsterPairSet>(options.lobster, options.stocks, std::move(date),
                                               window, levels);
  }
  ItchReader reader(options.file, stopIfSignalled);
  ProgressLine progress(reader.fileSize());
  // Each read checks for a stop signal before it updates the progress line, so a long replay can
  // be interrupted between reads.
  reader.setOnRead([&] {
    stopIfSignalled();
    progress.update(reader.fileBytesRead(), reader.messages());
  });
  std::unique_ptr<ItchLobster> rows;
  if (lobster) {
    // ItchLobster asks this function for a stock's sink; nullptr means the stock gets no rows.
    // choose() may leave a warning, which is shown at once, after the progress line is cleared so
    // that the two do not share a line.
    rows = std::make_unique<ItchLobster>(books, levels, window, false, [&](std::string_view code) {
      limitbook_tools::RowSink* const sink = lobster->choose(code);
      for (const std::string& warning : lobster->takeWarnings()) {
        progress.clear();
        warn(warning);
      }
      return sink;
    });
  }
  limitbook_tools::ItchLookahead ahead(reader, books);
  limitbook_tools::itch::Message message;
  while (ahead.next(message)) {
    try {
      // Exactly one branch takes the message. ItchLobster, ItchFills and ItchSnapshots were given
      // `books` and apply the message to it themselves, which is why --final-books and --stats
      // work beside them. Calling books.apply() as well would replay every message twice, and the
      // second add of a reference is a fault.
      if (rows) {
        rows->apply(message);
      } else if (fills) {
        fills->apply(message);
      } else if (snapshots) {
        snapshots->apply(message);
      } else {
        books.apply(message);
      }
    } catch (const ItchFault& fault) {
      // Caught inside the loop, where `message` still tells the byte offset of the fault.
      // Returning here skips every commit below, so nothing takes its final name.
      progress.clear();
      return fail(reader.faultAt(message.offset(), fault.what()));
    }
  }
  progress.clear();
  // Taken before the outputs are completed, so that syncing files does not count in the time per
  // message.
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  const auto& counts = books.counts();
  if (counts.renamedLocates > 0) {
    warn(std::to_string(counts.renamedLocates) +
         " R messages name a locate already named, with another code (the first: " +
         counts.firstRename + "); its orders stay in the first code's book");
  }
  if (lobster) {
    // The last look at the flag before the renames. LobsterPairSet::commit() does not check it, so
    // a caught signal cannot stop the run between two renames.
    stopIfSignalled();
    lobster->commit(options.file);
    // Taken again because commit() adds its own warnings, for stocks with rows whose codes cannot
    // name a file.
    for (const std::string& warning : lobster->takeWarnings()) {
      warn(warning);
    }
    // This can happen only without --stock: a chosen stock gets its files even with no rows, and
    // one the directory never names has made commit() throw.
    if (lobster->written().empty()) {
      warn(books.directory().empty()
               ? "no pair written: the file names no stock (it has no R messages)"
               : "no pair written: no stock has a row between " + clock(options.from) + " and " +
                     clock(options.to));
    }
  }
  if (snapshots) {
    stopIfSignalled();
    // Checked before the sink is finished, so a misspelt --stock fails the run without giving the
    // output file its name.
    if (const auto unnamed = snapshots->firstUnnamed()) {
      throw ReplayError(options.file + ": no stock " + *unnamed + " in the directory");
    }
    // The snapshots are finished before their sink: snapshotsOut->finish() writes the last of the
    // text and names the file, so a row sent after it would not reach the output.
    snapshots->finish();
    snapshotsOut->finish();
  }
  // A failure of the final books is kept here instead of returned, so that --stats is still
  // printed.
  int status = 0;
  if (fills) {
    stopIfSignalled();
    writeFills(options, *fills, *fillsOut);
  }
  if (options.finalLevels > 0 && books.directory().empty()) {
    warn("no book to show: the file names no stock (it has no R messages)");
  }
  if (options.finalLevels > 0) {
    Output out;
    std::string text;
    // One string serves all stocks: it is offered to writeBlock() after each, and finish() takes
    // what remains. Errors are looked at once, after the last stock.
    for (const std::uint16_t locate : books.directory()) {
      appendFinalBook(books, locate, static_cast<size_t>(options.finalLevels), text);
      out.writeBlock(text);
    }
    out.finish(text);
    if (out.failed()) {
      status = fail(out.failure());
    }
  }
  if (options.stats) {
    printStats(reader, books, seconds.count());
  }
  return status;
}

// A count of levels: digits, from 1 to 1000.
bool parseLevels(std::string_view text, long& levels) {
  // Four digits are enough for 1000 and keep std::stol() far from overflow; the digit test also
  // rules out signs and spaces, so it cannot throw. Leading zeros pass: "0005" is 5.
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  // Assigned before the range is checked, so after a false return `levels` may hold a refused
  // value such as 0; the callers then stop.
  levels = std::stol(std::string(text));
  return levels >= 1 && levels <= 1000;
}

// CODE[,CODE...], each a code that can name a file.
bool parseStocks(std::string_view text, std::vector<std::string>& stocks) {
  // The loop also runs when start equals the size, so that an empty text or a trailing comma
  // yields an empty code, which isFileSafeCode() refuses. "A,B" gives A, then start is 2, gives B,
  // then start is 4 and the loop ends; "A," fails at start 2.
  for (size_t start = 0; start <= text.size();) {
    // With no comma left, find() returns npos, and the minimum turns it into the text's end.
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view code = text.substr(start, comma - start);
    if (!limitbook_tools::isFileSafeCode(code) || code.size() > 8) {
      return false;
    }
    // Codes are added to those already there, so a repeated --stock extends the list instead of
    // replacing it.
    stocks.emplace_back(code);
    start = comma + 1;
  }
  return true;
}

// Refuses, before anything is read, an output that is one of the inputs:
// writing it would replace what the run reads. Returns the exit status of
// a refusal, or 0.
int refuseOutputsThatAreInputs(const Options& options) {
  limitbook_tools::InputFiles inputs;
  inputs.add(options.file);
  if (!options.fills.empty()) {
    inputs.add(options.fills);
  }
  if (const auto input = options.out.empty() ? std::nullopt : inputs.named(options.out)) {
    return refuse("--out names the input file " + *input);
  }
  // Standard output matters only if this run writes rows to it: --lobster alone may run with it
  // pointing anywhere.
  const bool writesStandardOutput =
      options.finalLevels > 0 ||
      ((!options.fills.empty() || options.snapshots > 0) && options.out.empty());
  const auto standardOutput = limitbook_tools::fileIdOf(STDOUT_FILENO);
  // fileIdOf() may give nothing, for instance when standard output is closed; then there is
  // nothing to compare.
  if (const auto input = standardOutput ? inputs.named(*standardOutput) : std::nullopt;
      input && writesStandardOutput) {
    return refuse("standard output is the input file " + *input);
  }
  if (!options.lobster.empty()) {
    // The date may be empty here, when neither --date nor the file's name gives one. That is not
    // reported at this point: run() refuses it before the directory is touched.
    const std::string date =
        options.date.empty() ? limitbook_tools::dateOfFileName(options.file) : options.date;
    const std::string input = limitbook_tools::inputAmongPairs(
        options.lobster, date, ItchLobster::Window{options.from, options.to},
        static_cast<size_t>(options.levels), inputs);
    if (!input.empty()) {
      return refuse("--lobster would replace the input file " + input);
    }
  }
  return 0;
}

}  // namespace

// Parses the options, checks that they fit together, refuses outputs that are inputs, and only
// then installs the signal handlers and calls run(). Each check returns before any output is
// created. When an option is repeated the last value counts, except for --stock, which adds up.
int main(int argc, char** argv) {
  Options options;
  // These flags are needed because the values cannot tell: --levels 10 leaves Options just as if
  // it had not been given.
  bool lobsterOnly = false;  // an option that only --lobster takes was given
  bool windowed = false;     // an option of --lobster's or --snapshots' window was given
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    // Acts as soon as it is reached: options after it are not looked at, while an error before it
    // has already ended the parse.
    if (arg == "--help" || arg == "-h") {
      std::string help = kUsage;
      Output out;
      out.finish(help);
      return out.failed() ? fail(out.failure()) : 0;
    }
    if (arg == "--final-books") {
      // The comparison with argc must come first, as it keeps argv[i] from being read past the
      // last argument.
      if (++i == argc || !parseLevels(argv[i], options.finalLevels)) {
        return usageError("--final-books takes a number of levels from 1 to 1000");
      }
    } else if (arg == "--fills" || arg == "--out") {
      // The value is looked at before `i` moves on. An empty one is refused because in Options an
      // empty name means that the option was not given.
      if (!hasValue || *argv[i + 1] == '\0') {
        return usageError(std::string(arg) + " takes a file");
      }
      (arg == "--fills" ? options.fills : options.out) = argv[++i];
    } else if (arg == "--stats") {
      options.stats = true;
    } else if (arg == "--lobster") {
      if (!hasValue || *argv[i + 1] == '\0') {
        return usageError("--lobster takes a directory");
      }
      options.lobster = argv[++i];
    } else if (arg == "--snapshots") {
      std::uint64_t every = 0;
      // ++i is reached only when there is a value, through the short circuit; the other options
      // below rely on the same.
      if (!hasValue || !limitbook_tools::parseSecondsOfDay(argv[++i], every) || every == 0) {
        return usageError("--snapshots takes the seconds between snapshots, above 0");
      }
      options.snapshots = every;
    } else if (arg == "--stock" || arg == "--stocks") {
      windowed = true;
      if (!hasValue || !parseStocks(argv[++i], options.stocks)) {
        return usageError(
            "--stock takes stock codes separated by commas (letters, digits, '.', "
            "'-', '_' or '+', at most 8 each)");
      }
    } else if (arg == "--levels") {
      windowed = true;
      if (!hasValue || !parseLevels(argv[++i], options.levels)) {
        return usageError("--levels takes a number of levels from 1 to 1000");
      }
    } else if (arg == "--from" || arg == "--to") {
      windowed = true;
      if (!hasValue || !limitbook_tools::parseTimeOfDay(
                           argv[++i], arg == "--from" ? options.from : options.to)) {
        return usageError(std::string(arg) + " takes a time of day, HH:MM:SS, up to 24:00:00");
      }
    } else if (arg == "--date") {
      lobsterOnly = true;
      if (!hasValue || !limitbook_tools::isDate(argv[++i])) {
        return usageError("--date takes a date, YYYY-MM-DD");
      }
      // `i` was already moved to the value by the test above.
      options.date = argv[i];
    } else if (!arg.empty() && arg[0] == '-') {
      // A lone "-" ends here too, so it does not stand for standard input.
      return usageError("unknown option: " + std::string(arg));
    } else if (arg.empty()) {
      return usageError("an empty file name");
    } else if (options.file.empty()) {
      options.file = arg;
    } else {
      return usageError("more than one file");
    }
  }
  if (options.file.empty()) {
    return usageError("no ITCH file given");
  }
  if (options.lobster.empty() && lobsterOnly) {
    return usageError("--date goes with --lobster DIR");
  }
  if (options.lobster.empty() && options.snapshots == 0 && windowed) {
    return usageError(
        "--stock, --levels, --from and --to go with --lobster DIR or --snapshots SECONDS");
  }
  // Snapshots include both ends, so equal times are valid and give one snapshot. The --lobster
  // window leaves out its end, so equal times would cover nothing.
  if (options.snapshots > 0 ? options.from > options.to : options.from >= options.to) {
    return usageError(options.snapshots > 0 ? "--from must not come after --to"
                                            : "--from must come before --to");
  }
  if (!options.out.empty() && options.fills.empty() && options.snapshots == 0) {
    return usageError("--out goes with --fills ORDERS.csv or --snapshots SECONDS");
  }
  // run() gives each message to a single consumer, so a combination let through here would leave
  // all but one of them without messages.
  if (options.snapshots > 0 && (!options.fills.empty() || !options.lobster.empty())) {
    return usageError("--snapshots, --fills and --lobster are separate runs");
  }
  // Both would put CSV on standard output, where two tables with different columns would follow
  // each other; with --out the snapshots go to the file.
  if (options.snapshots > 0 && options.finalLevels > 0 && options.out.empty()) {
    return usageError("--snapshots and --final-books both write standard output: give --out");
  }
  if (!options.fills.empty() && !options.lobster.empty()) {
    return usageError("--fills and --lobster are two runs");
  }
  if (!options.fills.empty() && options.finalLevels > 0 && options.out.empty()) {
    return usageError("--fills and --final-books both write standard output: give --out");
  }
  if (options.finalLevels == 0 && !options.stats && options.lobster.empty() &&
      options.fills.empty() && options.snapshots == 0) {
    return usageError(
        "nothing to do: give --final-books N, --stats, --lobster DIR, --fills or --snapshots");
  }
  if (const int status = refuseOutputsThatAreInputs(options); status != 0) {
    return status;
  }
  // Until here a signal may end the process directly, since no temporary file exists yet.
  handleSignals();
  try {
    return run(options);
  } catch (const Stopped&) {
    // run()'s locals are already destroyed when this is reached. That order matters: a process
    // ended by a signal runs no destructors, so cleaning up has to come first.
    dieOfStopSignal();
  } catch (const ReplayError& error) {
    return fail(error.what());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}
