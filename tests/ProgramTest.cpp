#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "RunProgram.h"

namespace {

using limitbook_test::PipedProgram;
using limitbook_test::programPath;
using limitbook_test::RunOptions;
using limitbook_test::runProgram;
using limitbook_test::TempFile;
using limitbook_test::ToolResult;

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

// The program takes no arguments: one given (a file name, --help) gets a
// line of usage and status 2 at once, and no command is read, so that
// `limitbook FILE` neither waits silently on a terminal nor runs FILE.
TEST(ArgumentTest, AnyArgumentGetsTheUsageAndStatusTwo) {
  const TempFile commands;
  commands.append("buy BHP 1 10 1\n");
  for (const std::string& arguments : {std::string("--help"), "'" + commands.path() + "'",
                                       std::string("''"), std::string("- x")}) {
    const ToolResult tool =
        limitbook_test::runTool(programPath(), arguments + " <'" + commands.path() + "'");
    EXPECT_EQ(tool.status, 2) << arguments;
    EXPECT_EQ(tool.output, "") << arguments;
    EXPECT_EQ(tool.errors,
              "limitbook: usage: limitbook < COMMANDS (it takes no arguments: its commands come on "
              "standard input)\n")
        << arguments;
  }
}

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

// A flow of adds and removes over the three stocks whose output runs to
// about a megabyte.
std::string busyFlow() {
  const char* const stocks[] = {"BHP", "RIO", "ANZ"};
  std::string commands;
  for (int i = 0; i < 15000; ++i) {
    commands += std::string(i % 2 == 0 ? "buy " : "sell ") + stocks[i % 3] + " " +
                std::to_string(100 + (i % 2 == 0 ? -1 : 1) * (i % 7)) + " " +
                std::to_string(1 + i % 50) + " " + std::to_string(i) + "\n";
    if (i % 3 == 2) {
      commands += "remove " + std::to_string(i - 1) + "\n";
    }
  }
  return commands;
}

// A full non-blocking pipe is waited for: no line is lost, cut or repeated.
TEST(PipeTest, NonBlockingOutputToASlowReaderLosesNothing) {
  const std::string commands = busyFlow();
  const auto expected = runProgram(commands);
  ASSERT_EQ(expected.exitStatus, 0);
  ASSERT_GT(expected.output.size(), 500000u);

  PipedProgram::Options options;
  options.nonBlockingOutput = true;
  PipedProgram program(options);
  std::thread writer([&program, &commands] {
    program.write(commands);
    program.closeInput();
  });
  const std::string output = program.readAll(4096, 2);
  writer.join();
  EXPECT_EQ(program.wait(), 0);
  EXPECT_TRUE(output == expected.output) << "output differs from a blocking run";
}

// A non-blocking input without data yet is waited for, not taken for its
// end.
TEST(PipeTest, NonBlockingInputWhoseDataComesLateIsProcessed) {
  constexpr int kTimeoutMs = 10000;
  PipedProgram::Options options;
  options.nonBlockingInput = true;
  PipedProgram program(options);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  program.write("remove 3\n");
  EXPECT_EQ(program.readLine(kTimeoutMs), "[Remove failed] nonexistent order");
  program.closeInput();
  EXPECT_EQ(program.readLine(kTimeoutMs), std::nullopt);
  EXPECT_EQ(program.wait(), 0);
}

// A reader that goes away ends the program, quietly, by SIGPIPE, as it
// ends cat: it does not read the rest of an endless input.
TEST(PipeTest, EndsWhenItsReaderGoesAway) {
  PipedProgram program;
  program.closeOutput();
  std::string commands;
  for (int i = 0; i < 1000; ++i) {
    commands += "remove 1\n";
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  try {
    while (std::chrono::steady_clock::now() < deadline) {
      program.write(commands);
    }
  } catch (const std::runtime_error&) {
    // The program is gone and its input closed.
  }
  const std::optional<int> status = program.waitFor(5000);
  ASSERT_TRUE(status.has_value()) << "still running without a reader";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE);
}

// How the program ends when its environment fails it: the lines it could
// write, one message on standard error, and exit status 1.
struct FailureCase {
  const char* name;
  std::function<RunOptions(const TempFile& scratch)> setUp;
  std::string output;
  std::string errors;
  bool needsRealAddressSpace = false;

  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class FailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, ReportsItAndExitsWithOne) {
  const FailureCase& c = GetParam();
  if (c.needsRealAddressSpace && limitbook_test::kAddressSanitizer) {
    GTEST_SKIP() << "an address-space limit cannot hold under AddressSanitizer";
  }
  const TempFile scratch;
  const auto result = runProgram(c.setUp(scratch));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.errors, c.errors);
}

RunOptions withInput(const TempFile& file, const std::string& input) {
  file.append(input);
  RunOptions options;
  options.inputPath = file.path();
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Environment, FailureTest,
    testing::Values(
        FailureCase{"DiskFull",
                    [](const TempFile& scratch) {
                      RunOptions options = withInput(scratch, "remove 1\nremove 2\n");
                      options.outputPath = "/dev/full";
                      return options;
                    },
                    "", "limitbook: cannot write standard output: No space left on device\n"},
        FailureCase{"InputIsADirectory",
                    [](const TempFile&) {
                      RunOptions options;
                      options.inputPath = LIMITBOOK_TEST_DATA;
                      return options;
                    },
                    "", "limitbook: cannot read standard input: Is a directory\n"},
        // A 100 MB word under a 64 MB address space: that line is dropped,
        // the commands around it are not.
        FailureCase{"LineBeyondTheAddressSpace",
                    [](const TempFile& scratch) {
                      scratch.append("remove 7\nbuy BHP ");
                      scratch.append(std::string(1 << 20, 'x'), 100);
                      RunOptions options = withInput(scratch, " 1 1 1\nremove 8\n");
                      options.addressSpaceBytes = 64L << 20;
                      return options;
                    },
                    "[Remove failed] nonexistent order\n[Remove failed] nonexistent order\n",
                    "limitbook: line 2 dropped: out of memory\n", true},
        // A stock code that fits in memory once but not twice: it cannot be
        // copied into the line's values, so only that line is lost.
        FailureCase{"StockCodeTooLargeToParse",
                    [](const TempFile& scratch) {
                      scratch.append("buy BHP 1 1 1\nbuy ");
                      scratch.append(std::string(1'000'000, 'B'), 60);
                      RunOptions options = withInput(scratch, " 1 1 2\nbuy BHP 3 3 3\n");
                      options.addressSpaceBytes = 120'000L << 10;
                      return options;
                    },
                    "[Best Price Updated]: BHP; bid: 1; vol: 1; ask: 0; vol: 0\n"
                    "[Added] exch id: 0; client id: 1\n"
                    "[Best Price Updated]: BHP; bid: 3; vol: 3; ask: 0; vol: 0\n"
                    "[Added] exch id: 1; client id: 3\n",
                    "limitbook: line 2 dropped: out of memory\n", true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Under every address-space limit the program either runs or says that
// memory ran out; once main has started it never ends with an uncaught
// exception. Below some limit the loader, or the static initialisation of
// the command table, fails first, before any of the program runs.
TEST(StartUpTest, RunningOutOfMemoryDuringStartUpIsReported) {
  if (limitbook_test::kAddressSanitizer) {
    GTEST_SKIP() << "an address-space limit cannot hold under AddressSanitizer";
  }
  const TempFile input;
  input.append("buy BHP 1 1 1\n");
  int reported = 0;
  int ran = 0;
  for (long kb = 4 << 10; kb <= 10 << 10; kb += 16) {
    RunOptions options;
    options.inputPath = input.path();
    options.addressSpaceBytes = kb << 10;
    const auto result = runProgram(options);
    const bool beforeMain = result.exitStatus == 127 ||
                            (result.signal == SIGABRT &&
                             result.errors == "terminate called without an active exception\n");
    if (result.exitStatus == 0) {
      ++ran;
      EXPECT_EQ(result.output,
                "[Best Price Updated]: BHP; bid: 1; vol: 1; ask: 0; vol: 0\n"
                "[Added] exch id: 0; client id: 1\n");
    } else if (!beforeMain) {
      ++reported;
      EXPECT_EQ(result.exitStatus, 1) << kb << " KB: " << result.errors;
      EXPECT_EQ(result.errors, "limitbook: out of memory\n") << kb << " KB";
    }
  }
  EXPECT_GT(reported, 0) << "no limit fell inside the start-up";
  EXPECT_GT(ran, 0) << "no limit let the program run";
}

// On a terminal, the end of input is a read that returns nothing once; a
// later read waits for more typing. A last line without a newline, ended
// by two Ctrl-D, must end the run.
TEST(TerminalTest, EndOfInputAfterAnUnfinishedLineEndsTheRun) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const std::string typed = "buy BHP 10 5 1\x04\x04";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

  // A program that keeps reading gets a third Ctrl-D after a while, so that
  // the test ends either way.
  std::atomic<bool> done{false};
  std::thread thirdEndOfInput([&] {
    for (int waited = 0; waited < 5000 && !done; waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!done) {
      [[maybe_unused]] const ssize_t written = write(master, "\x04", 1);
    }
  });
  RunOptions options;
  options.inputPath = terminal;
  const auto started = std::chrono::steady_clock::now();
  const auto result = runProgram(options);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  done = true;
  thirdEndOfInput.join();
  close(slave);
  close(master);
  EXPECT_LT(elapsed, std::chrono::seconds(4)) << "needed a third Ctrl-D";
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output,
            "[Best Price Updated]: BHP; bid: 10; vol: 5; ask: 0; vol: 0\n"
            "[Added] exch id: 0; client id: 1\n");
}

// A long line costs memory for the words a command uses: spaces and words
// past the fifth cost nothing, a kept word at most twice its size.
struct LongLineCase {
  const char* name;
  std::string start;  // then 50 MB of `filler`, then " 1 1 1"
  char filler;
  std::string output;
  long maxPeakKb;

  friend void PrintTo(const LongLineCase& c, std::ostream* out) { *out << c.name; }
};

class LongLineTest : public testing::TestWithParam<LongLineCase> {};

TEST_P(LongLineTest, CostsMemoryOnlyForTheWordsItKeeps) {
  if (limitbook_test::kAddressSanitizer) {
    GTEST_SKIP() << "peak memory means nothing under AddressSanitizer";
  }
  const LongLineCase& c = GetParam();
  const TempFile scratch;
  scratch.append(c.start);
  scratch.append(std::string(1 << 20, c.filler), 50);
  RunOptions options = withInput(scratch, " 1 1 1\nremove 9\n");
  const auto result = runProgram(options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, c.output + "[Remove failed] nonexistent order\n");
  EXPECT_LT(result.peakKb, c.maxPeakKb);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LongLineTest,
    testing::Values(LongLineCase{"Spaces", "", ' ', "", 16 << 10},
                    LongLineCase{"SkippedSixthWord", "buy BHP 2 3 4 ", 'x',
                                 "[Best Price Updated]: BHP; bid: 2; vol: 3; ask: 0; vol: 0\n"
                                 "[Added] exch id: 0; client id: 4\n",
                                 16 << 10},
                    LongLineCase{"LongStockCode", "buy ", 'x', "[Add failed] unknown stock code\n",
                                 (2 * 50 + 8) << 10}),
    [](const testing::TestParamInfo<LongLineCase>& info) { return std::string(info.param.name); });

}  // namespace
