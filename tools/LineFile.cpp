/*
 * Reads a file in large blocks and hands out each line as a view into the buffer, not a copy.
 * next() searches the unread bytes for a newline and calls refill() when there is none; refill()
 * moves those bytes and may reallocate, which is why a view lasts only until the next call.
 */
#include "LineFile.h"

#include <cerrno>
#include <cstring>

namespace limitbook_tools {

namespace {

constexpr size_t kReadSize = size_t{1} << 16;

}  // namespace

LineFile::LineFile(const std::string& path) : mPath(path), mFile(std::fopen(path.c_str(), "rb")) {
  if (mFile == nullptr) {
    throw ReplayError(path + ": " + std::strerror(errno));
  }
  mBuffer.resize(kReadSize);
}

bool LineFile::next() {
  if (mEnded) {
    return false;
  }
  size_t searched = 0;  // unread bytes known to hold no newline
  for (;;) {
    const char* const begin = mBuffer.data() + mBegin;
    const size_t unread = mFilled - mBegin;
    const auto* const newline =
        static_cast<const char*>(std::memchr(begin + searched, '\n', unread - searched));
    size_t length = unread;
    if (newline != nullptr) {
      length = static_cast<size_t>(newline - begin);
      mBegin += length + 1;
    } else if (refill()) {
      // The unread bytes move to the front but keep their order, so this count still holds and
      // they are not searched again.
      searched = unread;
      continue;
    } else if (unread == 0) {
      mEnded = true;
      return false;
    } else {
      mBegin = mFilled;  // a last line without its newline
    }
    ++mNumber;
    // mBegin is already past the line: for "ab\n" at offset 0 it is 3, and 3 - 2 - 1 gives 0.
    mLine =
        std::string_view(mBuffer.data() + mBegin - length - (newline != nullptr ? 1 : 0), length);
    if (!mLine.empty() && mLine.back() == '\r') {
      mLine.remove_suffix(1);
    }
    return true;
  }
}

bool LineFile::refill() {
  std::memmove(mBuffer.data(), mBuffer.data() + mBegin, mFilled - mBegin);
  mFilled -= mBegin;
  mBegin = 0;
  if (mBuffer.size() - mFilled < kReadSize / 2) {
    mBuffer.resize(mBuffer.size() + kReadSize);  // a line longer than the buffer
  }
  // Cleared so that an older error is not reported as this read's.
  errno = 0;
  const size_t read =
      std::fread(mBuffer.data() + mFilled, 1, mBuffer.size() - mFilled, mFile.get());
  if (read == 0 && std::ferror(mFile.get()) != 0) {
    throw ReplayError(mPath + ": " + std::strerror(errno != 0 ? errno : EIO));
  }
  mFilled += read;
  return read > 0;
}

std::string LineFile::where(const std::string& reason) const {
  return mPath + ":" + std::to_string(mEnded ? mNumber + 1 : mNumber) + ": " + reason;
}

}  // namespace limitbook_tools
