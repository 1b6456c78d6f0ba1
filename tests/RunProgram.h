#ifndef LIMITBOOK_TESTS_RUN_PROGRAM_H_
#define LIMITBOOK_TESTS_RUN_PROGRAM_H_

#include <optional>
#include <string>

namespace limitbook_test {

struct ProgramResult {
  int exitStatus = -1;  // -1 unless the program exited normally
  std::string output;   // everything written to standard output
  std::string errors;   // everything written to standard error
};

// Runs the built limitbook with `input` as its standard input.
ProgramResult runProgram(const std::string& input);

// limitbook running with pipes on its standard input and output, so that
// a test can talk to it one line at a time.
class PipedProgram {
 public:
  PipedProgram();
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;
  // Closes the input if still open and reaps the process.
  ~PipedProgram();

  void write(const std::string& text);

  // Returns the next output line without its newline, or an empty optional
  // when none is complete within `timeoutMs` or the output has ended.
  std::optional<std::string> readLine(int timeoutMs);

  void closeInput();

  // Stops reading the program's output, as a reader that goes away does.
  void closeOutput();

  // Closes the input and returns the exit status (-1 if not a normal exit).
  int wait();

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

}  // namespace limitbook_test

#endif  // LIMITBOOK_TESTS_RUN_PROGRAM_H_
