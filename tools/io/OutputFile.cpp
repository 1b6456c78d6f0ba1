/*
 * Writes the tools' output and keeps unfinished files apart from finished ones. Output sends text
 * to a descriptor and remembers the first error. AtomicFile creates a temporary file, and each
 * append() opens it, writes through an Output and closes it again. append() and syncFileSystem()
 * open the temporary name, so they belong before commit(), which renames it away.
 */
#include "io/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "OutputBuffer.h"
#include "io/InputFile.h"

namespace limitbook_tools {

Descriptor::~Descriptor() {
  if (mDescriptor >= 0) {
    ::close(mDescriptor);
  }
}

Output::Output() : mFd(STDOUT_FILENO), mName("standard output") {}

void Output::write(std::string& text) {
  if (!failed()) {
    mError = Talvoro::Exchange::writeFully(mFd, text.data(), text.size());
  }
  // Emptied after a failure too, so a caller that goes on adding text does not pile it up.
  text.clear();
}

void Output::finish(std::string& text) {
  write(text);
  // release() comes first so that the destructor does not close the descriptor again. Standard
  // output is not owned and stays open.
  if (mOwned.get() >= 0 && ::close(mOwned.release()) != 0 && !failed()) {
    mError = errno;
  }
}

std::string Output::failure() const {
  return "cannot write " + mName + ": " + std::strerror(mError);
}

AtomicFile::AtomicFile(std::string path) : mPath(std::move(path)) {
  const size_t slash = mPath.rfind('/');
  // For "out/a.csv" and process 42 the stem is "out/.a.csv.42.", and the first name tried
  // "out/.a.csv.42.0".
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::string stem =
      mPath.substr(0, nameAt) + "." + mPath.substr(nameAt) + "." + std::to_string(::getpid()) + ".";
  // Created as open() creates files, so that the umask applies, under the
  // first free name: another process may be writing the same file.
  for (unsigned attempt = 0;; ++attempt) {
    mTemporary = stem + std::to_string(attempt);
    const int fd = ::open(mTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    // A taken name (EEXIST) moves on to the next number, up to 1000; other errors are thrown at
    // once.
    if (errno != EEXIST || attempt == 1000) {
      throw FileError(mPath, errno);
    }
  }
}

AtomicFile::~AtomicFile() {
  if (!mCommitted) {
    ::unlink(mTemporary.c_str());
  }
}

Descriptor AtomicFile::open(int flags) const {
  const int fd = ::open(mTemporary.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    throw FileError(mPath, errno);
  }
  return Descriptor(fd);
}

void AtomicFile::append(std::string& text) {
  if (text.empty()) {
    return;
  }
  Output out(open(O_WRONLY | O_APPEND), mPath);
  out.finish(text);
  if (out.failed()) {
    throw FileError(mPath, out.error());
  }
}

void AtomicFile::syncFileSystem() const {
  const Descriptor file = open(O_RDONLY);
  if (::syncfs(file.get()) != 0) {
    throw FileError(mPath, errno);
  }
}

void AtomicFile::commit() {
  // Both names are in one directory, so the rename replaces an existing file in one step.
  if (::rename(mTemporary.c_str(), mPath.c_str()) != 0) {
    throw FileError(mPath, errno);
  }
  mCommitted = true;
}

bool AtomicFile::parseTemporary(std::string_view name, std::string& finalName, long& pid) {
  // .NAME.PID.N: the two numbers from the end, then the dot in front.
  const auto digitsBefore = [&](size_t end) {
    size_t begin = end;
    while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9') {
      --begin;
    }
    return begin;
  };
  // In ".a.csv.42.0" attemptAt is 10 and pidAt 7, which gives "a.csv" and 42.
  const size_t attemptAt = digitsBefore(name.size());
  if (attemptAt == name.size() || attemptAt < 2 || name[attemptAt - 1] != '.') {
    return false;
  }
  const size_t pidAt = digitsBefore(attemptAt - 1);
  const size_t pidDigits = attemptAt - 1 - pidAt;
  // Nine digits fit any long, and pidAt of at least 3 leaves NAME one character or more.
  if (pidDigits == 0 || pidDigits > 9 || pidAt < 3 || name[pidAt - 1] != '.' ||
      name.front() != '.') {
    return false;
  }
  finalName = std::string(name.substr(1, pidAt - 2));
  pid = std::stol(std::string(name.substr(pidAt, pidDigits)));
  return pid > 0;
}

}  // namespace limitbook_tools
