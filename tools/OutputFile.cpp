/*
 * Writes text to a descriptor and keeps the first error, so that later writes are skipped and the
 * caller can ask once at the end.
 */
#include "OutputFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OutputBuffer.h"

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
  // Cleared even after a failure, so the caller's buffer does not pile up.
  text.clear();
}

void Output::finish(std::string& text) {
  write(text);
  // Some write errors surface only on closing.
  if (mOwned.get() >= 0 && ::close(mOwned.release()) != 0 && !failed()) {
    mError = errno;
  }
}

std::string Output::failure() const {
  return "cannot write " + mName + ": " + std::strerror(mError);
}

}  // namespace limitbook_tools
