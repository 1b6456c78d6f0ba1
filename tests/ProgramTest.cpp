#include <gtest/gtest.h>

#include <random>
#include <string>

#include "RunProgram.h"

namespace {

using limitbook_test::PipedProgram;
using limitbook_test::runProgram;

struct InputCase {
  const char* name;
  std::string input;

  friend void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }
};

// Random bytes, made so that no line can start with a command word.
std::string garbage(size_t size) {
  std::mt19937 random(12345);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(random() % 256);
    if (c == 'b' || c == 's' || c == 'r') {
      c = 'x';
    }
  }
  return bytes;
}

class SilentInputTest : public testing::TestWithParam<InputCase> {};

TEST_P(SilentInputTest, ExitsZeroWithoutOutput) {
  const auto result = runProgram(GetParam().input);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SilentInputTest,
    testing::Values(InputCase{"Empty", ""}, InputCase{"GarbageBytes", garbage(1 << 20)},
                    InputCase{"NulBytes", std::string(4096, '\0')},
                    InputCase{"NulInsideCommandWord", std::string("buy\0 BHP 1 1 1\n", 15)},
                    InputCase{"RejectedCrLfLines", "BUY BHP 1 1 1\r\nremove\r\nbuy BHP 1 1\r\n"},
                    InputCase{"BlankLines", "\n\n\r\n \n"},
                    InputCase{"LastLineWithoutNewline", "hello\nworld"}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// Each command's lines must reach a pipe before the next command is even
// written, let alone before the input ends.
TEST(PipeTest, EveryLineIsFlushedAsSoonAsItsCommandIsProcessed) {
  constexpr int kTimeoutMs = 10000;
  PipedProgram program;
  program.write("buy BHP 10.5 100 7\n");
  EXPECT_EQ(program.readLine(kTimeoutMs),
            "[Best Price Updated]: BHP; bid: 10.5; vol: 100; ask: 0; vol: 0");
  EXPECT_EQ(program.readLine(kTimeoutMs), "[Added] exch id: 0; client id: 7");
  program.write("remove 3\n");
  EXPECT_EQ(program.readLine(kTimeoutMs), "[Remove failed] nonexistent order");
  program.write("hello\n");
  program.closeInput();
  EXPECT_EQ(program.readLine(kTimeoutMs), std::nullopt);
  EXPECT_EQ(program.wait(), 0);
}

// Output that nobody reads any more is lost; the input is still read to
// its end and the exit status stays 0.
TEST(PipeTest, GoesOnWhenItsReaderGoesAway) {
  PipedProgram program;
  program.closeOutput();
  std::string commands;
  for (int i = 0; i < 2000; ++i) {
    commands += "buy BHP " + std::to_string(1 + i) + " 1 1\nremove " + std::to_string(i) + "\n";
  }
  program.write(commands);
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace
