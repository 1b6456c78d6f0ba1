#ifndef LIMITBOOK_TOOLS_ITCH_ITCH_READER_H_
#define LIMITBOOK_TOOLS_ITCH_ITCH_READER_H_

// Reads an ITCH 5.0 file as NASDAQ publishes it, plain or gzip-compressed
// (told by its first bytes, not its name), one message at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "io/InputFile.h"
#include "itch/ItchFormat.h"

namespace limitbook_tools {

class ItchReader {
 public:
  // Opens the file; throws FileError.
  explicit ItchReader(const std::string& path, OnInterrupt onInterrupt = {});
  ItchReader(const ItchReader&) = delete;
  ItchReader& operator=(const ItchReader&) = delete;
  ~ItchReader();

  // The next message of a type this reader knows, whose length is its
  // type's; messages of other types are skipped by their length and
  // counted. Returns false at the end of the file. Throws ReplayError
  // ("<file>: byte <n>: <reason>") for a message whose length is not its
  // type's, a file that ends inside a message, gzip data that does not
  // inflate, or a read error (FileError). Memory stays bounded: a message
  // is at most 65,535 bytes.
  bool next(itch::Message& message);

  // As next(), for a message already read from the file: false, reading
  // nothing, when the next one is not (the file may hold more). As it
  // reads nothing, every message handed out since the last next() stays
  // valid until the next next().
  bool nextBuffered(itch::Message& message);

  // Messages read so far, and of them those of unknown types, by type.
  std::uint64_t messages() const { return mMessages; }
  std::uint64_t skipped() const { return mSkipped; }
  const std::array<std::uint64_t, 256>& skippedByType() const { return mSkippedByType; }

  // "<file>: byte <offset>: <reason>", for a fault of the message at
  // `offset`; for gzip data, the data's own fault instead when the rest of
  // it does not inflate (corrupt data can inflate to bytes that are no
  // message before igzip finds it corrupt). Reads the rest of the file,
  // calling setOnRead()'s function as it goes.
  std::string faultAt(std::uint64_t offset, const std::string& reason);

  // The bytes of uncompressed data read so far.
  std::uint64_t offset() const { return mOffset; }

  // The bytes of the file itself (compressed, for gzip) read so far, and
  // its size (0 when it is not a regular file).
  std::uint64_t fileBytesRead() const;
  std::uint64_t fileSize() const;

  // Has `onRead` called after every read of the file's data, at most 128
  // KiB of it, whatever its messages: skipped ones, or a file that is not
  // ITCH at all, included. It may throw to give up (Python's Ctrl-C), and
  // can show progress.
  void setOnRead(std::function<void()> onRead) { mOnRead = std::move(onRead); }

  class Source;

 private:
  // Makes at least `count` unread bytes available, reading more; false when
  // the file ends first.
  bool want(size_t count);
  // next() when `mayRead`, else nextBuffered().
  bool take(itch::Message& message, bool mayRead);
  // Throws when the first message's length, or its type once read, cannot
  // be ITCH's: the file is not ITCH at all.
  void checkFirstFraming(size_t length, bool typeRead) const;
  std::string where(std::uint64_t offset, const std::string& reason) const;

  std::string mPath;
  std::unique_ptr<InputFile> mFile;
  std::unique_ptr<Source> mSource;  // reads mFile
  std::function<void()> mOnRead;
  std::unique_ptr<unsigned char[]> mBuffer;
  size_t mBegin = 0;          // the first unread byte
  size_t mFilled = 0;         // the bytes in the buffer
  std::uint64_t mOffset = 0;  // of mBuffer[mBegin] in the uncompressed file
  std::uint64_t mMessages = 0;
  std::uint64_t mSkipped = 0;
  std::array<std::uint64_t, 256> mSkippedByType{};
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_READER_H_
