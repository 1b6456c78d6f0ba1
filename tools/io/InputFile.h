#ifndef LIMITBOOK_TOOLS_IO_INPUT_FILE_H_
#define LIMITBOOK_TOOLS_IO_INPUT_FILE_H_

// A file the replay tools read from start to end, once: a regular file, a
// pipe, a FIFO or a device alike.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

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

// Called when a signal interrupts a read or an open, before it is tried
// again; it may throw to give up (Python's Ctrl-C).
using OnInterrupt = std::function<void()>;

class InputFile {
 public:
  // Opens the file; throws FileError.
  explicit InputFile(const std::string& path, OnInterrupt onInterrupt = {});
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads up to `size` bytes into `into`; 0 at the end. Throws FileError.
  size_t read(void* into, size_t size);

  const std::string& path() const { return mPath; }

  // The bytes read so far, and the file's size when it is a regular file
  // (else 0).
  std::uint64_t bytesRead() const { return mRead.load(std::memory_order_relaxed); }
  std::uint64_t size() const;

 private:
  // Runs the interrupt handler, which may throw.
  void interrupted() const;

  std::string mPath;
  OnInterrupt mOnInterrupt;
  int mFd = -1;
  // Read on another thread when one inflates the file (progress lines).
  std::atomic<std::uint64_t> mRead{0};
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_IO_INPUT_FILE_H_
