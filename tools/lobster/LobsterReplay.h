#ifndef LIMITBOOK_TOOLS_LOBSTER_LOBSTER_REPLAY_H_
#define LIMITBOOK_TOOLS_LOBSTER_LOBSTER_REPLAY_H_

// Reads a LOBSTER message file, and optionally the orderbook file that
// comes with it, one message at a time, and turns each into limitbook
// commands with LobsterConverter: the message's own, then the corrections
// that make the book equal the message's book row. The commands go to a
// CommandSink: written as text, or run on an exchange in-process.

#include <memory>
#include <string>
#include <string_view>

#include "io/LineFile.h"
#include "lobster/LobsterConverter.h"
#include "lobster/LobsterRows.h"

namespace limitbook_tools {

class LobsterReplay {
 public:
  // Opens both files; `orderbookPath` may be empty. Throws ReplayError
  // (FileError for a file that cannot be opened). `positions` as for
  // LobsterConverter; `onInterrupt` as for LineFile.
  LobsterReplay(const std::string& messagesPath, const std::string& orderbookPath,
                LobsterConverter::Positions positions = LobsterConverter::Positions::kUntracked,
                const LineFile::OnInterrupt& onInterrupt = {});
  LobsterReplay(const LobsterReplay&) = delete;
  LobsterReplay& operator=(const LobsterReplay&) = delete;
  ~LobsterReplay();

  // Sends the commands of the next message, and of the corrections after
  // it, to `sink`. Returns false once the messages have ended (and the book
  // rows with them). Throws ReplayError for a malformed row, book rows that
  // do not match the messages one for one, or a read error; a message
  // whose own row or book row is at fault sends nothing, and what was sent
  // for earlier messages stands.
  bool next(CommandSink& sink) {
    if (!read()) {
      return false;
    }
    apply(sink);
    return true;
  }

  // next() in two steps, so that the book can be read between them: read()
  // reads and parses the next message and its book row, sending nothing;
  // apply() sends their commands. Each read() that returns true must be
  // followed by apply() before the next read().
  bool read();
  void apply(CommandSink& sink);

  // The message read last; its time refers into the file's line.
  const Message& message() const { return mMessage; }
  // The converter, whose book is the one the commands built.
  const LobsterConverter& converter() const { return mConverter; }

  // About the message last read: the number of commands sent for it, its
  // time as the file writes it (valid until the next call), and the book
  // row after it (nullptr without an orderbook file).
  int written() const { return mWritten; }
  std::string_view time() const { return mMessage.time; }
  const BookRow* bookRow() const { return mOrderbook != nullptr ? &mBookRow : nullptr; }

  // The levels per side of the orderbook file, known once its first row
  // has been read (before the first message is converted, so from the
  // constructor on when the file has rows); 0 without one.
  size_t levels() const { return mBookRow.levels; }

  const Corrections& corrections() const { return mConverter.corrections(); }

 private:
  // Reads the next book row into mBookRow; false at the end of the file.
  bool readBookRow();

  LineFile mMessages;
  std::unique_ptr<LineFile> mOrderbook;
  LobsterConverter mConverter;
  BookRow mBookRow;
  bool mBookRowRead = false;  // mBookRow holds a row not yet used
  Message mMessage;
  int mWritten = 0;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_LOBSTER_REPLAY_H_
