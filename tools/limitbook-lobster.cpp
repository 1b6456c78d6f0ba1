// limitbook-lobster: writes a LOBSTER message file as limitbook commands.
//
//   limitbook-lobster MESSAGES.csv [--stock CODE]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "LobsterConverter.h"

namespace {

// Reads a LOBSTER message file line by line, lets one LobsterConverter append the limitbook
// commands for each row to a buffer, and writes that buffer to standard output in blocks. The same
// converter serves the whole file, so rows must reach it in file order. A row that does not parse
// ends the loop, but the commands gathered before it are still written. Failures of input and
// output both end in status 1.
constexpr const char* kUsage =
    "usage: limitbook-lobster MESSAGES.csv [--stock CODE]\n"
    "\n"
    "Writes the LOBSTER message file MESSAGES.csv as limitbook commands on\n"
    "standard output, for the stock CODE (BHP, RIO or ANZ; default BHP).\n"
    "\n"
    "  type 1 (new order)         buy or sell at price / 10,000, the size, and the\n"
    "                             LOBSTER order id as client order id\n"
    "  type 3 (deletion)          remove\n"
    "  types 2 and 4 (partial     remove, then a new add of the shares left at the\n"
    "    cancel, execution)       same price: the order loses its place in the queue\n"
    "  types 5, 6, 7              skipped: no visible order changes\n"
    "\n"
    "Messages about orders placed before the file starts are skipped. Removals\n"
    "name the exchange order id limitbook gives each add: every add line written\n"
    "takes the next id, counting from 0, so feed the output to a fresh limitbook.\n"
    "Every field of every row must parse, whatever its type: integers are an\n"
    "optional '-' and digits, the time digits with an optional '.' and digits.\n"
    "A row that does not parse stops the tool with exit status 1, after the\n"
    "commands of the rows before it; so does output that cannot be written.\n";

// The usage text names the same codes and has to change along with this list.
constexpr const char* kStocks[] = {"BHP", "RIO", "ANZ"};

int usageError(const std::string& message) {
  std::fprintf(stderr, "limitbook-lobster: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Returns rather than exits, so main() can keep the status and still write the commands already
// converted.
int fail(const std::string& message) {
  std::fprintf(stderr, "limitbook-lobster: %s\n", message.c_str());
  return 1;
}

bool supported(std::string_view stock) {
  for (const char* known : kStocks) {
    // Compares the characters, not the pointers, and is case-sensitive: "bhp" is refused.
    if (stock == known) {
      return true;
    }
  }
  return false;
}

// A file the tool writes. It keeps the first failed write: output cut short
// must never end in a run that looks successful.
class Output {
 public:
  // Borrows `file`; nothing here closes it.
  Output(std::FILE* file, std::string name) : mFile(file), mName(std::move(name)) {}

  // Writes `text` and empties it; after a failure, only empties it.
  void write(std::string& text) {
    // Fewer bytes taken than given is a failure. EIO stands in when errno is 0, because an mError
    // of 0 means that nothing has failed.
    if (!failed() && std::fwrite(text.data(), 1, text.size(), mFile) != text.size()) {
      mError = errno != 0 ? errno : EIO;
    }
    text.clear();
  }

  // Writes what the file's own buffer still holds.
  void flush() {
    // fwrite() can succeed by merely filling the stream's buffer, so a full disk may show up first
    // here. Call this before the last look at failed().
    if (!failed() && std::fflush(mFile) != 0) {
      mError = errno != 0 ? errno : EIO;
    }
  }

  bool failed() const { return mError != 0; }

  // "cannot write <name>: <reason>", after a failure.
  std::string failure() const {
    return "cannot write " + mName + ": " + std::strerror(mError);
  }

 private:
  std::FILE* mFile;
  std::string mName;
  int mError = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::string stock = "BHP";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      if (std::fputs(kUsage, stdout) < 0 || std::fflush(stdout) != 0) {
        return fail(std::string("cannot write standard output: ") + std::strerror(errno));
      }
      return 0;
    }
    if (arg == "--stock") {
      if (++i == argc) {
        return usageError("--stock needs a stock code");
      }
      stock = argv[i];
      if (!supported(stock)) {
        return usageError("unsupported stock code: " + stock);
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option: " + std::string(arg));
    } else if (path.empty()) {
      path = arg;
    } else {
      return usageError("more than one message file");
    }
  }
  if (path.empty()) {
    return usageError("no message file given");
  }

  // A closed standard output would be taken over by the next file opened.
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    return fail(std::string("cannot write standard output: ") + std::strerror(errno));
  }
  std::FILE* const in = std::fopen(path.c_str(), "r");
  if (in == nullptr) {
    return fail(path + ": " + std::strerror(errno));
  }
  limitbook_tools::LobsterConverter converter(stock);
  Output out(stdout, "standard output");
  std::string commands;
  // getline() allocates this buffer, grows it and reuses it for every row, so a view of a row
  // lasts only until the next call. It is freed once, after the loop.
  char* line = nullptr;
  size_t capacity = 0;
  long number = 0;
  int status = 0;
  for (ssize_t length; (length = ::getline(&line, &capacity, in)) >= 0;) {
    ++number;
    std::string_view row(line, static_cast<size_t>(length));
    // The newline goes first and then the carriage return, so "1,2\r\n" becomes "1,2". A last line
    // without a newline works too.
    if (!row.empty() && row.back() == '\n') {
      row.remove_suffix(1);
    }
    if (!row.empty() && row.back() == '\r') {
      row.remove_suffix(1);
    }
    try {
      converter.convert(row, commands);
    } catch (const limitbook_tools::MalformedRow& malformed) {
      status = fail(path + ":" + std::to_string(number) + ": " + malformed.what());
      // Leaves the loop rather than the function, so the commands of the earlier rows are still
      // written below.
      break;
    }
    // Writing only once 65,536 bytes have gathered keeps the writes few and the buffer small,
    // however long the file is.
    if (commands.size() >= 1 << 16) {
      out.write(commands);
      if (out.failed()) {
        break;
      }
    }
  }
  // getline() returns -1 both at the end of the file and on a read error; ferror() tells them
  // apart.
  if (status == 0 && std::ferror(in)) {
    status = fail(path + ": " + std::strerror(errno));
  }
  std::free(line);
  std::fclose(in);
  out.write(commands);
  out.flush();
  // Asked only after the flush. After a bad row this can print a second message; the status is 1
  // either way.
  if (out.failed()) {
    status = fail(out.failure());
  }
  return status;
}
