// The I/O floor of limitbook: reads the same input line by line and writes
// the same output lines with one write per line, doing no other work.
//
//   io_floor <expected-output-file> < input > /dev/null
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: io_floor <expected-output-file> < input\n";
    return 2;
  }
  std::ios_base::sync_with_stdio(false);
  std::ifstream expected(argv[1], std::ios::binary);
  std::string line;
  std::string output;
  while (std::getline(std::cin, line)) {
    // Each command prints about one line; keep pace with the input.
    if (std::getline(expected, output)) {
      output.push_back('\n');
      if (write(STDOUT_FILENO, output.data(), output.size()) < 0) {
        return 1;
      }
    }
  }
  while (std::getline(expected, output)) {
    output.push_back('\n');
    if (write(STDOUT_FILENO, output.data(), output.size()) < 0) {
      return 1;
    }
  }
  return 0;
}
