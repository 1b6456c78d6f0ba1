#ifndef LIMITBOOK_TOOLS_LINE_FILE_H_
#define LIMITBOOK_TOOLS_LINE_FILE_H_

// A text file read a line at a time, for the LOBSTER replay, and the error
// the replay reports about a file or a row.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace limitbook_tools {

// A file that cannot be read, or a row that is not well formed: what() is
// "<file>: <reason>" or "<file>:<line>: <reason>".
class ReplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text file read a line at a time, through a buffer of its own that
// grows only for a line longer than it.
class LineFile {
 public:
  // Opens the file; throws ReplayError.
  explicit LineFile(const std::string& path);

  // Reads the next line without its line end ("\n" or "\r\n"); false at
  // the end. Throws ReplayError for a read error.
  bool next();
  // The line last read, valid until the next call.
  std::string_view line() const { return mLine; }
  long number() const { return mNumber; }
  // "<path>:<line>: <reason>" about the line last read, or about the
  // line after it once the file has ended.
  std::string where(const std::string& reason) const;

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  // Moves the unread bytes to the front and reads more after them;
  // false once nothing more can be read.
  bool refill();

  std::string mPath;
  std::unique_ptr<std::FILE, Closer> mFile;
  std::vector<char> mBuffer;
  size_t mBegin = 0;   // the first unread byte
  size_t mFilled = 0;  // the bytes read into the buffer
  std::string_view mLine;
  long mNumber = 0;
  bool mEnded = false;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LINE_FILE_H_
