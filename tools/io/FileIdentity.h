#ifndef LIMITBOOK_TOOLS_IO_FILE_IDENTITY_H_
#define LIMITBOOK_TOOLS_IO_FILE_IDENTITY_H_

// Which file a name or a descriptor is, so that a tool never writes over a
// file it reads: two names (a link, a symbolic link, another spelling of
// the path) are one file when their devices and inodes are.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace limitbook_tools {

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;

  friend bool operator==(const FileId& a, const FileId& b) {
    return a.device == b.device && a.inode == b.inode;
  }
};

// The file `status` describes.
inline FileId fileIdOf(const struct stat& status) { return FileId{status.st_dev, status.st_ino}; }
// The file `path` names, following symbolic links; none when no file has
// that name (or it cannot be looked up: opening it says why).
std::optional<FileId> fileIdOf(const std::string& path);
// The file open on `descriptor`; none when it is not open.
std::optional<FileId> fileIdOf(int descriptor);

// The files a run reads, each by the name it was given.
class InputFiles {
 public:
  // Adds the file `path` names now; a name that names none is skipped.
  void add(const std::string& path);

  // The name of the input that is the file `file`, if one is.
  std::optional<std::string> named(const FileId& file) const;
  // The name of the input that `path` names, if one is (none when `path`
  // names no file yet).
  std::optional<std::string> named(const std::string& path) const;

 private:
  std::vector<std::pair<FileId, std::string>> mFiles;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_IO_FILE_IDENTITY_H_
