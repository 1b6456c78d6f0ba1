/*
 * Finds newlines in a block that next() consumes and fill() replaces once it is used up, passing
 * each piece of a line to the caller's cutter. The unread range and the end flag persist between
 * calls, so one block can serve many lines and one line can span many blocks.
 */
#include "LineReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

namespace Talvoro::Exchange {

LineReader::LineReader(int fd) : mFd(fd), mBlock(new char[kBlockSize]) {}

LineReader::~LineReader() = default;

LineReader::Result LineReader::next(Helper::WordCutter& words) {
  words.startLine();
  bool started = false;
  bool dropped = false;
  for (;;) {
    if (mNext == mEnd) {
      const long got = fill();
      if (got < 0) {
        return Result::kReadError;
      }
      if (got == 0) {
        // Input "a\nb" yields two lines, but "a\n" only one: after its newline no byte sets
        // `started`, so the end is reported instead.
        if (!started) {
          return Result::kEnd;
        }
        ++mLineNumber;
        return dropped ? Result::kLineDropped : Result::kLine;
      }
    }
    started = true;
    const auto* newline =
        static_cast<const char*>(std::memchr(mNext, '\n', static_cast<size_t>(mEnd - mNext)));
    const char* const pieceEnd = newline != nullptr ? newline : mEnd;
    if (!dropped) {
      try {
        words.append(std::string_view(mNext, static_cast<size_t>(pieceEnd - mNext)));
      } catch (const std::bad_alloc&) {
        words.release();
        dropped = true;
      }
    }
    // Dropped pieces are consumed too; otherwise the loop would never reach their newline.
    mNext = pieceEnd;
    if (newline != nullptr) {
      ++mNext;
      ++mLineNumber;
      return dropped ? Result::kLineDropped : Result::kLine;
    }
  }
}

long LineReader::fill() {
  if (mEnded) {
    return 0;
  }
  for (;;) {
    const ssize_t got = ::read(mFd, mBlock.get(), kBlockSize);
    if (got >= 0) {
      mNext = mBlock.get();
      mEnd = mNext + got;
      mEnded = got == 0;
      return got;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking input without data yet: wait for data or its end.
      pollfd readable{mFd, POLLIN, 0};
      if (::poll(&readable, 1, -1) >= 0 || errno == EINTR) {
        continue;
      }
    }
    // After a failed poll, this is poll's errno, not the read's EAGAIN.
    mError = errno;
    return -1;
  }
}

}  // namespace Talvoro::Exchange
