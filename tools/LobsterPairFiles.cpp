#include "LobsterPairFiles.h"

#include <charconv>

#include "LobsterRows.h"

namespace limitbook_tools {

bool isFileSafeCode(std::string_view code) {
  if (code.empty() || code.front() == '.') {
    return false;
  }
  for (const char c : code) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.' && c != '-' && c != '_' && c != '+') {
      return false;
    }
  }
  return true;
}

namespace {

std::string pairStem(const std::string& directory, std::string_view code, const std::string& date,
                     std::uint64_t from, std::uint64_t to) {
  constexpr std::uint64_t kMillisecond = 1000000;
  return directory + "/" + std::string(code) + "_" + date + "_" +
         std::to_string(from / kMillisecond) + "_" + std::to_string(to / kMillisecond) + "_";
}

void appendNumber(std::int64_t value, char separator, std::string& text) {
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  text += separator;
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
  appendNumber(row.type, ',', mMessageText);
  // References and cross sizes are unsigned 8-byte fields.
  char digits[24];
  mMessageText.append(digits, std::to_chars(digits, digits + sizeof digits, row.orderId).ptr);
  mMessageText += ',';
  mMessageText.append(digits, std::to_chars(digits, digits + sizeof digits, row.size).ptr);
  mMessageText += ',';
  appendNumber(row.price, ',', mMessageText);
  appendNumber(row.direction, '\n', mMessageText);
  appendBookRow(book, kColumnsPerLevel * mLevels, mBookText);
  ++mRows;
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

}  // namespace limitbook_tools
