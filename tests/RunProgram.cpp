/*
 * Runs programs as child processes for the tests and gathers what they leave behind: exit status,
 * ending signal, peak memory and output. The one-shot runners send output to temporary files and
 * read them back once the child has ended, so a long output cannot fill a pipe and block.
 * PipedProgram keeps two pipes open instead, so that a test can write input and read answers while
 * the child runs. Its process id and descriptors go back to -1 once used up, which tells the
 * destructor what is left to do. A forked child that cannot exec its program exits with 127.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace limitbook_test {
namespace {

// The stream is flushed and closed on return, so the contents are in the file before a child opens
// it.
void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

}  // namespace

TempFile::TempFile() {
  // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/limitbook-test-XXXXXX";
  mFd = mkstemp(name);
  if (mFd < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  mPath = name;
}

TempFile::~TempFile() {
  close(mFd);
  unlink(mPath.c_str());
}

// A write may take fewer bytes than asked for, so the inner loop goes on from `done`. The
// descriptor's own offset moves along, which puts each repetition and each later call behind the
// last. An empty text writes nothing.
void TempFile::append(const std::string& text, size_t times) const {
  for (size_t i = 0; i < times; ++i) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(mFd, text.data() + done, text.size() - done);
      if (n <= 0) {
        throw std::runtime_error("cannot write " + mPath);
      }
      done += static_cast<size_t>(n);
    }
  }
}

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

ToolResult runTool(const std::string& program, const std::string& arguments) {
  const TempFile out;
  const TempFile err;
  // The program and the two paths are quoted so that spaces in them survive; the arguments are
  // not, so the shell splits them and expands them.
  const std::string command =
      "'" + program + "' " + arguments + " >'" + out.path() + "' 2>'" + err.path() + "'";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out.path()), readFile(err.path())};
}

ProgramResult runProgram(const std::string& input) {
  const TempFile in;
  writeFile(in.path(), input);
  RunOptions options;
  options.inputPath = in.path();
  return runProgram(options);
}

ProgramResult runProgram(const RunOptions& options) {
  const TempFile out;
  const TempFile err;
  const std::string& outPath = options.outputPath.empty() ? out.path() : options.outputPath;

  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    const int inFd = open(options.inputPath.c_str(), O_RDONLY);
    // Without O_CREAT the file must exist already, as the temporary ones do; a missing outputPath
    // ends the child with 127. What an existing file held is cut off.
    const int outFd = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    const int errFd = open(err.path().c_str(), O_WRONLY | O_TRUNC);
    if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 ||
        dup2(errFd, 2) < 0) {
      // _exit skips the exit handlers and stdio buffers copied from the test process; exit could
      // print its buffered output a second time.
      _exit(127);
    }
    // Set after the fork, so the limit binds the child alone; it lasts through exec.
    if (options.addressSpaceBytes > 0) {
      const rlimit limit{static_cast<rlim_t>(options.addressSpaceBytes),
                         static_cast<rlim_t>(options.addressSpaceBytes)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) {
        _exit(127);
      }
    }
    execl(programPath(), programPath(), static_cast<char*>(nullptr));
    _exit(127);
  }

  int status = 0;
  rusage usage{};
  // wait4 gives the resource usage of this one child, where RUSAGE_CHILDREN would mix in earlier
  // runs.
  if (wait4(child, &status, 0, &usage) != child) {
    throw std::runtime_error("wait4 failed");
  }
  ProgramResult result;
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.peakKb = usage.ru_maxrss;
  if (options.outputPath.empty()) {
    result.output = readFile(out.path());
  }
  result.errors = readFile(err.path());
  return result;
}

PipedProgram::PipedProgram(Options options) {
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // O_NONBLOCK belongs to the open pipe end, which the child inherits.
  if (options.nonBlockingInput) {
    fcntl(toChild[0], F_SETFL, fcntl(toChild[0], F_GETFL) | O_NONBLOCK);
  }
  if (options.nonBlockingOutput) {
    fcntl(fromChild[1], F_SETFL, fcntl(fromChild[1], F_GETFL) | O_NONBLOCK);
  }
  mPid = fork();
  if (mPid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (mPid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[0]);
    // The child must not keep the write end of its own input, or it would never see that input
    // end.
    close(toChild[1]);
    close(fromChild[0]);
    close(fromChild[1]);
    if (options.command.empty()) {
      execl(programPath(), programPath(), static_cast<char*>(nullptr));
    } else {
      std::vector<char*> argv;
      for (std::string& word : options.command) {
        argv.push_back(word.data());
      }
      // execv needs the closing null. It does not search PATH, so the command's first word must be
      // a path.
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
    }
    _exit(127);
  }
  close(toChild[0]);
  // While the parent held this end too, reading the child's output would never reach its end.
  close(fromChild[1]);
  mInput = toChild[1];
  mOutput = fromChild[0];
  // A test that fails mid-way must not die of a broken pipe.
  signal(SIGPIPE, SIG_IGN);
}

// wait() closes the input before it blocks, so a child that reads to the end of its input can
// finish. A process already reaped has mPid at -1 and is not waited for again.
PipedProgram::~PipedProgram() {
  if (mPid > 0) {
    wait();
  }
  if (mOutput >= 0) {
    close(mOutput);
  }
}

void PipedProgram::write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(mInput, text.data() + done, text.size() - done);
    if (n <= 0) {
      throw std::runtime_error("write failed");
    }
    done += static_cast<size_t>(n);
  }
}

// One read can bring part of a line or several lines, so bytes collect in mPending: after "a\nb"
// arrives, "a" is returned and "b" stays for the next call. An unfinished last line stays there
// too, where readAll finds it.
std::optional<std::string> PipedProgram::readLine(int timeoutMs) {
  for (;;) {
    const size_t end = mPending.find('\n');
    if (end != std::string::npos) {
      std::string line = mPending.substr(0, end);
      mPending.erase(0, end + 1);
      return line;
    }
    pollfd ready{mOutput, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) {
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t n = read(mOutput, buffer, sizeof buffer);
    if (n <= 0) {
      return std::nullopt;
    }
    mPending.append(buffer, static_cast<size_t>(n));
  }
}

// Starts with what readLine had read but not returned, which would otherwise be lost. `chunk` must
// be above 0, since a read of no bytes looks like the end of the output.
std::string PipedProgram::readAll(size_t chunk, int pauseMs) {
  std::string all = std::move(mPending);
  mPending.clear();
  std::string buffer(chunk, '\0');
  for (;;) {
    const ssize_t n = read(mOutput, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return all;
    }
    all.append(buffer, 0, static_cast<size_t>(n));
    if (pauseMs > 0) {
      usleep(static_cast<useconds_t>(pauseMs) * 1000);
    }
  }
}

void PipedProgram::closeOutput() {
  if (mOutput >= 0) {
    close(mOutput);
    // Marks the descriptor as gone: its number may be reused, and a second close would hit someone
    // else's file.
    mOutput = -1;
  }
}

void PipedProgram::closeInput() {
  if (mInput >= 0) {
    close(mInput);
    mInput = -1;
  }
}

int PipedProgram::wait() {
  closeInput();
  int status = 0;
  const pid_t reaped = waitpid(mPid, &status, 0);
  mPid = -1;
  return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks every 10 ms without blocking, at least once even for a timeout of 0. With 25 it asks at 0,
// 10, 20 and 30 and then gives up. The value is the raw wait status, to be read with WIFEXITED and
// the like, unlike the exit status wait() returns.
std::optional<int> PipedProgram::waitFor(int timeoutMs) {
  for (int waited = 0;; waited += 10) {
    int status = 0;
    if (waitpid(mPid, &status, WNOHANG) == mPid) {
      mPid = -1;
      return status;
    }
    if (waited >= timeoutMs) {
      return std::nullopt;
    }
    usleep(10 * 1000);
  }
}

}  // namespace limitbook_test
