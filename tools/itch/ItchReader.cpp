#include "itch/ItchReader.h"

#include <isa-l/igzip_lib.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace limitbook_tools {

namespace {

// Small enough that a read's bytes are still in the core's own cache when
// the books come to them, beside what the books touch.
constexpr size_t kReadSize = size_t{1} << 17;
// A length prefix and the longest message it can give, then a whole read.
constexpr size_t kBufferSize = 2 + 65535 + kReadSize;

}  // namespace

// The file's uncompressed bytes.
class ItchReader::Source {
 public:
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source() = default;

  // Reads up to `size` uncompressed bytes into `into`; 0 at the end.
  virtual size_t read(unsigned char* into, size_t size) = 0;

  // Reads the rest, to the end, throwing as read() does, and calls
  // `onRead` after each read (it may throw to give up): compressed data
  // that is corrupt can inflate to bytes before igzip sees the fault, and
  // those bytes are then no fault of the file's messages.
  virtual void verifyRest(const std::function<void()>& /*onRead*/) {}

 protected:
  Source() = default;
};

namespace {

using Source = ItchReader::Source;

// Reads `source` to its end, keeping nothing, calling `onRead` after each
// read.
void readToTheEnd(Source& source, const std::function<void()>& onRead) {
  const std::unique_ptr<unsigned char[]> scratch(new unsigned char[kReadSize]);
  while (source.read(scratch.get(), kReadSize) > 0) {
    if (onRead) {
      onRead();
    }
  }
}

class PlainSource : public Source {
 public:
  // `head`, bytes already read from `file`, come first.
  PlainSource(InputFile& file, const unsigned char* head, size_t headSize)
      : mFile(file), mHead(head, head + headSize) {}

  size_t read(unsigned char* into, size_t size) override {
    if (mHeadAt < mHead.size()) {
      const size_t count = std::min(size, mHead.size() - mHeadAt);
      std::memcpy(into, mHead.data() + mHeadAt, count);
      mHeadAt += count;
      return count;
    }
    return mFile.read(into, size);
  }

 private:
  InputFile& mFile;
  std::string mHead;
  size_t mHeadAt = 0;
};

// gzip data, one member or several one after another, inflated with
// ISA-L's igzip. The reader parses each member's header itself, into a
// header record of its own kept across calls: a header longer than a read
// (a file name or comment of any length) resumes where it stopped, and
// igzip then inflates the member's body and checks its trailer. Errors
// name the byte of the compressed file where igzip stopped.
class GzipSource : public Source {
 public:
  GzipSource(InputFile& file, const unsigned char* head, size_t headSize, std::string path)
      : mFile(file), mInput(new unsigned char[kReadSize]), mPath(std::move(path)) {
    std::memcpy(mInput.get(), head, headSize);
    mRead = headSize;
    mState = std::make_unique<inflate_state>();
    isal_inflate_init(mState.get());
    mState->next_in = mInput.get();
    mState->avail_in = static_cast<std::uint32_t>(headSize);
    topUp();
    readHeader();
  }

  size_t read(unsigned char* into, size_t size) override {
    for (;;) {
      if (mState->block_state == ISAL_BLOCK_FINISH && !nextMember()) {
        return 0;
      }
      if (mState->avail_in == 0 && !mEnded) {
        topUp();
      }
      mState->next_out = into;
      mState->avail_out = static_cast<std::uint32_t>(size);
      const int status = isal_inflate(mState.get());
      if (status != ISAL_DECOMP_OK) {
        throw ReplayError(where(reason(status)));
      }
      const size_t produced = size - mState->avail_out;
      if (produced > 0) {
        return produced;
      }
      if (mEnded && mState->avail_in == 0 && mState->block_state != ISAL_BLOCK_FINISH) {
        throw ReplayError(where("the gzip data ends inside a member"));
      }
    }
  }

  void verifyRest(const std::function<void()>& onRead) override { readToTheEnd(*this, onRead); }

 private:
  // After a member's end: false at the end of the file, else starts the
  // member that follows. Throws for bytes that are not one.
  bool nextMember() {
    topUp();
    if (mState->avail_in == 0) {
      return false;
    }
    if (mState->avail_in < 2 || mState->next_in[0] != 0x1f || mState->next_in[1] != 0x8b) {
      throw ReplayError(where("trailing garbage after the gzip data"));
    }
    isal_inflate_reset(mState.get());
    readHeader();
    return true;
  }

  // Reads the member's header, however many reads it spans, and leaves
  // igzip at its body, told to check the trailer after it.
  void readHeader() {
    // Every field set, its internal ones too: a parse that resumes in a
    // later call reads what the earlier one left.
    isal_gzip_header header;
    std::memset(&header, 0, sizeof header);
    isal_gzip_header_init(&header);
    for (;;) {
      const int status = isal_read_gzip_header(mState.get(), &header);
      if (status == ISAL_DECOMP_OK) {
        break;
      }
      if (status != ISAL_END_INPUT) {
        throw ReplayError(where(reason(status)));
      }
      // igzip takes a header's bytes as it parses them; one that left a
      // full buffer untaken would never move on.
      if (mEnded || mState->avail_in == kReadSize) {
        throw ReplayError(where(mEnded ? "the gzip data ends inside a member's header"
                                       : "a gzip header that does not parse"));
      }
      topUp();
    }
    mState->crc_flag = ISAL_GZIP_NO_HDR_VER;
  }

  // Moves the unread bytes to the front and fills the rest of the buffer,
  // as far as the file goes.
  void topUp() {
    const size_t unread = mState->avail_in;
    std::memmove(mInput.get(), mState->next_in, unread);
    size_t filled = unread;
    while (filled < kReadSize && !mEnded) {
      const size_t got = mFile.read(mInput.get() + filled, kReadSize - filled);
      mEnded = got == 0;
      filled += got;
      mRead += got;
    }
    mState->next_in = mInput.get();
    mState->avail_in = static_cast<std::uint32_t>(filled);
  }

  // "<file>: byte <n>: <reason>", n the first compressed byte not taken.
  std::string where(const std::string& reason) const {
    return mPath + ": byte " + std::to_string(mRead - mState->avail_in) + ": " + reason;
  }

  static std::string reason(int status) {
    switch (status) {
      case ISAL_INVALID_WRAPPER:
        return "not a gzip member";
      case ISAL_INCORRECT_CHECKSUM:
        return "gzip data whose checksum is wrong";
      default:
        return "corrupt gzip data (igzip error " + std::to_string(status) + ")";
    }
  }

  InputFile& mFile;
  std::unique_ptr<unsigned char[]> mInput;
  std::unique_ptr<inflate_state> mState;
  std::string mPath;
  std::uint64_t mRead = 0;  // compressed bytes read from the file
  bool mEnded = false;
};

// Another source's bytes, read on a thread of their own through a ring of
// a few buffers: a gzip file inflates while the books replay what came
// before. Memory stays at the ring's size, whatever the file's.
//
// An error of the other source reaches the reader where it happened, after
// the bytes before it. Only for regular files, whose reads never wait on a
// writer: the thread always ends promptly when the reader goes. It blocks
// every signal, so that a signal and its handler stay with the reader's
// thread.
class ThreadedSource : public Source {
 public:
  explicit ThreadedSource(std::unique_ptr<Source> inner) : mInner(std::move(inner)) {
    for (Buffer& buffer : mRing) {
      buffer.bytes.reset(new unsigned char[kReadSize]);
    }
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      mThread = std::thread([this] { produce(); });
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ThreadedSource(const ThreadedSource&) = delete;
  ThreadedSource& operator=(const ThreadedSource&) = delete;

  void verifyRest(const std::function<void()>& onRead) override { readToTheEnd(*this, onRead); }

  ~ThreadedSource() override {
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mStop = true;
    }
    mChanged.notify_all();
    mThread.join();
  }

  size_t read(unsigned char* into, size_t size) override {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mFull > 0 || mEnded; });
    if (mFull == 0) {
      if (mFailure) {
        std::rethrow_exception(mFailure);
      }
      return 0;
    }
    Buffer& buffer = mRing[mTake];
    lock.unlock();
    // The buffer is the reader's until it is given back.
    const size_t count = std::min(size, buffer.size - mTaken);
    std::memcpy(into, buffer.bytes.get() + mTaken, count);
    mTaken += count;
    if (mTaken == buffer.size) {
      mTaken = 0;
      lock.lock();
      mTake = (mTake + 1) % kRing;
      --mFull;
      lock.unlock();
      mChanged.notify_all();
    }
    return count;
  }

 private:
  static constexpr size_t kRing = 4;

  struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
  };

  void produce() {
    size_t put = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mFull < kRing || mStop; });
        if (mStop) {
          return;
        }
      }
      // The buffer is the thread's until it is handed over.
      Buffer& buffer = mRing[put];
      size_t got = 0;
      std::exception_ptr failure;
      try {
        got = mInner->read(buffer.bytes.get(), kReadSize);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (failure || got == 0) {
          mFailure = failure;
          mEnded = true;
        } else {
          buffer.size = got;
          ++mFull;
        }
      }
      mChanged.notify_all();
      if (failure || got == 0) {
        return;
      }
      put = (put + 1) % kRing;
    }
  }

  std::unique_ptr<Source> mInner;
  std::array<Buffer, kRing> mRing;
  size_t mTake = 0;   // the buffer the reader reads next
  size_t mTaken = 0;  // of its bytes, those read
  std::mutex mMutex;
  std::condition_variable mChanged;
  size_t mFull = 0;  // buffers handed over and not yet read through
  bool mEnded = false;
  bool mStop = false;
  std::exception_ptr mFailure;
  std::thread mThread;  // last: it starts once the rest is made
};

}  // namespace

namespace {

// The source for `file`: gzip's magic number tells it, whatever the name.
std::unique_ptr<Source> openSource(InputFile& file) {
  unsigned char head[2];
  size_t filled = 0;
  while (filled < sizeof head) {
    const size_t got = file.read(head + filled, sizeof head - filled);
    if (got == 0) {
      break;
    }
    filled += got;
  }
  if (filled == 2 && head[0] == 0x1f && head[1] == 0x8b) {
    auto gzip = std::make_unique<GzipSource>(file, head, filled, file.path());
    if (file.size() == 0) {
      return gzip;  // a pipe's writer may keep a thread waiting
    }
    return std::make_unique<ThreadedSource>(std::move(gzip));
  }
  return std::make_unique<PlainSource>(file, head, filled);
}

}  // namespace

ItchReader::ItchReader(const std::string& path, OnInterrupt onInterrupt)
    : mPath(path),
      mFile(std::make_unique<InputFile>(path, std::move(onInterrupt))),
      mSource(openSource(*mFile)),
      mBuffer(new unsigned char[kBufferSize]) {}

ItchReader::~ItchReader() = default;

std::uint64_t ItchReader::fileBytesRead() const { return mFile->bytesRead(); }

std::uint64_t ItchReader::fileSize() const { return mFile->size(); }

bool ItchReader::want(size_t count) {
  while (mFilled - mBegin < count) {
    if (mBegin > 0) {
      std::memmove(mBuffer.get(), mBuffer.get() + mBegin, mFilled - mBegin);
      mFilled -= mBegin;
      mBegin = 0;
    }
    const size_t got = mSource->read(mBuffer.get() + mFilled, kBufferSize - mFilled);
    if (got == 0) {
      return false;
    }
    mFilled += got;
    if (mOnRead) {
      mOnRead();
    }
  }
  return true;
}

bool ItchReader::next(itch::Message& message) { return take(message, true); }

bool ItchReader::nextBuffered(itch::Message& message) { return take(message, false); }

bool ItchReader::take(itch::Message& message, bool mayRead) {
  const auto have = [this, mayRead](size_t count) {
    return mFilled - mBegin >= count || (mayRead && want(count));
  };
  for (;;) {
    if (!have(2)) {
      if (mayRead && mFilled != mBegin) {
        throw ReplayError(faultAt(mOffset, "the file ends inside a message's length"));
      }
      return false;
    }
    const size_t length = itch::bigEndian<2>(mBuffer.get() + mBegin);
    if (mMessages == 0) {
      checkFirstFraming(length, have(3));
    }
    if (length == 0) {
      throw ReplayError(faultAt(mOffset, "a message of length 0"));
    }
    if (!have(2 + length)) {
      if (!mayRead) {
        return false;
      }
      throw ReplayError(faultAt(
          mOffset, "the file ends inside a message of " + std::to_string(length) + " bytes"));
    }
    const unsigned char* const body = mBuffer.get() + mBegin + 2;
    const std::uint64_t at = mOffset;
    mBegin += 2 + length;
    mOffset += 2 + length;
    ++mMessages;
    const char type = static_cast<char>(body[0]);
    const size_t expected = itch::messageLength(type);
    if (expected == 0) {
      ++mSkipped;
      ++mSkippedByType[body[0]];
      continue;
    }
    if (length != expected) {
      throw ReplayError(faultAt(at, std::string("a '") + type + "' message of " +
                                        std::to_string(length) + " bytes, where its type has " +
                                        std::to_string(expected)));
    }
    message = itch::Message(body, length, at);
    return true;
  }
}

namespace {

// The longest message of a type the reader knows.
constexpr size_t longestMessage() {
  size_t longest = 0;
  for (int type = 0; type < 256; ++type) {
    longest = std::max(longest, itch::messageLength(static_cast<char>(type)));
  }
  return longest;
}

}  // namespace

// Said at once, without reading the rest of a compressed file for a fault
// of its own: a file of another kind is named before a minute's wait.
void ItchReader::checkFirstFraming(size_t length, bool typeRead) const {
  if (length == 0 || length > longestMessage()) {
    throw ReplayError(where(0,
                            "the file does not look like ITCH 5.0: its first message's length "
                            "is " +
                                std::to_string(length) + " bytes, where ITCH's are 1 to " +
                                std::to_string(longestMessage())));
  }
  const auto type = static_cast<unsigned char>(mBuffer[mBegin + 2]);
  if (typeRead && itch::messageLength(static_cast<char>(type)) == 0) {
    throw ReplayError(where(0,
                            "the file does not look like ITCH 5.0: its first message's type, "
                            "byte " +
                                std::to_string(type) + ", is none of ITCH's"));
  }
}

std::string ItchReader::faultAt(std::uint64_t offset, const std::string& reason) {
  try {
    mSource->verifyRest(mOnRead);
  } catch (const ReplayError& error) {
    return error.what();
  }
  return where(offset, reason);
}

std::string ItchReader::where(std::uint64_t offset, const std::string& reason) const {
  return mPath + ": byte " + std::to_string(offset) + ": " + reason;
}

}  // namespace limitbook_tools
