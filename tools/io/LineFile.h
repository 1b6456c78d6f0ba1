#ifndef LIMITBOOK_TOOLS_IO_LINE_FILE_H_
#define LIMITBOOK_TOOLS_IO_LINE_FILE_H_

// A text file read a line at a time, for the LOBSTER replay.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "io/InputFile.h"

namespace limitbook_tools {

// A text file read a line at a time, in one pass, so that a pipe, a FIFO
// or a terminal reads as the file it carries. Its buffer is fixed: a line
// longer than kMaxLineLength is an error, so that endless input without
// newlines (a device such as /dev/zero) fails at once rather than filling
// memory.
class LineFile {
 public:
  // The longest line, in bytes before its newline; a LOBSTER row of 200
  // levels takes a few kilobytes.
  static constexpr size_t kMaxLineLength = size_t{1} << 16;

  using OnInterrupt = limitbook_tools::OnInterrupt;

  // Opens the file; throws FileError.
  explicit LineFile(const std::string& path, OnInterrupt onInterrupt = {});

  // Reads the next line without its line end ("\n" or "\r\n"); false at
  // the end. Throws FileError for a read error, ReplayError for a line
  // longer than kMaxLineLength.
  bool next();
  // The line last read, valid until the next call.
  std::string_view line() const { return mLine; }
  long number() const { return mNumber; }
  // "<path>:<line>: <reason>" about the line last read, or about the
  // line after it once the file has ended.
  std::string where(const std::string& reason) const;

 private:
  // Moves the unread bytes to the front and reads more after them;
  // false once nothing more can be read.
  bool refill();

  InputFile mFile;
  std::unique_ptr<char[]> mBuffer;
  size_t mBegin = 0;   // the first unread byte
  size_t mFilled = 0;  // the bytes read into the buffer
  std::string_view mLine;
  long mNumber = 0;
  bool mEnded = false;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_IO_LINE_FILE_H_
