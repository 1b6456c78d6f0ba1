#ifndef LIMITBOOK_OUTPUT_BUFFER_H_
#define LIMITBOOK_OUTPUT_BUFFER_H_

// The stream buffer behind std::cout: every flushed line written whole,
// exactly once and in order, whatever the descriptor.

#include <cstddef>
#include <memory>
#include <streambuf>

namespace Talvoro::Exchange {

// Writes `size` bytes of `data` to the descriptor `fd`, whatever it is: a
// partial write goes on from where it stopped, a write interrupted by a
// signal is retried, and a non-blocking descriptor that is full is waited
// for. Returns 0, or the errno of the write that failed.
int writeFully(int fd, const char* data, size_t size);

// A stream buffer that writes to a file descriptor: what a stream puts in
// it is collected, and every sync hands all of it to the descriptor with
// writeFully, in one write wherever the descriptor takes it. Installed in
// a stream, it gives each flushed line exactly one write without touching
// the stream's formatting state. Once a write fails, the buffer keeps the
// failure (failed(), error()) and discards whatever it is given afterwards.
//
// A buffer is never copied.
class OutputBuffer : public std::streambuf {
 public:
  explicit OutputBuffer(int fd);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() override;

  // True once a write has failed.
  bool failed() const { return mError != 0; }

  // The errno of the write that failed; 0 while none has.
  int error() const { return mError; }

 protected:
  int sync() override;
  int_type overflow(int_type c) override;
  // Text that fits is copied in at once; the library's loop is for the
  // rest.
  std::streamsize xsputn(const char* text, std::streamsize size) override;

 private:
  static constexpr size_t kSize = 8192;

  // Writes out everything collected so far. Returns false on a failure.
  bool drain();

  int mFd;
  std::unique_ptr<char[]> mBuffer;
  int mError = 0;
};

// Installs a stream buffer in a stream for the lifetime of this object,
// then puts the stream's own buffer back.
class ScopedStreamBuffer {
 public:
  ScopedStreamBuffer(std::ostream& stream, std::streambuf& buffer);
  ScopedStreamBuffer(const ScopedStreamBuffer&) = delete;
  ScopedStreamBuffer& operator=(const ScopedStreamBuffer&) = delete;
  ~ScopedStreamBuffer();

 private:
  std::ostream& mStream;
  std::streambuf* mPrevious;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_OUTPUT_BUFFER_H_
