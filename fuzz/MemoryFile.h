#ifndef LIMITBOOK_FUZZ_MEMORY_FILE_H_
#define LIMITBOOK_FUZZ_MEMORY_FILE_H_

// A fuzz input as a file the replay tools can open by name.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace limitbook_fuzz {

// A file in memory, named by a path that opens it.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view contents) : mFd(::memfd_create("replay", 0)) {
    if (mFd < 0 ||
        ::write(mFd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
      std::perror("memfd");
      std::abort();
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(mFd); }

  std::string path() const { return "/proc/self/fd/" + std::to_string(mFd); }

 private:
  int mFd;
};

}  // namespace limitbook_fuzz

#endif  // LIMITBOOK_FUZZ_MEMORY_FILE_H_
