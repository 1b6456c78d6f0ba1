/*
 * Steps through a message file and, when one is given, an order book file in lockstep, appending
 * the commands for one message per call. Each next() converts a message and then reconciles the
 * result with the book row of the same number, so both files must have equally many rows.
 * mBookRowRead marks a book row that was read ahead and not yet used, as the constructor does with
 * the first.
 */
#include "LobsterReplay.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace limitbook_tools {

LobsterReplay::LineFile::LineFile(const std::string& path)
    : mPath(path), mFile(std::fopen(path.c_str(), "r")) {
  if (mFile == nullptr) {
    throw ReplayError(path + ": " + std::strerror(errno));
  }
}

bool LobsterReplay::LineFile::next() {
  if (mEnded) {
    return false;
  }
  errno = 0;
  // getline may move the buffer to make it larger, so ownership is given up for the call and taken
  // back from whatever pointer it leaves.
  char* buffer = mBuffer.release();
  const ssize_t length = ::getline(&buffer, &mCapacity, mFile.get());
  mBuffer.reset(buffer);
  if (length < 0) {
    if (std::ferror(mFile.get()) != 0) {
      throw ReplayError(mPath + ": " + std::strerror(errno != 0 ? errno : EIO));
    }
    mEnded = true;
    return false;
  }
  ++mNumber;
  // The view points into mBuffer, so it holds only until the next call.
  mLine = std::string_view(mBuffer.get(), static_cast<size_t>(length));
  if (!mLine.empty() && mLine.back() == '\n') {
    mLine.remove_suffix(1);
  }
  if (!mLine.empty() && mLine.back() == '\r') {
    mLine.remove_suffix(1);
  }
  return true;
}

std::string LobsterReplay::LineFile::where(const std::string& reason) const {
  return mPath + ":" + std::to_string(mEnded ? mNumber + 1 : mNumber) + ": " + reason;
}

LobsterReplay::LobsterReplay(const std::string& messagesPath, const std::string& orderbookPath,
                             std::string stock)
    : mMessages(messagesPath), mConverter(std::move(stock)) {
  if (!orderbookPath.empty()) {
    mOrderbook = std::make_unique<LineFile>(orderbookPath);
    mHasBook = true;
    // The first row tells the file's levels.
    mBookRowRead = readBookRow();
  }
}

LobsterReplay::~LobsterReplay() = default;

bool LobsterReplay::next(std::string& commands) {
  mWritten = 0;
  if (!mMessages.next()) {
    if (mOrderbook != nullptr && (mBookRowRead || readBookRow())) {
      throw ReplayError(mOrderbook->where("more book rows than messages (" +
                                          std::to_string(mMessages.number()) + ")"));
    }
    return false;
  }
  const std::string_view row = mMessages.line();
  mTime.assign(row.substr(0, row.find(',')));
  try {
    mWritten = mConverter.convert(row, commands);
  } catch (const MalformedRow& malformed) {
    throw ReplayError(mMessages.where(malformed.what()));
  }
  if (mOrderbook != nullptr) {
    if (!mBookRowRead && !readBookRow()) {
      throw ReplayError(
          mOrderbook->where("no book row for message " + std::to_string(mMessages.number())));
    }
    mBookRowRead = false;
    mWritten += mConverter.reconcile(mBookRow, commands);
  }
  return true;
}

bool LobsterReplay::readBookRow() {
  if (!mOrderbook->next()) {
    return false;
  }
  try {
    // The width of the row before is what this one must have: 10 levels ask for 40 columns.
    mBookRow = parseBookRow(mOrderbook->line(), mBookRow.levels * kColumnsPerLevel);
  } catch (const MalformedRow& malformed) {
    throw ReplayError(mOrderbook->where(malformed.what()));
  }
  return true;
}

}  // namespace limitbook_tools
