#ifndef LIMITBOOK_TESTS_RUN_PROGRAM_H_
#define LIMITBOOK_TESTS_RUN_PROGRAM_H_

#include <string>

namespace limitbook_test {

struct ProgramResult {
  int exitStatus = -1;  // -1 unless the program exited normally
  std::string output;   // everything written to standard output
  std::string errors;   // everything written to standard error
};

// Runs the built limitbook with `input` as its standard input.
ProgramResult runProgram(const std::string& input);

// The path of the built limitbook.
const char* programPath();

// Reads a whole file; fails the calling test if it cannot be read.
std::string readFile(const std::string& path);

}  // namespace limitbook_test

#endif  // LIMITBOOK_TESTS_RUN_PROGRAM_H_
