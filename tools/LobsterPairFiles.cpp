/*
 * Collects one stock's message rows and book rows side by side, and commits the files of several
 * stocks as one step. A stock enters through choose(), which filters its code and hands back the
 * sink whose write() takes each row with its book. Rows gather in two text buffers that are passed
 * on in blocks. The set's commit() first checks that every requested stock was named, then commits
 * pair after pair, and withdraws the marked ones when one fails. written() reads the same marks,
 * so it lists nothing before a commit succeeds.
 */
#include "LobsterPairFiles.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "InputFile.h"
#include "LobsterRows.h"

namespace limitbook_tools {

bool isFileSafeCode(std::string_view code) {
  // The ranges are spelled out, so the locale plays no part. '/' is not among them, and refusing a
  // leading '.' also rules out "." and "..".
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

// The part both names share. The division drops what is below a millisecond: 34200000000000
// becomes 34200000.
std::string pairStem(const std::string& directory, std::string_view code, const std::string& date,
                     std::uint64_t from, std::uint64_t to) {
  constexpr std::uint64_t kMillisecond = 1000000;
  return directory + "/" + std::string(code) + "_" + date + "_" +
         std::to_string(from / kMillisecond) + "_" + std::to_string(to / kMillisecond) + "_";
}

}  // namespace

LobsterPairFiles::LobsterPairFiles(const std::string& directory, std::string_view code,
                                   const std::string& date, std::uint64_t from, std::uint64_t to,
                                   size_t levels)
    : mLevels(levels),
      mMessages(pairStem(directory, code, date, from, to) + "message_" + std::to_string(levels) +
                ".csv"),
      mBook(pairStem(directory, code, date, from, to) + "orderbook_" + std::to_string(levels) +
            ".csv") {}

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
  // The two buffers count towards the block together and are handed over together, so neither file
  // runs ahead of the other by whole blocks.
  if (mMessageText.size() + mBookText.size() >= kBlock) {
    mMessages.append(mMessageText);
    mBook.append(mBookText);
  }
}

void LobsterPairFiles::commit() {
  mMessages.append(mMessageText);
  mBook.append(mBookText);
  mMessages.commit();
  mBook.commit();
}

void LobsterPairFiles::withdraw() {
  mMessages.withdraw();
  mBook.withdraw();
}

std::string dateOfFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // npos is larger than 8, so a name of digits alone passes too. Eight digits are certain from
  // here on, so stoi cannot throw: "01302020.x" gives "2020-01-30".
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

namespace {

// `text` with every byte that is not printable ASCII as \xNN, for messages
// that quote what a file holds.
std::string escaped(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (c >= ' ' && c <= '~' && c != '\\') {
      shown += c;
    } else {
      // Room for the backslash, 'x', two digits and the closing null. The cast below keeps a byte
      // above 0x7f from widening to a negative int, which would print as more than two digits.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      shown += hex;
    }
  }
  return shown;
}

}  // namespace

LobsterPairSet::LobsterPairSet(std::string directory, std::vector<std::string> stocks,
                               std::string date, ItchLobster::Window window, size_t levels)
    : mDirectory(std::move(directory)),
      mStocks(std::move(stocks)),
      mDate(std::move(date)),
      mWindow(window),
      mLevels(levels) {}

RowSink* LobsterPairSet::choose(std::string_view code) {
  // Stocks that were not asked for are turned away first, so they cause no warning whatever their
  // code looks like.
  if (!mStocks.empty() && std::find(mStocks.begin(), mStocks.end(), code) == mStocks.end()) {
    return nullptr;
  }
  if (!isFileSafeCode(code)) {
    mWarnings.push_back("the stock '" + escaped(code) + "' cannot name a file: no rows");
    return nullptr;
  }
  if (std::any_of(mPairs.begin(), mPairs.end(),
                  [&](const Pair& pair) { return pair.code == code; })) {
    mWarnings.push_back("the directory names " + std::string(code) +
                        " twice: rows only for the first");
    return nullptr;
  }
  mPairs.push_back(
      {std::string(code), std::make_unique<LobsterPairFiles>(mDirectory, code, mDate, mWindow.from,
                                                             mWindow.to, mLevels)});
  // The pair holds its files through a pointer, so this sink stays valid when mPairs grows and
  // moves its elements.
  return mPairs.back().files.get();
}

void LobsterPairSet::commit(const std::string& source) {
  const auto missing = std::find_if(mStocks.begin(), mStocks.end(), [&](const std::string& code) {
    return std::none_of(mPairs.begin(), mPairs.end(),
                        [&](const Pair& pair) { return pair.code == code; });
  });
  if (missing != mStocks.end()) {
    std::string why = source;
    why += ": no stock ";
    why += *missing;
    why += " in the directory";
    throw ReplayError(why);
  }
  try {
    for (Pair& pair : mPairs) {
      if (mStocks.empty() && pair.files->rows() == 0) {
        continue;
      }
      // Marked before the call, so that a pair failing between its two files is withdrawn as well.
      pair.committed = true;
      pair.files->commit();
    }
  } catch (const ReplayError&) {
    for (Pair& pair : mPairs) {
      if (pair.committed) {
        pair.files->withdraw();
        pair.committed = false;
      }
    }
    throw;
  }
}

std::vector<std::pair<std::string, size_t>> LobsterPairSet::written() const {
  std::vector<std::pair<std::string, size_t>> pairs;
  for (const Pair& pair : mPairs) {
    if (pair.committed) {
      pairs.emplace_back(pair.code, pair.files->rows());
    }
  }
  return pairs;
}

}  // namespace limitbook_tools
