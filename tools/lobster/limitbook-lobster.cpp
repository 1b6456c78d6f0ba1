// limitbook-lobster: writes a LOBSTER message file as limitbook commands,
// optionally corrected after every message to the venue's own book.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/FileIdentity.h"
#include "io/OutputFile.h"
#include "lobster/HypotheticalOrders.h"
#include "lobster/LobsterFills.h"
#include "lobster/LobsterReplay.h"
#include "lobster/ReplayedBook.h"

namespace {

using limitbook_tools::BookLevel;
using limitbook_tools::BookRow;
using limitbook_tools::CommandText;
using limitbook_tools::Corrections;
using limitbook_tools::Descriptor;
using limitbook_tools::LobsterConverter;
using limitbook_tools::LobsterReplay;
using limitbook_tools::Output;
using limitbook_tools::ReplayError;

// Printed by --help. The options, defaults and exit statuses it names are set in main() and the
// functions below, so a change there needs one here.
constexpr const char* kUsage =
    "usage: limitbook-lobster MESSAGES.csv [--orderbook ORDERBOOK.csv [--verify]]\n"
    "                         [--stock CODE] [--times FILE] [--stats]\n"
    "       limitbook-lobster MESSAGES.csv --orderbook ORDERBOOK.csv\n"
    "                         --fills ORDERS.csv [--out FILLS.csv]\n"
    "\n"
    "Writes the LOBSTER message file MESSAGES.csv as limitbook commands on\n"
    "standard output, for the stock CODE (default BHP). The console takes BHP,\n"
    "RIO and ANZ; any other code, one word without spaces or control\n"
    "characters, such as the data's own ticker, suits an exchange built with\n"
    "it (Tradehall({\"AMZN\"}), limitbook.run(lines, stocks=[\"AMZN\"])).\n"
    "\n"
    "  type 1 (new order)         buy or sell at price / 10,000, the size, and the\n"
    "                             LOBSTER order id as client order id\n"
    "  type 3 (deletion)          remove\n"
    "  types 2 and 4 (partial     remove, then a new add of the shares left at the\n"
    "    cancel, execution)       same price: the console has no command that cuts\n"
    "                             an order, so it loses its place in the queue\n"
    "                             (--verify and the Python module cut it in place)\n"
    "  types 5, 6, 7              skipped: no visible order changes\n"
    "\n"
    "Messages about orders placed before the file starts are skipped, and an\n"
    "order cancelled while beyond the file's levels leaves no message: without\n"
    "--orderbook it stays in the book for ever, behind the levels the file\n"
    "covers. Removals name the exchange order id limitbook gives each add:\n"
    "every add line written takes the next id, counting from 0, so feed the\n"
    "output to a fresh limitbook.\n"
    "\n"
    "--orderbook ORDERBOOK.csv   LOBSTER's book file for the same messages (row k:\n"
    "    the book's first levels after message k). After the commands of each\n"
    "    message come the fewest that make limitbook's book equal the row on\n"
    "    every level it shows, removals and trims before additions:\n"
    "    - a level within the row's window (at or better than its last shown\n"
    "      level; the whole side when the row shows fewer levels than the file\n"
    "      has) that the row does not show is emptied;\n"
    "    - a level holding more than the row's size is trimmed, newest orders\n"
    "      first and the tool's own added liquidity before any venue order (an\n"
    "      added order is a guess, and the oldest venue orders keep their place\n"
    "      at the front of the queue); an order cut part way is cut as a\n"
    "      message would cut it;\n"
    "    - a level holding less gets one added order for the difference, with\n"
    "      client order id -1 (liquidity placed before the file starts, or\n"
    "      while the level was beyond the file's levels). It queues behind the\n"
    "      orders of earlier messages, which it came after (a level the rows\n"
    "      show is kept equal to them), but ahead of an order this message\n"
    "      placed there, which came last. Measured on a simulated venue, this\n"
    "      gives the venue's volume ahead more often than placing it ahead of\n"
    "      every order the file has shown.\n"
    "    A message of type 2, 3 or 4 about an unknown order takes its size out\n"
    "    of the added liquidity at its side and price, down to zero. An order a\n"
    "    correction removed is forgotten.\n"
    "--verify    with --orderbook: instead of writing commands, run them through\n"
    "    limitbook's exchange in-process and compare its book with every row;\n"
    "    print a summary and exit 0, or show the first row that differs, both\n"
    "    books side by side, and exit 1.\n"
    "    With --orderbook, when fewer than half the rows agreed with the book\n"
    "    before any correction, a warning on standard error says the files are\n"
    "    probably not a pair.\n"
    "--times FILE    writes the LOBSTER time of every command written, one per\n"
    "    line: limitbook prints one result line per command, after any\n"
    "    best-price line, so its output lines map back to times. FILE may be\n"
    "    neither an input nor the file standard output goes to.\n"
    "--stats     prints the corrections on standard error at the end.\n"
    "--fills ORDERS.csv   with --orderbook: when hypothetical orders would have\n"
    "    filled in the pair's queues as the replay knows them (exact for orders\n"
    "    the messages placed; the corrections' added liquidity queues as above,\n"
    "    and an execution of an order the file never placed counts as one\n"
    "    ahead), as limitbook-itch --fills tells from ITCH: ORDERS.csv has the\n"
    "    header stock,time,side,price,shares,cancel, every row the pair's one\n"
    "    stock (the CODE of a name as LOBSTER names its files,\n"
    "    CODE_DATE_FROMMS_TOMS_message_N.csv); the rows\n"
    "    order,time,event,shares,price,ahead go to standard\n"
    "    output or to --out FILLS.csv (written under a temporary name and\n"
    "    renamed when complete).\n"
    "\n"
    "Every field of every row must parse, whatever its type: integers are an\n"
    "optional '-' and digits, the time digits with an optional '.' and digits.\n"
    "Prices must lie within 1 and 2^52 ticks (limitbook holds every such price\n"
    "exactly), and a new order may not take its level past 2^63 - 1 shares.\n"
    "A line may hold at most 65536 bytes. Files are read once, in order, so a\n"
    "pipe or FIFO serves as well as the file it carries.\n"
    "A row that does not parse or fit, or book rows that do not match the\n"
    "messages one for one, stop the tool with exit status 1, after the commands\n"
    "of the messages before it; so does output that cannot be written.\n"
    "\n"
    "Exit status: 0 done; 1 a file that cannot be read or written, or a row at\n"
    "fault (\"<file>:<line>: <reason>\" on standard error); 2 a usage error,\n"
    "such as an empty path or an output that names an input file.\n";

constexpr int kUsageStatus = 2;

// A command line the tool will not run, said in one line.
int refuse(const std::string& message) {
  // The message is an argument and never the format, so a '%' in a file name prints as it stands.
  // The same holds in usageError() and fail().
  std::fprintf(stderr, "limitbook-lobster: %s\n", message.c_str());
  return kUsageStatus;
}

// A command line the tool cannot read: the reason, and where the help is.
int usageError(const std::string& message) {
  std::fprintf(stderr,
               "limitbook-lobster: %s\n"
               "Try 'limitbook-lobster --help' for more information.\n",
               message.c_str());
  return kUsageStatus;
}

// Returns the status 1, so that a caller can report and return in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "limitbook-lobster: %s\n", message.c_str());
  return 1;
}

// A code the console's lines carry as one word: a space would cut it, a
// control character (a newline above all) would start another command.
bool oneWord(std::string_view stock) {
  return std::none_of(stock.begin(), stock.end(), [](char c) {
    // Where char is signed, a byte above 0x7f is negative and would pass for a control character:
    // 0xC3 would be -61, below the space. As unsigned it is 195 and is allowed, so codes outside
    // ASCII pass.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7f;
  });
}

// What the command line asked for. An empty string means the option was not given, which is why
// main() refuses empty values.
struct Options {
  std::string messages;
  std::string orderbook;
  std::string times;
  std::string stock = "BHP";
  std::string fills;
  std::string out;
  bool verify = false;
  bool stats = false;
};

// One decimal, and 0.0% for a whole of 0 instead of a division by zero: 5 of 6 gives "83.3%".
std::string percent(long part, long whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

// Below this share of rows agreeing before any correction, the two files
// are most likely not a pair: a real pair agrees on most rows (83% to 100%
// on LOBSTER's samples), a mismatched one on few.
constexpr double kPairAgreement = 0.5;

// Warns on standard error when the corrections say the files do not
// belong together.
void warnIfNoPair(const Corrections& c) {
  // Strictly below the limit: 49 rows of 100 warn, 50 do not. The limit in the text comes from
  // percent(1, 2) and not from kPairAgreement, so the two must be changed together.
  if (c.rows > 0 &&
      static_cast<double>(c.rowsAgreed) < kPairAgreement * static_cast<double>(c.rows)) {
    std::fprintf(stderr,
                 "limitbook-lobster: warning: only %s of rows agreed before any correction "
                 "(below %s): the files are probably not a pair\n",
                 percent(c.rowsAgreed, c.rows).c_str(), percent(1, 2).c_str());
  }
}

// The corrections, in one line.
std::string summary(const Corrections& c) {
  // Used both for the result line of --verify and for --stats, so a change of wording shows in
  // both.
  return std::to_string(c.rows) + " rows (" + std::to_string(c.levels) + " levels), " +
         std::to_string(c.rowsAgreed) + " (" + percent(c.rowsAgreed, c.rows) +
         ") agreed before any correction; corrections: " + std::to_string(c.levelsEmptied) +
         " levels emptied, " + std::to_string(c.sharesTrimmed) + " shares trimmed, " +
         std::to_string(c.sharesAdded) + " shares added, " + std::to_string(c.unknownMessages) +
         " messages about unknown orders (" + std::to_string(c.unknownSharesTaken) +
         " shares taken out of added liquidity)";
}

std::string levelText(const std::vector<BookLevel>& side, size_t level) {
  // A side may hold fewer levels than the row's count; the dash keeps the table's columns filled.
  if (level >= side.size()) {
    return "-";
  }
  return std::to_string(side[level].price) + " x " + std::to_string(side[level].size);
}

// Both books of a row that differs, level by level.
void showDifference(const BookRow& row, const std::vector<BookLevel>& asks,
                    const std::vector<BookLevel>& bids) {
  // The header and the lines below use the same widths, which keeps the columns under their
  // titles.
  std::fprintf(stderr, "%-6s %-22s %-22s %-22s %-22s\n", "level", "limitbook ask", "row ask",
               "limitbook bid", "row bid");
  // Runs to the row's level count and not to the length of a side, so a level that only one book
  // has still shows. Levels print from 1.
  for (size_t level = 0; level < row.levels; ++level) {
    std::fprintf(stderr, "%-6zu %-22s %-22s %-22s %-22s\n", level + 1,
                 levelText(asks, level).c_str(), levelText(row.asks, level).c_str(),
                 levelText(bids, level).c_str(), levelText(row.bids, level).c_str());
  }
}

// Runs the replay through limitbook's exchange and checks every row.
int verify(const Options& options) {
  LobsterReplay replay(options.messages, options.orderbook);
  limitbook_tools::ReplayedBook book(options.stock);
  // Each next() plays one message and its corrections into the book, which is then compared before
  // the next message changes it. Counting from 1 makes the number the row's line in the order book
  // file.
  for (long message = 1; replay.next(book); ++message) {
    // There is a row to read because main() lets --verify run only with --orderbook.
    const BookRow& row = *replay.bookRow();
    if (!book.matches(row)) {
      // The flag asks for bids, so false gives the asks. Both sides are cut to the row's level
      // count, as deep as the comparison goes.
      const auto asks = book.side(false, row.levels);
      const auto bids = book.side(true, row.levels);
      const int status = fail(options.orderbook + ":" + std::to_string(message) +
                              ": limitbook's book differs from the row");
      showDifference(row, asks, bids);
      return status;
    }
  }
  // Corrections can make every row match even for two files that do not belong together, so a
  // successful run may still warn.
  warnIfNoPair(replay.corrections());
  std::string line = "verified: " + summary(replay.corrections()) + "\n";
  Output out;
  out.finish(line);
  // The result line is the point of this mode, so failing to write it gives status 1 although
  // every row matched.
  return out.failed() ? fail(out.failure()) : 0;
}

// Tells when the hypothetical orders would have filled.
int fills(const Options& options) {
  // Made now: a folder that cannot take it fails before the replay.
  limitbook_tools::FillsOutput out(options.out);
  std::vector<limitbook_tools::HypotheticalOrder> orders =
      limitbook_tools::readHypotheticalOrders(options.fills);
  // An empty result skips the comparison with the pair's name below. The orders must then still
  // agree with each other.
  const std::string pairStock = limitbook_tools::stockOfLobsterName(options.messages);
  // "ORDERS.csv:LINE: <reason>" for the order `order` (line 1 is the header).
  const auto fault = [&options](size_t order, const std::string& reason) {
    return ReplayError(options.fills + ":" + std::to_string(order + 2) + ": " + reason);
  };
  for (size_t order = 0; order < orders.size(); ++order) {
    const std::string& stock = orders[order].stock;
    if (!pairStock.empty() && stock != pairStock) {
      std::string reason = "the stock ";
      reason += stock;
      reason += " is not the pair's, ";
      reason += pairStock;
      throw fault(order, reason);
    }
    // Reading front() is fine here, as the loop body runs only when there is an order.
    if (stock != orders.front().stock) {
      throw fault(order, "another stock than line 2's: a pair holds one");
    }
  }
  // The orders are moved into the replay, so their stocks must be checked before this point. The
  // output is written only once the whole replay has returned its rows.
  out.write(limitbook_tools::lobsterFills(options.messages, options.orderbook, std::move(orders)));
  return 0;
}

// The files the run reads.
limitbook_tools::InputFiles inputsOf(const Options& options) {
  limitbook_tools::InputFiles inputs;
  for (const std::string* input : {&options.messages, &options.orderbook, &options.fills}) {
    // An option not given is an empty string and names no file. The output paths are left out, as
    // they are what gets compared with this set.
    if (!input->empty()) {
      inputs.add(*input);
    }
  }
  return inputs;
}

// Opens the times file without truncating it, so that one that names an
// input or standard output (whose lines would interleave with the times)
// is refused before anything is written; a regular file is emptied only
// then. Returns the exit status of a failure, or 0.
int openTimes(const Options& options, const limitbook_tools::InputFiles& inputs,
              const struct stat& standardOutput, Descriptor& file) {
  using limitbook_tools::fileIdOf;
  // Reads errno before the descriptor closes.
  const auto failed = [&options] { return fail(options.times + ": " + std::strerror(errno)); };
  // O_NOCTTY keeps a terminal named here from becoming the process's controlling terminal, and the
  // mode 0666 is narrowed by the umask.
  Descriptor times(::open(options.times.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  struct stat status {};
  // The descriptor is tested first, so a failed open skips fstat() and errno still holds the
  // reason for the open.
  if (times.get() < 0 || ::fstat(times.get(), &status) != 0) {
    return failed();
  }
  // Compares the file that was opened and not its name, so another path or a link to an input is
  // caught too.
  if (const auto input = inputs.named(fileIdOf(status))) {
    return refuse("--times names the input file " + *input);
  }
  // Only regular files are refused: a terminal or /dev/null may take both the commands and the
  // times.
  if (S_ISREG(status.st_mode) && fileIdOf(status) == fileIdOf(standardOutput)) {
    return refuse("--times names the file standard output writes to");
  }
  // Must stay after both checks, or naming an input would empty it. Pipes and terminals are passed
  // over because ftruncate() fails on them.
  if (S_ISREG(status.st_mode) && ::ftruncate(times.get(), 0) != 0) {
    return failed();
  }
  // The caller gets the descriptor only on success; on each earlier return `times` still owns it.
  file = std::move(times);
  return 0;
}

// Writes the replay's commands, and their times when asked.
int convert(const Options& options, const limitbook_tools::InputFiles& inputs,
            const struct stat& standardOutput) {
  LobsterReplay replay(options.messages, options.orderbook);
  Output out;
  // Stays null without --times, and the code below tests it for that.
  std::unique_ptr<Output> times;
  if (!options.times.empty()) {
    Descriptor file(-1);
    // Runs before the first command is written, so a refused times file leaves standard output
    // empty.
    if (const int status = openTimes(options, inputs, standardOutput, file); status != 0) {
      return status;
    }
    times = std::make_unique<Output>(std::move(file), options.times);
  }
  std::string commands;
  CommandText sink(options.stock, commands);
  std::string timeLines;
  int status = 0;
  try {
    while (replay.next(sink)) {
      if (times != nullptr) {
        // One line for each command and not for each message. A partial execution that becomes a
        // remove and an add gives its time twice, and a message without commands gives none, so
        // line n of the times belongs to command n.
        for (int command = 0; command < replay.written(); ++command) {
          timeLines += replay.time();
          timeLines += '\n';
        }
        times->writeBlock(timeLines);
      }
      out.writeBlock(commands);
      // Stops reading once either output has failed, since the rest of the replay could not be
      // delivered. The reason is reported by `finish` below.
      if (out.failed() || (times != nullptr && times->failed())) {
        break;
      }
    }
  } catch (const ReplayError& error) {
    // Caught here and not in main(), so that the commands and times of the messages before the
    // faulty row are still written out below.
    status = fail(error.what());
  }
  // Reports a failed output and turns the status to 1. It runs for each output even after an
  // error, so both get their last lines and each failure gets its own message.
  const auto finish = [&status](Output& output, std::string& rest) {
    output.finish(rest);
    if (output.failed()) {
      status = fail(output.failure());
    }
  };
  finish(out, commands);
  if (times != nullptr) {
    finish(*times, timeLines);
  }
  // A run that stopped early has counted only some of the rows, so the share that agreed is judged
  // only after a full one.
  if (status == 0 && !options.orderbook.empty()) {
    warnIfNoPair(replay.corrections());
  }
  // Printed after a failure too, and then covers the messages played up to it.
  if (options.stats) {
    std::fprintf(stderr, "limitbook-lobster: %s\n", summary(replay.corrections()).c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Help wins at once over whatever follows it, but an error in an earlier argument is reported
    // first.
    if (arg == "--help" || arg == "-h") {
      std::string help = kUsage;
      Output out;
      out.finish(help);
      return out.failed() ? fail(out.failure()) : 0;
    }
    // An option added to this list needs its own arm in the assignment below, where the last arm
    // sends anything unnamed to the times file.
    if (arg == "--stock" || arg == "--orderbook" || arg == "--times" || arg == "--fills" ||
        arg == "--out") {
      if (++i == argc) {
        return usageError(std::string(arg) + " needs a value");
      }
      // The next argument is the value whatever it looks like: "--stock --verify" sets the stock
      // to "--verify". When an option is repeated, the last value stands.
      const std::string_view given = argv[i];
      // An empty value would look the same as an option not given, and the option would be dropped
      // without a word.
      if (given.empty()) {
        return usageError(std::string(arg) + " needs a value, not an empty one");
      }
      (arg == "--stock"       ? options.stock
       : arg == "--orderbook" ? options.orderbook
       : arg == "--fills"     ? options.fills
       : arg == "--out"       ? options.out
                              : options.times) = given;
      if (arg == "--stock" && !oneWord(options.stock)) {
        return usageError("a stock code is one word without spaces or control characters");
      }
    } else if (arg == "--verify") {
      options.verify = true;
    } else if (arg == "--stats") {
      // Sets a flag only; convert() is the one mode that reads it.
      options.stats = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // A message file whose name begins with '-' also ends up here; written as "./-name" it is
      // accepted.
      return usageError("unknown option: " + std::string(arg));
    } else if (arg.empty()) {
      // Comes before the test of options.messages, which an empty name would leave looking unset.
      return usageError("an empty message file name");
    } else if (options.messages.empty()) {
      options.messages = arg;
    } else {
      return usageError("more than one message file");
    }
  }
  if (options.messages.empty()) {
    return usageError("no message file given");
  }
  // Combinations are checked after the loop, so the options may come in any order.
  if (options.verify && options.orderbook.empty()) {
    return usageError("--verify needs --orderbook");
  }
  if (options.verify && !options.times.empty()) {
    return usageError("--verify writes no commands, so no times");
  }
  // A fills run writes rows and not commands, so there is nothing for --times to match, and it has
  // no comparison for --verify to make.
  if (!options.fills.empty() &&
      (options.orderbook.empty() || options.verify || !options.times.empty())) {
    return usageError("--fills needs --orderbook, and goes without --verify and --times");
  }
  if (!options.out.empty() && options.fills.empty()) {
    return usageError("--out goes with --fills ORDERS.csv");
  }
  // A closed standard output would be taken over by the next file opened.
  struct stat standardOutput {};
  // The status read here also serves the comparisons with the input files and with the times file.
  if (::fstat(STDOUT_FILENO, &standardOutput) != 0) {
    return fail(std::string("cannot write standard output: ") + std::strerror(errno));
  }
  // Appending to an input while reading it would read what was written.
  const limitbook_tools::InputFiles inputs = inputsOf(options);
  if (const auto input = inputs.named(limitbook_tools::fileIdOf(standardOutput));
      input && S_ISREG(standardOutput.st_mode)) {
    return refuse("standard output is the input file " + *input);
  }
  // Without --out the fills go to standard output, which the check above has covered.
  if (const auto input = options.out.empty() ? std::nullopt : inputs.named(options.out)) {
    return refuse("--out names the input file " + *input);
  }
  try {
    // The checks above leave at most one of --fills and --verify set, so the order of these tests
    // decides nothing.
    if (!options.fills.empty()) {
      return fills(options);
    }
    return options.verify ? verify(options) : convert(options, inputs, standardOutput);
  } catch (const ReplayError& error) {
    return fail(error.what());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}
