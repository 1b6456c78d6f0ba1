/*
 * Opens a descriptor and reads it in order, retrying calls that a signal interrupts and turning
 * other failures into FileError. The caller's handler runs before each retry and may throw to
 * stop.
 */
#include "io/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace limitbook_tools {

FileError::FileError(const std::string& path, int error)
    : ReplayError(path + ": " + std::strerror(error)), mPath(path), mError(error) {}

InputFile::InputFile(const std::string& path, OnInterrupt onInterrupt)
    : mPath(path), mOnInterrupt(std::move(onInterrupt)) {
  // Opening a FIFO waits for its writer, and a signal may end the wait.
  while ((mFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0) {
    if (errno != EINTR) {
      throw FileError(path, errno);
    }
    // A throw from here skips the destructor, but no descriptor is open yet.
    interrupted();
  }
}

InputFile::~InputFile() { ::close(mFd); }

size_t InputFile::read(void* into, size_t size) {
  for (;;) {
    // This may give fewer bytes than asked for, as pipes do; only 0 means the end.
    const ssize_t got = ::read(mFd, into, size);
    if (got >= 0) {
      // Relaxed order is enough, as no other data depends on the count.
      mRead.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
      return static_cast<size_t>(got);
    }
    if (errno != EINTR) {
      throw FileError(mPath, errno);
    }
    interrupted();
  }
}

std::uint64_t InputFile::size() const {
  struct stat status {};
  if (::fstat(mFd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return 0;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

void InputFile::interrupted() const {
  if (mOnInterrupt) {
    mOnInterrupt();
  }
}

}  // namespace limitbook_tools
