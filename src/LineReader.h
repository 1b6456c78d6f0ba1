#ifndef LIMITBOOK_LINE_READER_H_
#define LIMITBOOK_LINE_READER_H_

// Standard input read in blocks and handed out a line at a time, cut into
// words as it arrives, so that no line is ever held whole.

#include <cstdint>
#include <memory>

#include "MyHelper.h"

namespace Talvoro::Exchange {

// Reads lines from a file descriptor in blocks and cuts each into words as
// it arrives, so that a line is never held whole: a long line costs memory
// only for the words a command may use.
//
// A read interrupted by a signal is retried, and a descriptor without data
// yet (non-blocking) is waited for. A line whose words cannot be stored
// (allocation fails) is dropped, its remaining bytes skipped, and reading
// goes on with the next line.
//
// A reader is never copied.
class LineReader {
 public:
  enum class Result {
    kLine,         // a whole line; its words are in the cutter
    kLineDropped,  // a line too long for memory; the cutter holds nothing useful
    kEnd,          // the input has ended
    kReadError,    // reading failed; error() tells why
  };

  explicit LineReader(int fd);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Reads the next line into `words`, without its newline. The last line
  // counts even without a newline. A line cut short by a read error is not
  // delivered: it may be a command missing its end. Once the input has
  // ended it is not read again: a terminal may signal its end only once,
  // and a later read would wait for more.
  Result next(Helper::WordCutter& words);

  // The number of the line last delivered or dropped, counting from 1.
  std::uint64_t lineNumber() const { return mLineNumber; }

  // The errno of the read that failed, after kReadError.
  int error() const { return mError; }

 private:
  static constexpr size_t kBlockSize = size_t{64} << 10;

  // Refills the block. Returns the bytes read; 0 at the end of input, from
  // then on without reading, and -1 on a read error.
  long fill();

  int mFd;
  std::unique_ptr<char[]> mBlock;
  const char* mNext = nullptr;  // the unread part of the block
  const char* mEnd = nullptr;
  std::uint64_t mLineNumber = 0;
  int mError = 0;
  bool mEnded = false;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_LINE_READER_H_
