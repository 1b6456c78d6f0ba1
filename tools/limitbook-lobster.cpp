// limitbook-lobster: writes a LOBSTER message file as limitbook commands.
//
//   limitbook-lobster MESSAGES.csv [--stock CODE]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "LobsterConverter.h"

namespace {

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
    "A row that does not parse stops the tool with exit status 1, after the\n"
    "commands of the rows before it.\n";

constexpr const char* kStocks[] = {"BHP", "RIO", "ANZ"};

int usageError(const std::string& message) {
  std::fprintf(stderr, "limitbook-lobster: %s\n%s", message.c_str(), kUsage);
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "limitbook-lobster: %s\n", message.c_str());
  return 1;
}

bool supported(std::string_view stock) {
  for (const char* known : kStocks) {
    if (stock == known) {
      return true;
    }
  }
  return false;
}

// Writes `commands` to standard output; false if that failed.
bool flush(std::string& commands) {
  const bool written = std::fwrite(commands.data(), 1, commands.size(), stdout) == commands.size();
  commands.clear();
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::string stock = "BHP";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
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

  std::FILE* const in = std::fopen(path.c_str(), "r");
  if (in == nullptr) {
    return fail(path + ": " + std::strerror(errno));
  }
  limitbook_tools::LobsterConverter converter(stock);
  std::string commands;
  char* line = nullptr;
  size_t capacity = 0;
  long number = 0;
  int status = 0;
  for (ssize_t length; (length = ::getline(&line, &capacity, in)) >= 0;) {
    ++number;
    std::string_view row(line, static_cast<size_t>(length));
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
      break;
    }
    if (commands.size() >= 1 << 16 && !flush(commands)) {
      break;
    }
  }
  if (status == 0 && std::ferror(in)) {
    status = fail(path + ": " + std::strerror(errno));
  }
  std::free(line);
  std::fclose(in);
  if (!flush(commands) || std::fflush(stdout) != 0) {
    return fail(std::string("cannot write standard output: ") + std::strerror(errno));
  }
  return status;
}
