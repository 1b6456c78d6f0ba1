/*
 * Identifies files by device and inode through stat() and fstat(), and matches them against a
 * run's list of inputs.
 */
#include "io/FileIdentity.h"

#include <sys/stat.h>

namespace limitbook_tools {

std::optional<FileId> fileIdOf(const std::string& path) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return fileIdOf(status);
}

std::optional<FileId> fileIdOf(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    return std::nullopt;
  }
  return fileIdOf(status);
}

// The identity is taken once, here, and does not follow the name if it later comes to mean another
// file.
void InputFiles::add(const std::string& path) {
  if (const std::optional<FileId> file = fileIdOf(path)) {
    mFiles.emplace_back(*file, path);
  }
}

std::optional<std::string> InputFiles::named(const FileId& file) const {
  // A file added under two names is told by the first.
  for (const auto& [id, path] : mFiles) {
    if (id == file) {
      return path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> InputFiles::named(const std::string& path) const {
  const std::optional<FileId> file = fileIdOf(path);
  return file ? named(*file) : std::nullopt;
}

}  // namespace limitbook_tools
