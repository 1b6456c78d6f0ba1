#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "LobsterConverter.h"
#include "RunProgram.h"

namespace {

using limitbook_test::readFile;
using limitbook_test::runProgram;
using limitbook_test::TempFile;
using limitbook_tools::LobsterConverter;
using limitbook_tools::MalformedRow;

struct ReplayCase {
  const char* name;
  std::vector<std::string> rows;
  std::string commands;  // of every row, in order

  friend void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }
};

class ReplayTest : public testing::TestWithParam<ReplayCase> {};

TEST_P(ReplayTest, WritesTheCommandsOfEveryRow) {
  LobsterConverter converter("RIO");
  std::string commands;
  for (const std::string& row : GetParam().rows) {
    converter.convert(row, commands);
  }
  EXPECT_EQ(commands, GetParam().commands);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReplayTest,
    testing::Values(ReplayCase{"NewOrdersBothSides",
                               {"34200.1,1,11,21,2238100,1", "34200.2,1,12,5,10000,-1"},
                               "buy RIO 223.81 21 11\nsell RIO 1 5 12\n"},
                    ReplayCase{"PricesExactToTheTick",
                               {"1,1,1,1,1,1", "1,1,2,1,2240000,1", "1,1,3,1,123456789,1"},
                               "buy RIO 0.0001 1 1\nbuy RIO 224 1 2\nbuy RIO 12345.6789 1 3\n"},
                    ReplayCase{"DeletionRemovesByPredictedId",
                               {"1,1,7,10,10000,1", "1,1,8,10,10000,1", "2,3,7,10,10000,1"},
                               "buy RIO 1 10 7\nbuy RIO 1 10 8\nremove 0\n"},
                    ReplayCase{"PartialCancelReaddsTheRemainder",
                               {"1,1,7,10,10000,1", "2,2,7,4,10000,1", "3,4,7,6,10000,1"},
                               "buy RIO 1 10 7\nremove 0\nbuy RIO 1 6 7\nremove 1\n"},
                    ReplayCase{"ExecutionBeyondTheSizeRemoves",
                               {"1,1,7,10,10000,-1", "2,4,7,15,10000,-1", "3,3,7,1,10000,-1"},
                               "sell RIO 1 10 7\nremove 0\n"},
                    ReplayCase{"UnknownOrdersAreSkipped",
                               {"1,3,99,1,10000,1", "1,2,99,1,10000,1", "1,4,99,1,10000,1"},
                               ""},
                    ReplayCase{"HiddenCrossAndHaltAreSkipped",
                               {"1,5,0,1,2238200,-1", "1,6,0,100,2238200,1", "1,7,0,0,-1,-1"},
                               ""},
                    ReplayCase{"ClientIdClampsToInt",
                               {"1,1,99999999999,1,10000,1"},
                               "buy RIO 1 1 2147483647\n"}),
    [](const testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.name); });

struct MalformedCase {
  const char* name;
  std::string row;
  std::string reason;

  friend void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }
};

class MalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTest, IsRejectedWithItsReasonAndWritesNothing) {
  LobsterConverter converter("BHP");
  std::string commands;
  converter.convert("1,1,5,10,10000,1", commands);
  commands.clear();
  try {
    converter.convert(GetParam().row, commands);
    FAIL() << "accepted";
  } catch (const MalformedRow& malformed) {
    EXPECT_EQ(std::string(malformed.what()), GetParam().reason);
  }
  EXPECT_EQ(commands, "");
  EXPECT_EQ(converter.nextExchangeId(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MalformedTest,
    testing::Values(
        MalformedCase{"TooFewFields", "1,1,2,3,4", "expected 6 fields, found 5"},
        MalformedCase{"TooManyFields", "1,1,2,3,4,1,", "expected 6 fields, found 7"},
        MalformedCase{"EmptyRow", "", "expected 6 fields, found 1"},
        MalformedCase{"TypeNotANumber", "1,x,2,3,4,1", "type is not a number: \"x\""},
        MalformedCase{"TimeNotANumber", "noon,1,2,3,4,1", "time is not a number: \"noon\""},
        MalformedCase{"SizeNotANumber", "1,1,2,3.5,4,1", "size is not a number: \"3.5\""},
        MalformedCase{"EmptyPrice", "1,1,2,3,,1", "price is not a number: \"\""},
        MalformedCase{"UnknownType", "1,8,2,3,4,1", "unknown message type 8"},
        MalformedCase{"UnknownDirection", "1,1,2,3,4,0", "unknown direction 0"},
        MalformedCase{"ZeroPrice", "1,1,2,3,0,1", "price is not positive: 0"},
        MalformedCase{"NegativePrice", "1,3,5,3,-1,1", "price is not positive: -1"},
        MalformedCase{"ZeroSize", "1,1,2,0,4,1", "size is not positive: 0"},
        MalformedCase{"OrderStillLive", "1,1,5,10,10000,1", "order 5 is already live"},
        // A skipped type is skipped only once its row has parsed.
        MalformedCase{"SkippedTypeStillParses", "x,5,y,z,w,v", "time is not a number: \"x\""},
        MalformedCase{"HaltWithBadPrice", "1,7,0,0,-1x,-1", "price is not a number: \"-1x\""},
        // One rule for every field: digits, a leading minus on integers, a
        // fraction on the time; no blanks, plus signs or hexadecimal.
        MalformedCase{"TimeWithBlank", " 34200,1,2,3,4,1", "time is not a number: \" 34200\""},
        MalformedCase{"TimeHexadecimal", "0x10,1,2,3,4,1", "time is not a number: \"0x10\""},
        MalformedCase{"TimeWithoutFractionDigits", "34200.,1,2,3,4,1",
                      "time is not a number: \"34200.\""},
        MalformedCase{"TimeNegative", "-1,1,2,3,4,1", "time is not a number: \"-1\""},
        MalformedCase{"IdWithPlus", "1,1,+2,3,4,1", "order id is not a number: \"+2\""},
        MalformedCase{"SizeWithBlank", "1,1,2, 3,4,1", "size is not a number: \" 3\""}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

struct ToolResult {
  int status = -1;
  std::string output;
  std::string errors;
};

// Runs the tool with `arguments`; `redirect` replaces the capture of its
// standard output when given.
ToolResult runTool(const std::string& arguments, const std::string& redirect = {}) {
  const TempFile out;
  const TempFile err;
  const std::string command = std::string("'") + LIMITBOOK_LOBSTER + "' " + arguments + " " +
                              (redirect.empty() ? ">'" + out.path() + "'" : redirect) + " 2>'" +
                              err.path() + "'";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out.path()), readFile(err.path())};
}

const std::string kExcerpt = LIMITBOOK_TEST_DATA "/lobster/excerpt.csv";

// The first 34 messages of a real trading day, replayed through limitbook:
// row 2 opens the bid at 223.81 (21 shares), row 3 the ask at 223.96 (20);
// row 33 executes the 223.81 bid whole, so 223.75 (100) becomes the best;
// row 34 executes 26 of those 100, written as a removal, which leaves 223.65
// (2) best for a moment, and a new add of the 74 left at 223.75.
TEST(LobsterReplayTest, ReplaysARealExcerptThroughLimitbook) {
  const ToolResult tool = runTool("'" + kExcerpt + "'");
  ASSERT_EQ(tool.status, 0) << tool.errors;
  const auto result = runProgram(tool.output);
  ASSERT_EQ(result.exitStatus, 0);
  std::string feed;
  size_t added = 0;
  for (size_t begin = 0; begin < result.output.size();) {
    const size_t end = result.output.find('\n', begin);
    const std::string line = result.output.substr(begin, end - begin);
    if (line.rfind("[Best Price Updated]", 0) == 0) {
      feed += line + "\n";
    }
    added += line.rfind("[Added]", 0) == 0 ? 1 : 0;
    EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    begin = end + 1;
  }
  EXPECT_EQ(added, 32u);  // 31 new orders and one remainder
  EXPECT_EQ(feed,
            "[Best Price Updated]: BHP; bid: 223.81; vol: 21; ask: 0; vol: 0\n"
            "[Best Price Updated]: BHP; bid: 223.81; vol: 21; ask: 223.96; vol: 20\n"
            "[Best Price Updated]: BHP; bid: 223.75; vol: 100; ask: 223.96; vol: 20\n"
            "[Best Price Updated]: BHP; bid: 223.65; vol: 2; ask: 223.96; vol: 20\n"
            "[Best Price Updated]: BHP; bid: 223.75; vol: 74; ask: 223.96; vol: 20\n");
}

TEST(LobsterToolTest, StopsAtAMalformedRowAfterTheRowsBeforeIt) {
  const TempFile file;
  file.append("1,1,5,10,10000,1\n1,1,6,10,20000,-1\n1,9,7,1,1,1\n1,1,8,1,1,1\n");
  const ToolResult tool = runTool("--stock ANZ '" + file.path() + "'");
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.output, "buy ANZ 1 10 5\nsell ANZ 2 10 6\n");
  EXPECT_EQ(tool.errors, "limitbook-lobster: " + file.path() + ":3: unknown message type 9\n");
}

// Output that cannot be written fails the run, however much of it there is:
// within the tool's first block or beyond it, to a full disk or to a closed
// descriptor.
TEST(LobsterToolTest, ReportsOutputThatCannotBeWritten) {
  for (const int rows : {1, 5000}) {
    const TempFile file;
    for (int id = 1; id <= rows; ++id) {
      file.append("34200.1,1," + std::to_string(id) + ",100,2238100,1\n");
    }
    for (const auto& [redirect, reason] :
         {std::pair<std::string, std::string>{">/dev/full", "No space left on device"},
          {">&-", "Bad file descriptor"}}) {
      const ToolResult tool = runTool("'" + file.path() + "'", redirect);
      EXPECT_EQ(tool.status, 1) << rows << " rows " << redirect;
      EXPECT_EQ(tool.errors, "limitbook-lobster: cannot write standard output: " + reason + "\n")
          << rows << " rows " << redirect;
    }
  }
  const ToolResult help = runTool("--help", ">/dev/full");
  EXPECT_EQ(help.status, 1);
}

TEST(LobsterToolTest, ReportsAFileThatCannotBeOpened) {
  const ToolResult tool = runTool("/nonexistent/messages.csv");
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.errors,
            "limitbook-lobster: /nonexistent/messages.csv: No such file or directory\n");
}

TEST(LobsterToolTest, RejectsUnknownOptionsAndStocksWithTheUsage) {
  for (const char* arguments : {"--fast x.csv", "--stock XYZ x.csv", "", "--stock"}) {
    const ToolResult tool = runTool(arguments);
    EXPECT_EQ(tool.status, 2) << arguments;
    EXPECT_NE(tool.errors.find("usage: limitbook-lobster"), std::string::npos) << arguments;
    EXPECT_EQ(tool.output, "") << arguments;
  }
  const ToolResult help = runTool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("counting from 0"), std::string::npos);
}

}  // namespace
