/*
 * Cuts lines out of one fixed buffer. next() looks for a newline in the unread bytes, from mBegin
 * up to mFilled, and calls refill() when it finds none. The line is a view into that buffer, so a
 * later next() may overwrite it.
 */
#include "io/LineFile.h"

#include <cstring>
#include <utility>

namespace limitbook_tools {

namespace {

constexpr size_t kReadSize = size_t{1} << 16;
// Room for the longest line with its newline, and a whole read after it.
constexpr size_t kBufferSize = LineFile::kMaxLineLength + 1 + kReadSize;

}  // namespace

LineFile::LineFile(const std::string& path, OnInterrupt onInterrupt)
    : mFile(path, std::move(onInterrupt)), mBuffer(new char[kBufferSize]) {}

bool LineFile::next() {
  if (mEnded) {
    return false;
  }
  size_t searched = 0;  // unread bytes known to hold no newline
  for (;;) {
    const char* const begin = mBuffer.get() + mBegin;
    const size_t unread = mFilled - mBegin;
    const auto* const newline =
        static_cast<const char*>(std::memchr(begin + searched, '\n', unread - searched));
    const size_t length = newline != nullptr ? static_cast<size_t>(newline - begin) : unread;
    // Tested before refill(), which therefore keeps at most 65536 unread bytes and has at least
    // 65537 free: a read of 0 bytes means the end, not a full buffer.
    if (length > kMaxLineLength) {
      ++mNumber;
      throw ReplayError(where("a line longer than " + std::to_string(kMaxLineLength) + " bytes"));
    }
    if (newline == nullptr) {
      if (refill()) {
        // refill() moved these bytes to the front but kept their order, so the search resumes
        // behind them.
        searched = unread;
        continue;
      }
      // Bytes left at the end form a last line; the call after it finds none and ends.
      if (unread == 0) {
        mEnded = true;
        return false;
      }
    }
    ++mNumber;
    mLine = std::string_view(mBuffer.get() + mBegin, length);
    mBegin += length + (newline != nullptr ? 1 : 0);  // a last line may lack its newline
    if (!mLine.empty() && mLine.back() == '\r') {
      mLine.remove_suffix(1);
    }
    return true;
  }
}

bool LineFile::refill() {
  std::memmove(mBuffer.get(), mBuffer.get() + mBegin, mFilled - mBegin);
  mFilled -= mBegin;
  mBegin = 0;
  const size_t read = mFile.read(mBuffer.get() + mFilled, kBufferSize - mFilled);
  mFilled += read;
  return read > 0;
}

std::string LineFile::where(const std::string& reason) const {
  return mFile.path() + ":" + std::to_string(mEnded ? mNumber + 1 : mNumber) + ": " + reason;
}

}  // namespace limitbook_tools
