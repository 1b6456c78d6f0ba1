/*
 * Steps through messages and book rows in lockstep and turns each pair into commands. read()
 * checks the rows' form and sends nothing; apply() then converts the message and corrects the book
 * against its row. Malformed rows surface as ReplayError with their place in the file.
 */
#include "lobster/LobsterReplay.h"

#include <memory>

namespace limitbook_tools {

LobsterReplay::LobsterReplay(const std::string& messagesPath, const std::string& orderbookPath,
                             LobsterConverter::Positions positions,
                             const LineFile::OnInterrupt& onInterrupt)
    : mMessages(messagesPath, onInterrupt), mConverter(0, positions) {
  if (!orderbookPath.empty()) {
    mOrderbook = std::make_unique<LineFile>(orderbookPath, onInterrupt);
    // The first row tells the file's levels.
    mBookRowRead = readBookRow();
  }
}

LobsterReplay::~LobsterReplay() = default;

bool LobsterReplay::read() {
  mWritten = 0;
  if (!mMessages.next()) {
    // A row still held from the constructor is surplus too, as when the message file is empty.
    if (mOrderbook != nullptr && (mBookRowRead || readBookRow())) {
      throw ReplayError(mOrderbook->where("more book rows than messages (" +
                                          std::to_string(mMessages.number()) + ")"));
    }
    return false;
  }
  try {
    mMessage = parseMessage(mMessages.line());
  } catch (const MalformedRow& malformed) {
    throw ReplayError(mMessages.where(malformed.what()));
  }
  // The book row before any command, so that a message whose row is
  // missing or malformed sends nothing.
  if (mOrderbook != nullptr) {
    if (!mBookRowRead && !readBookRow()) {
      throw ReplayError(
          mOrderbook->where("no book row for message " + std::to_string(mMessages.number())));
    }
    mBookRowRead = false;
  }
  return true;
}

void LobsterReplay::apply(CommandSink& sink) {
  try {
    mWritten = mConverter.convert(mMessage, sink);
  } catch (const MalformedRow& malformed) {
    throw ReplayError(mMessages.where(malformed.what()));
  }
  // Runs after the message's own commands, so that the corrections cover only what those left
  // different.
  if (mOrderbook != nullptr) {
    mWritten += mConverter.reconcile(mBookRow, sink);
  }
}

bool LobsterReplay::readBookRow() {
  if (!mOrderbook->next()) {
    return false;
  }
  try {
    // levels is 0 until a first row is parsed, which may have any positive multiple of four
    // columns; 40 there set it to 10, and later rows must then have 40.
    parseBookRow(mOrderbook->line(), mBookRow.levels * kColumnsPerLevel, mBookRow);
  } catch (const MalformedRow& malformed) {
    throw ReplayError(mOrderbook->where(malformed.what()));
  }
  return true;
}

}  // namespace limitbook_tools
