#include "itch/LobsterPairFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>

#include "io/InputFile.h"
#include "lobster/LobsterRows.h"

namespace limitbook_tools {

// Keeps a code from changing the path it is pasted into: '/' and spaces fail the character test,
// and a leading '.' is refused, which rules out hidden names and "..". The ranges are spelled out
// so that the locale has no say.
bool isFileSafeCode(std::string_view code) {
  if (code.empty() || code.front() == '.') {
    return false;
  }
  return std::all_of(code.begin(), code.end(), [](const char c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    return letter || digit || c == '.' || c == '-' || c == '_' || c == '+';
  });
}

namespace {

// What a pair's names hold after the stock's code: "_DATE_FROMMS_TOMS_".
std::string pairInfix(const std::string& date, std::uint64_t from, std::uint64_t to) {
  constexpr std::uint64_t kMillisecond = 1000000;
  return "_" + date + "_" + std::to_string(from / kMillisecond) + "_" +
         std::to_string(to / kMillisecond) + "_";
}

std::string pairStem(const std::string& directory, std::string_view code, const std::string& date,
                     std::uint64_t from, std::uint64_t to) {
  return directory + "/" + std::string(code) + pairInfix(date, from, to);
}

// The two names' ends after the infix.
std::string messageSuffix(size_t levels) { return "message_" + std::to_string(levels) + ".csv"; }
std::string bookSuffix(size_t levels) { return "orderbook_" + std::to_string(levels) + ".csv"; }

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

LobsterPairFiles::LobsterPairFiles(const std::string& stem, size_t levels)
    : mLevels(levels), mMessages(stem + messageSuffix(levels)), mBook(stem + bookSuffix(levels)) {}

// Adds one line to each text in the same call, so line n of the book file is the state that goes
// with line n of the message file. Nothing reaches the files before flush().
void LobsterPairFiles::write(const LobsterRow& row, const std::int64_t* book) {
  appendTime(row.time, mMessageText);
  mMessageText += ',';
  appendInteger(row.type, mMessageText);
  mMessageText += ',';
  appendInteger(row.orderId, mMessageText);
  mMessageText += ',';
  appendInteger(row.size, mMessageText);
  mMessageText += ',';
  appendInteger(row.price, mMessageText);
  mMessageText += ',';
  appendInteger(row.direction, mMessageText);
  mMessageText += '\n';
  appendBookRow(book, kColumnsPerLevel * mLevels, mBookText);
  ++mRows;
}

void LobsterPairFiles::flush() {
  mMessages.append(mMessageText);
  mBook.append(mBookText);
  // Swapping with a temporary releases the string's memory, where clear() may keep its capacity
  // for each stock.
  std::string().swap(mMessageText);
  std::string().swap(mBookText);
}

void LobsterPairFiles::commit() {
  mMessages.commit();
  mBook.commit();
}

// Accepts YYYY-MM-DD. The length is tested first, so the fixed positions below exist. The day may
// be 1 to 31 whatever the month.
bool isDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return false;
  }
  const auto digits = {0, 1, 2, 3, 5, 6, 8, 9};
  if (std::any_of(digits.begin(), digits.end(),
                  [&](const int at) { return text[at] < '0' || text[at] > '9'; })) {
    return false;
  }
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Reads a leading MMDDYYYY from the last path component: "data/01302019.gz" gives "2019-01-30".
// Without eight leading digits, or with a month or day out of range, the result is empty.
std::string dateOfFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.size() < 8 || name.find_first_not_of("0123456789") < 8) {
    return {};
  }
  const int month = std::stoi(name.substr(0, 2));
  const int day = std::stoi(name.substr(2, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    return {};
  }
  return name.substr(4, 4) + "-" + name.substr(0, 2) + "-" + name.substr(2, 2);
}

// A chosen stock's pair: its files exist from its first row on.
class LobsterPairSet::Pair : public RowSink {
 public:
  Pair(LobsterPairSet& set, std::string_view code) : mSet(set), mCode(code) {}

  void write(const LobsterRow& row, const std::int64_t* book) override {
    LobsterPairFiles& files = open();
    const size_t before = files.buffered();
    files.write(row, book);
    // Adds just the growth from this row, before any flush, because flush() subtracts the pair's
    // whole buffered amount from the same total.
    mSet.mBuffered += files.buffered() - before;
    if (files.buffered() >= kBlock) {
      flush();
    }
    if (mSet.mBuffered >= kBudget) {
      mSet.flushAll();
    }
  }

  // The files, created when first asked for.
  LobsterPairFiles& open() {
    if (mFiles == nullptr) {
      mFiles = std::make_unique<LobsterPairFiles>(
          pairStem(mSet.mDirectory, mCode, mSet.mDate, mSet.mWindow.from, mSet.mWindow.to),
          mSet.mLevels);
    }
    return *mFiles;
  }

  void flush() {
    if (mFiles != nullptr) {
      mSet.mBuffered -= mFiles->buffered();
      mFiles->flush();
    }
  }

  const std::string& code() const { return mCode; }
  size_t rows() const { return mFiles == nullptr ? 0 : mFiles->rows(); }

  bool committed = false;

 private:
  // A pair's text goes to its files once it reaches a block; all pairs'
  // text once it reaches the budget, so that memory does not grow with the
  // number of stocks.
  static constexpr size_t kBlock = size_t{16} << 10;
  // After each write a pair holds less than a block, and 32 MiB / 16 KiB = 2048, so this limit
  // comes into play only with more than 2048 pairs.
  static constexpr size_t kBudget = size_t{32} << 20;

  LobsterPairSet& mSet;
  std::string mCode;
  std::unique_ptr<LobsterPairFiles> mFiles;
};

namespace {

// Whether `name` is one of a LOBSTER pair's file names.
bool isPairFileName(std::string_view name) {
  constexpr std::string_view kCsv = ".csv";
  return name.size() > kCsv.size() && endsWith(name, kCsv) &&
         (name.find("_message_") != std::string_view::npos ||
          name.find("_orderbook_") != std::string_view::npos);
}

// Removes the temporary pair files in `directory` of processes that no
// longer exist: runs killed before they could clean up.
void removeAbandoned(const std::string& directory) {
  DIR* const listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    return;  // the first file created says why, if it matters
  }
  std::string finalName;
  long pid = 0;
  while (const dirent* const entry = ::readdir(listing)) {
    // Signal 0 delivers nothing and just tests whether the process exists. ESRCH means it is gone;
    // another error, such as EPERM for another user's process, leaves the file alone.
    if (AtomicFile::parseTemporary(entry->d_name, finalName, pid) && isPairFileName(finalName) &&
        pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
  }
  ::closedir(listing);
}

// Throws FileError naming `directory` when no file can be made in it.
void checkWritable(const std::string& directory) {
  try {
    const AtomicFile probe(directory + "/limitbook-itch");
  } catch (const FileError& error) {
    throw FileError(directory, error.error());
  }
}

}  // namespace

std::string inputAmongPairs(const std::string& directory, const std::string& date,
                            ItchLobster::Window window, size_t levels, const InputFiles& inputs) {
  DIR* const listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    return {};  // it holds no input
  }
  const std::string infix = pairInfix(date, window.from, window.to);
  const std::string ends[] = {infix + messageSuffix(levels), infix + bookSuffix(levels)};
  std::string found;
  while (const dirent* const entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    const bool pairName = std::any_of(
        std::begin(ends), std::end(ends),
        [&](const std::string& end) { return name.size() > end.size() && endsWith(name, end); });
    if (pairName) {
      const std::string path = directory + "/" + std::string(name);
      if (const std::optional<std::string> input = inputs.named(path)) {
        found = *input;
        break;
      }
    }
  }
  ::closedir(listing);
  return found;
}

LobsterPairSet::LobsterPairSet(std::string directory, const std::vector<std::string>& stocks,
                               std::string date, ItchLobster::Window window, size_t levels)
    : mDirectory(std::move(directory)), mDate(std::move(date)), mWindow(window), mLevels(levels) {
  for (const std::string& code : stocks) {
    if (mStocks.insert(code).second) {
      mOrder.push_back(code);
    }
  }
  removeAbandoned(mDirectory);
  checkWritable(mDirectory);
}

// A stock whose code cannot name a file: its rows, counted.
struct LobsterPairSet::Counted : RowSink {
  explicit Counted(std::string_view name) : code(name) {}
  void write(const LobsterRow& /*row*/, const std::int64_t* /*book*/) override { ++rows; }

  std::string code;
  size_t rows = 0;
};

LobsterPairSet::~LobsterPairSet() = default;

RowSink* LobsterPairSet::choose(std::string_view code) {
  // This abseil's string_view is its own type.
  if (!mStocks.empty() && !mStocks.contains(absl::string_view(code.data(), code.size()))) {
    return nullptr;
  }
  if (!isFileSafeCode(code)) {
    // Its rows are counted, so that only a stock that had some to write is
    // warned of, once the day is read.
    mUnnamable.push_back(std::make_unique<Counted>(code));
    return mUnnamable.back().get();
  }
  if (!mNamed.insert(std::string(code)).second) {
    mWarnings.push_back("the directory names " + std::string(code) +
                        " twice: rows only for the first");
    return nullptr;
  }
  mPairs.push_back(std::make_unique<Pair>(*this, code));
  return mPairs.back().get();
}

void LobsterPairSet::flushAll() {
  for (const std::unique_ptr<Pair>& pair : mPairs) {
    pair->flush();
  }
}

void LobsterPairSet::commit(const std::string& source) {
  for (const std::unique_ptr<Counted>& stock : mUnnamable) {
    if (stock->rows > 0) {
      mWarnings.push_back("the stock '" + itch::printableCode(stock->code) +
                          "' cannot name a file: its " + std::to_string(stock->rows) +
                          " rows are not written (Python's limitbook.itch_lobster returns them "
                          "for any code)");
    }
  }
  const auto missing = std::find_if(mOrder.begin(), mOrder.end(), [&](const std::string& code) {
    return !mNamed.contains(code);
  });
  if (missing != mOrder.end()) {
    throw ReplayError(source + ": no stock " + *missing + " in the directory");
  }
  std::vector<Pair*> kept;
  for (const std::unique_ptr<Pair>& pair : mPairs) {
    if (!mStocks.empty() || pair->rows() > 0) {
      kept.push_back(pair.get());
    }
  }
  // Every file complete and on disk before the first takes its name: a
  // full disk or a size limit fails the run with no earlier file replaced.
  for (Pair* const pair : kept) {
    pair->open().flush();
  }
  mBuffered = 0;
  if (!kept.empty()) {
    kept.front()->open().syncFileSystem();  // every pair's, in one directory
  }
  for (Pair* const pair : kept) {
    pair->open().commit();
    pair->committed = true;
  }
}

std::vector<std::pair<std::string, size_t>> LobsterPairSet::written() const {
  std::vector<std::pair<std::string, size_t>> pairs;
  for (const std::unique_ptr<Pair>& pair : mPairs) {
    if (pair->committed) {
      pairs.emplace_back(pair->code(), pair->rows());
    }
  }
  return pairs;
}

}  // namespace limitbook_tools
