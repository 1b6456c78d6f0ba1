#include "RunProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace limitbook_test {
namespace {

// A temporary file that is removed when it goes out of scope.
class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/limitbook-test-XXXXXX";
    mFd = mkstemp(name);
    if (mFd < 0) {
      throw std::runtime_error("mkstemp failed");
    }
    mPath = name;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    close(mFd);
    unlink(mPath.c_str());
  }

  const std::string& path() const { return mPath; }

 private:
  int mFd = -1;
  std::string mPath;
};

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

}  // namespace

const char* programPath() { return LIMITBOOK_PROGRAM; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

ProgramResult runProgram(const std::string& input) {
  const TempFile in;
  const TempFile out;
  const TempFile err;
  writeFile(in.path(), input);

  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    const int inFd = open(in.path().c_str(), O_RDONLY);
    const int outFd = open(out.path().c_str(), O_WRONLY | O_TRUNC);
    const int errFd = open(err.path().c_str(), O_WRONLY | O_TRUNC);
    if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 ||
        dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
      _exit(127);
    }
    execl(programPath(), programPath(), static_cast<char*>(nullptr));
    _exit(127);
  }

  int status = 0;
  if (waitpid(child, &status, 0) != child) {
    throw std::runtime_error("waitpid failed");
  }
  ProgramResult result;
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  }
  result.output = readFile(out.path());
  result.errors = readFile(err.path());
  return result;
}

}  // namespace limitbook_test
