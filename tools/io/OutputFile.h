#ifndef LIMITBOOK_TOOLS_IO_OUTPUT_FILE_H_
#define LIMITBOOK_TOOLS_IO_OUTPUT_FILE_H_

// The files the replay tools write: standard output or a file of their
// own, through the console's output path.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace limitbook_tools {

// A file descriptor, closed at the end of its scope unless released.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : mDescriptor(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : mDescriptor(other.release()) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // Takes `other`'s descriptor; `other` closes the one this held.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(mDescriptor, other.mDescriptor);
    return *this;
  }
  ~Descriptor();

  int get() const { return mDescriptor; }
  int release() { return std::exchange(mDescriptor, -1); }

 private:
  int mDescriptor;
};

// A file the tool writes, through the console's own output path: every
// byte reaches the descriptor, a pipe left non-blocking included. It keeps
// the first failed write: output cut short must never end in a run that
// looks successful.
class Output {
 public:
  // Writes to standard output, which it does not close.
  Output();
  // Writes to `file` and closes it in finish().
  Output(Descriptor file, std::string name)
      : mFd(file.get()), mOwned(std::move(file)), mName(std::move(name)) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Writes `text` and empties it; after a failure, only empties it.
  void write(std::string& text);

  // Writes `text` once it has grown to a block.
  void writeBlock(std::string& text) {
    if (text.size() >= kBlock) {
      write(text);
    }
  }

  // Writes `text` and closes a file of its own: a close can fail too, where
  // the last buffer reaches the disk.
  void finish(std::string& text);

  bool failed() const { return mError != 0; }
  // The errno of the failure.
  int error() const { return mError; }

  // "cannot write <name>: <reason>", after a failure.
  std::string failure() const;

 private:
  static constexpr size_t kBlock = size_t{1} << 16;

  int mFd;
  Descriptor mOwned{-1};
  std::string mName;
  int mError = 0;
};

// A file written under a hidden temporary name beside `path`,
// ".NAME.PID.N" (NAME the final name, PID the writing process's id, N the
// first free number), and renamed to `path` by commit(): a run that stops
// before leaves no file of that name behind. It keeps no descriptor open
// between writes, so a tool can write thousands of them at once.
class AtomicFile {
 public:
  // Creates the temporary file; throws FileError.
  explicit AtomicFile(std::string path);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~AtomicFile();

  // Appends `text` to the file and empties it. Throws FileError.
  void append(std::string& text);

  // Renames the file to its path. Throws FileError.
  void commit();

  const std::string& path() const { return mPath; }

  // Makes every file written in this file's file system durable at once,
  // so that a failure of the disk shows before files take their names:
  // one call, however many files. Throws FileError.
  void syncFileSystem() const;

  // The final name and the process id of a temporary file's name `name`
  // (without its directory); false when `name` is not one.
  static bool parseTemporary(std::string_view name, std::string& finalName, long& pid);

 private:
  // Opens the temporary file with `flags`; throws FileError.
  Descriptor open(int flags) const;

  std::string mPath;
  std::string mTemporary;
  bool mCommitted = false;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_IO_OUTPUT_FILE_H_
