#include "OutputBuffer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

namespace Talvoro::Exchange {

int writeFully(int fd, const char* data, size_t size) {
  const char* next = data;
  const char* const end = data + size;
  while (next != end) {
    const ssize_t written = ::write(fd, next, static_cast<size_t>(end - next));
    if (written > 0) {
      next += written;
    } else if (written == 0) {
      return EIO;  // a descriptor that takes nothing would be retried forever
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking descriptor that is full: wait until it takes more.
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) {
        return errno;
      }
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

OutputBuffer::OutputBuffer(int fd) : mFd(fd), mBuffer(new char[kSize]) {
  setp(mBuffer.get(), mBuffer.get() + kSize);
}

OutputBuffer::~OutputBuffer() { drain(); }

int OutputBuffer::sync() { return drain() ? 0 : -1; }

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
  // A text longer than the buffer goes out in more than one write.
  if (!drain()) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize OutputBuffer::xsputn(const char* text, std::streamsize size) {
  if (size <= epptr() - pptr()) {
    std::memcpy(pptr(), text, static_cast<size_t>(size));
    pbump(static_cast<int>(size));
    return size;
  }
  return std::streambuf::xsputn(text, size);
}

bool OutputBuffer::drain() {
  const char* const begin = pbase();
  const char* const end = pptr();
  setp(mBuffer.get(), mBuffer.get() + kSize);
  const auto size = static_cast<size_t>(end - begin);
  if (mError != 0 || size == 0) {
    return mError == 0;
  }
  // A line at a time, the common case is one write that takes it all.
  const ssize_t written = ::write(mFd, begin, size);
  if (written < 0 || static_cast<size_t>(written) != size) {
    const size_t done = written > 0 ? static_cast<size_t>(written) : 0;
    mError = writeFully(mFd, begin + done, size - done);
  }
  return mError == 0;
}

ScopedStreamBuffer::ScopedStreamBuffer(std::ostream& stream, std::streambuf& buffer)
    : mStream(stream), mPrevious(stream.rdbuf(&buffer)) {}

ScopedStreamBuffer::~ScopedStreamBuffer() {
  mStream.flush();
  mStream.rdbuf(mPrevious);
}

}  // namespace Talvoro::Exchange
