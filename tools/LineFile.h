#ifndef LIMITBOOK_TOOLS_LINE_FILE_H_
#define LIMITBOOK_TOOLS_LINE_FILE_H_

// A text file read a line at a time, for the LOBSTER replay, and the error
// the replay reports about a file or a row.

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace limitbook_tools {

// A file that cannot be read, or a row that is not well formed: what() is
// "<file>: <reason>" or "<file>:<line>: <reason>".
class ReplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened or read, with the system's errno, so that a
// caller can report it as the system's own error.
class FileError : public ReplayError {
 public:
  FileError(const std::string& path, int error);

  const std::string& path() const { return mPath; }
  int error() const { return mError; }

 private:
  std::string mPath;
  int mError;
};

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

  // Called when a signal interrupts a read or an open, before it is tried
  // again; it may throw to give up (Python's Ctrl-C).
  using OnInterrupt = std::function<void()>;

  // Opens the file; throws FileError.
  explicit LineFile(const std::string& path, OnInterrupt onInterrupt = {});
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  ~LineFile();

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

  std::string mPath;
  OnInterrupt mOnInterrupt;
  int mFd = -1;
  std::unique_ptr<char[]> mBuffer;
  size_t mBegin = 0;   // the first unread byte
  size_t mFilled = 0;  // the bytes read into the buffer
  std::string_view mLine;
  long mNumber = 0;
  bool mEnded = false;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LINE_FILE_H_
