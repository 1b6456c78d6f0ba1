#ifndef LIMITBOOK_TESTS_RUN_PROGRAM_H_
#define LIMITBOOK_TESTS_RUN_PROGRAM_H_

#include <optional>
#include <string>
#include <vector>

namespace limitbook_test {

// Address-space limits and peak-memory bounds mean nothing under
// AddressSanitizer, which reserves terabytes of shadow memory.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

struct ProgramResult {
  int exitStatus = -1;  // -1 unless the program exited normally
  int signal = 0;       // the signal that ended it, if one did
  std::string output;   // everything written to standard output
  std::string errors;   // everything written to standard error
  long peakKb = 0;      // its peak resident memory
};

// Runs the built limitbook with `input` as its standard input.
ProgramResult runProgram(const std::string& input);

// Where a run takes its input from and sends its output to, and the limits
// it runs under.
struct RunOptions {
  std::string inputPath;       // a file (or directory) opened as standard input
  std::string outputPath;      // a file opened as standard output; empty: captured
  long addressSpaceBytes = 0;  // RLIMIT_AS of the program; 0: none
};

ProgramResult runProgram(const RunOptions& options);

// A temporary file that is removed when it goes out of scope.
class TempFile {
 public:
  TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return mPath; }

  // Appends `text` to the file `times` times.
  void append(const std::string& text, size_t times = 1) const;

 private:
  int mFd = -1;
  std::string mPath;
};

// limitbook (or another program) running with pipes on its standard input
// and output, so that a test can talk to it one line at a time.
class PipedProgram {
 public:
  // The ends of the pipes that the program holds can be made non-blocking.
  struct Options {
    bool nonBlockingInput = false;
    bool nonBlockingOutput = false;
    // The program and its arguments; limitbook without any when empty.
    std::vector<std::string> command;
  };

  PipedProgram() : PipedProgram(Options{}) {}
  explicit PipedProgram(Options options);
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;
  // Closes the input if still open and reaps the process.
  ~PipedProgram();

  void write(const std::string& text);

  // Returns the next output line without its newline, or an empty optional
  // when none is complete within `timeoutMs` or the output has ended.
  std::optional<std::string> readLine(int timeoutMs);

  // Reads the output until it ends, `chunk` bytes at a time with a pause
  // of `pauseMs` after each read, as a slow reader does.
  std::string readAll(size_t chunk, int pauseMs);

  void closeInput();

  // Stops reading the program's output, as a reader that goes away does.
  void closeOutput();

  // Closes the input and returns the exit status (-1 if not a normal exit).
  int wait();

  // Waits at most `timeoutMs` for the program to end, without closing its
  // input; returns its wait status, or an empty optional if it still runs.
  std::optional<int> waitFor(int timeoutMs);

 private:
  int mPid = -1;
  int mInput = -1;
  int mOutput = -1;
  std::string mPending;
};

// The path of the built limitbook.
const char* programPath();

// Reads a whole file; fails the calling test if it cannot be read.
std::string readFile(const std::string& path);

// What a command printed, and how it ended.
struct ToolResult {
  int status = -1;  // the exit status; -1 when a signal ended it
  std::string output;
  std::string errors;
};

// Runs `program` (a path) with `arguments`, words as the shell reads them.
ToolResult runTool(const std::string& program, const std::string& arguments);

}  // namespace limitbook_test

#endif  // LIMITBOOK_TESTS_RUN_PROGRAM_H_
