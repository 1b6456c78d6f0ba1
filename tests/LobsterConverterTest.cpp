#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "MyHelper.h"
#include "RunProgram.h"
#include "lobster/LobsterConverter.h"
#include "lobster/LobsterReplay.h"
#include "lobster/ReplayedBook.h"

namespace {

using limitbook_test::readFile;
using limitbook_test::runProgram;
using limitbook_test::TempFile;
using limitbook_tools::CommandText;
using limitbook_tools::LobsterConverter;
using limitbook_tools::MalformedRow;

struct ReplayCase {
  const char* name;
  std::vector<std::string> rows;
  std::string commands;  // of every row, in order
  // Where the sink cuts orders in place (CuttingText), when that differs.
  const char* inPlace = nullptr;

  friend void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }
};

class ReplayTest : public testing::TestWithParam<ReplayCase> {};

// The console's text, and "reduce ID SHARES" for an order cut in place, as
// an exchange in-process cuts it.
class CuttingText : public CommandText {
 public:
  CuttingText(std::string stock, std::string& text)
      : CommandText(std::move(stock), text), mText(text) {}
  bool reduce(int exchOrderId, long shares) override {
    mText += "reduce " + std::to_string(exchOrderId) + ' ' + std::to_string(shares) + '\n';
    return true;
  }

 private:
  std::string& mText;
};

// Converts one message row as the replay does.
int convertRow(LobsterConverter& converter, std::string_view row,
               limitbook_tools::CommandSink& sink) {
  return converter.convert(limitbook_tools::parseMessage(row), sink);
}

TEST_P(ReplayTest, WritesTheCommandsOfEveryRow) {
  LobsterConverter converter;
  std::string commands;
  CommandText sink("RIO", commands);
  for (const std::string& row : GetParam().rows) {
    convertRow(converter, row, sink);
  }
  EXPECT_EQ(commands, GetParam().commands);

  LobsterConverter inProcess;
  std::string cut;
  CuttingText cutting("RIO", cut);
  for (const std::string& row : GetParam().rows) {
    convertRow(inProcess, row, cutting);
  }
  EXPECT_EQ(cut, GetParam().inPlace != nullptr ? GetParam().inPlace : GetParam().commands);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReplayTest,
    testing::Values(ReplayCase{"NewOrdersBothSides",
                               {"34200.1,1,11,21,2238100,1", "34200.2,1,12,5,10000,-1"},
                               "buy RIO 223.81 21 11\nsell RIO 1 5 12\n"},
                    ReplayCase{"PricesExactToTheTick",
                               {"1,1,1,1,1,1", "1,1,2,1,2240000,1", "1,1,3,1,123456789,1",
                                "1,1,4,1,4503599627370496,1"},
                               "buy RIO 0.0001 1 1\nbuy RIO 224 1 2\nbuy RIO 12345.6789 1 3\n"
                               "buy RIO 450359962737.0496 1 4\n"},
                    ReplayCase{"DeletionRemovesByPredictedId",
                               {"1,1,7,10,10000,1", "1,1,8,10,10000,1", "2,3,7,10,10000,1"},
                               "buy RIO 1 10 7\nbuy RIO 1 10 8\nremove 0\n"},
                    ReplayCase{"PartialCancelReaddsTheRemainderOrCutsInPlace",
                               {"1,1,7,10,10000,1", "1,1,8,5,10000,1", "2,2,7,4,10000,1",
                                "3,4,7,6,10000,1", "4,4,8,2,10000,1"},
                               "buy RIO 1 10 7\nbuy RIO 1 5 8\nremove 0\nbuy RIO 1 6 7\n"
                               "remove 2\nremove 1\nbuy RIO 1 3 8\n",
                               "buy RIO 1 10 7\nbuy RIO 1 5 8\nreduce 0 4\nremove 0\nreduce 1 2\n"},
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
  LobsterConverter converter;
  std::string commands;
  CommandText sink("BHP", commands);
  convertRow(converter, "1,1,5,10,10000,1", sink);
  commands.clear();
  try {
    convertRow(converter, GetParam().row, sink);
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
        MalformedCase{"PriceBeyondExactDoubles", "1,1,2,3,4503599627370497,1",
                      "price 4503599627370497 is above 4503599627370496 (2^52), the largest "
                      "limitbook holds exactly"},
        MalformedCase{"LevelVolumePastTheLargestLong", "1,1,6,9223372036854775798,10000,1",
                      "the shares at price 10000 would pass 2^63 - 1"},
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
        MalformedCase{"SizeWithBlank", "1,1,2, 3,4,1", "size is not a number: \" 3\""},
        // Control characters show as escapes, never act on a terminal.
        MalformedCase{"SizeWithCarriageReturn", "1,1,2,3\r,4,1", "size is not a number: \"3\\r\""},
        MalformedCase{"PriceWithEscapeSequence", "1,1,2,3,\x1b[2J\t\"\\,1",
                      "price is not a number: \"\\x1b[2J\\t\\\"\\\\\""}),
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

// The first 34 messages of a day at the open, replayed through limitbook:
// the cross, the hidden trade and the deletions of orders placed before
// the open (which the replay never saw) write no command, while rows 11
// and 26 remove orders of rows 4 and 10. Row 2 opens the bid at 379.49
// (200 shares), row 4 the ask at 379.61 (500), which row 10 betters at
// 379.54 (300) and row 23 at 379.52 (100); row 14 betters the bid at 379.50
// (500) and row 34 at 379.51 (200).
TEST(LobsterReplayTest, ReplaysAnExcerptThroughLimitbook) {
  const ToolResult tool = runTool("'" + kExcerpt + "'");
  ASSERT_EQ(tool.status, 0) << tool.errors;
  const auto result = runProgram(tool.output);
  ASSERT_EQ(result.exitStatus, 0);
  std::string feed;
  size_t added = 0;
  size_t removed = 0;
  for (size_t begin = 0; begin < result.output.size();) {
    const size_t end = result.output.find('\n', begin);
    const std::string line = result.output.substr(begin, end - begin);
    if (line.rfind("[Best Price Updated]", 0) == 0) {
      feed += line + "\n";
    }
    added += line.rfind("[Added]", 0) == 0 ? 1 : 0;
    removed += line.rfind("[Removed]", 0) == 0 ? 1 : 0;
    EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    begin = end + 1;
  }
  EXPECT_EQ(added, 17u);
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(feed,
            "[Best Price Updated]: BHP; bid: 379.49; vol: 200; ask: 0; vol: 0\n"
            "[Best Price Updated]: BHP; bid: 379.49; vol: 200; ask: 379.61; vol: 500\n"
            "[Best Price Updated]: BHP; bid: 379.49; vol: 200; ask: 379.54; vol: 300\n"
            "[Best Price Updated]: BHP; bid: 379.49; vol: 200; ask: 379.54; vol: 700\n"
            "[Best Price Updated]: BHP; bid: 379.5; vol: 500; ask: 379.54; vol: 700\n"
            "[Best Price Updated]: BHP; bid: 379.5; vol: 500; ask: 379.54; vol: 1000\n"
            "[Best Price Updated]: BHP; bid: 379.5; vol: 700; ask: 379.54; vol: 1000\n"
            "[Best Price Updated]: BHP; bid: 379.5; vol: 700; ask: 379.52; vol: 100\n"
            "[Best Price Updated]: BHP; bid: 379.51; vol: 200; ask: 379.52; vol: 100\n");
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

TEST(LobsterToolTest, WritesAnyOneWordStockCode) {
  const TempFile file;
  file.append("1,1,5,10,10000,1\n");
  for (const char* stock : {"AMZN", "BRK.A",
                            "\xc3\x84"
                            "BC"}) {
    const ToolResult tool = runTool(std::string("--stock '") + stock + "' '" + file.path() + "'");
    EXPECT_EQ(tool.status, 0) << stock;
    EXPECT_EQ(tool.output, std::string("buy ") + stock + " 1 10 5\n");
  }
}

// A usage error is its reason and where the help is, in two lines that
// stay on a terminal's screen; --help prints the help.
void expectUsageError(const ToolResult& tool, const std::string& arguments) {
  EXPECT_EQ(tool.status, 2) << arguments;
  EXPECT_EQ(tool.errors.rfind("limitbook-lobster: ", 0), 0u) << arguments;
  EXPECT_EQ(std::count(tool.errors.begin(), tool.errors.end(), '\n'), 2) << tool.errors;
  EXPECT_NE(tool.errors.find("\nTry 'limitbook-lobster --help' for more information.\n"),
            std::string::npos)
      << arguments;
  EXPECT_EQ(tool.output, "") << arguments;
}

TEST(LobsterToolTest, RejectsUnknownOptionsAndStocksWithTheUsage) {
  for (const char* arguments :
       {"--fast x.csv", "--stock 'A B' x.csv", "--stock \"$(printf 'A\\nB')\" x.csv",
        "--stock \"$(printf 'A\\tB')\" x.csv", "", "--stock"}) {
    expectUsageError(runTool(arguments), arguments);
  }
  const ToolResult help = runTool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("counting from 0"), std::string::npos);
}

// A price of t ticks goes in-process as t / 10,000: bit for bit the double
// the console's parser, and strtod, make of the text the tool writes for
// it. Below 2^52 ticks distinct prices stay distinct and read back exactly.
TEST(PriceTest, TicksBecomeTheConsolesDoublesAndReadBack) {
  std::vector<long> ticks = {1,         9999,           10000,          10001,
                             123456789, 9999999999,     (1L << 50) - 1, 1L << 50,
                             1L << 51,  (1L << 51) + 1, (1L << 52) - 1, 1L << 52};
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    const int bits = 1 + static_cast<int>(random() % 52);
    ticks.push_back(1 + static_cast<long>(random() % (1UL << bits)));
  }
  for (const long t : ticks) {
    const double price = limitbook_tools::priceOfTicks(t);
    const std::string text = limitbook_tools::priceText(t);
    ASSERT_EQ(Helper::detail::toDouble(text), price) << t << " as " << text;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), price) << t << " as " << text;
    ASSERT_EQ(limitbook_tools::ticksOfPrice(price), t) << text;
    if (t < limitbook_tools::kMaxPriceTicks) {
      ASSERT_LT(price, limitbook_tools::priceOfTicks(t + 1)) << t;
    }
  }
}

// A row's integers are read eight digits at a time; they must mean what
// std::from_chars makes of the whole field, or be refused.
TEST(IntegerFieldTest, AgreesWithFromChars) {
  std::vector<std::string> fields = {"0",
                                     "-0",
                                     "9223372036854775807",
                                     "9223372036854775808",
                                     "-9223372036854775808",
                                     "-9223372036854775809",
                                     "00000000000000000000000000001",
                                     "12345678",
                                     "123456789012345678",
                                     "1234567890123456789",
                                     "99999999999999999999",
                                     "-",
                                     "",
                                     "1-",
                                     "+1",
                                     " 1",
                                     "1 ",
                                     "12345678x",
                                     "1234567/"};
  std::mt19937_64 random(11);
  const std::string alphabet = "01234567890123456789-+./: x";
  for (int i = 0; i < 100000; ++i) {
    std::string field(random() % 25, '0');
    for (char& c : field) {
      c = alphabet[random() % alphabet.size()];
    }
    fields.push_back(field);
  }
  for (const std::string& field : fields) {
    long expected = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), expected);
    const bool valid = error == std::errc() && end == field.data() + field.size() && !field.empty();
    try {
      const limitbook_tools::Message message =
          limitbook_tools::parseMessage("1,1," + field + ",1,1,1");
      EXPECT_TRUE(valid) << '"' << field << "\" read as " << message.orderId;
      EXPECT_EQ(message.orderId, expected) << field;
    } catch (const MalformedRow&) {
      EXPECT_FALSE(valid) << '"' << field << "\" refused";
    }
  }
}

// A message whose book row is missing or malformed writes nothing: the
// commands and their times stop after the message before it.
TEST(LobsterToolTest, AMessageWhoseBookRowFailsWritesNothing) {
  const TempFile messages;
  const TempFile book;
  const TempFile times;
  messages.append("1,1,1,10,10000,1\n2,1,2,10,20000,-1\n3,1,3,5,20000,-1\n");
  for (const std::string secondRow : {"", "20000,10,10000\n", "20000,x,10000,10\n"}) {
    const TempFile rows;
    rows.append("9999999999,0,10000,10\n" + secondRow);
    const ToolResult tool = runTool("'" + messages.path() + "' --orderbook '" + rows.path() +
                                    "' --times '" + times.path() + "'");
    EXPECT_EQ(tool.status, 1) << secondRow;
    EXPECT_EQ(tool.output, "buy BHP 1 10 1\n") << secondRow;
    EXPECT_EQ(readFile(times.path()), "1\n") << secondRow;
  }
}

// An output that is an input file, whatever the name it goes by, is
// refused before anything is written; the input stays as it was.
TEST(LobsterToolTest, RefusesAnOutputThatIsAnInputFile) {
  const TempFile messages;
  const TempFile book;
  messages.append("1,1,1,10,10000,1\n");
  book.append("9999999999,0,10000,10\n");
  const std::string link = messages.path() + ".link";
  ASSERT_EQ(::symlink(messages.path().c_str(), link.c_str()), 0);
  const std::string slashed = "/tmp/./" + messages.path().substr(5);
  const std::string pair = "'" + messages.path() + "' --orderbook '" + book.path() + "'";
  for (const auto& [times, input] :
       {std::pair<std::string, std::string>{messages.path(), messages.path()},
        {book.path(), book.path()},
        {link, messages.path()},
        {slashed, messages.path()}}) {
    const ToolResult tool = runTool(pair + " --times '" + times + "'");
    EXPECT_EQ(tool.status, 2) << times;
    EXPECT_EQ(tool.errors, "limitbook-lobster: --times names the input file " + input + "\n");
  }
  const ToolResult appended = runTool(pair, ">>'" + messages.path() + "'");
  EXPECT_EQ(appended.status, 2);
  EXPECT_EQ(appended.errors,
            "limitbook-lobster: standard output is the input file " + messages.path() + "\n");
  // The fills' output, against the orders too.
  const TempFile orders;
  orders.append("stock,time,side,price,shares,cancel\n");
  for (const auto& [out, input] :
       {std::pair<std::string, std::string>{messages.path(), messages.path()},
        {link, messages.path()},
        {orders.path(), orders.path()}}) {
    const ToolResult tool = runTool(pair + " --fills '" + orders.path() + "' --out '" + out + "'");
    EXPECT_EQ(tool.status, 2) << out;
    EXPECT_EQ(tool.errors, "limitbook-lobster: --out names the input file " + input + "\n");
  }
  EXPECT_EQ(readFile(orders.path()), "stock,time,side,price,shares,cancel\n");
  ::unlink(link.c_str());
  EXPECT_EQ(readFile(messages.path()), "1,1,1,10,10000,1\n");
  EXPECT_EQ(readFile(book.path()), "9999999999,0,10000,10\n");
}

// A pair holds one stock, the one its name starts with: an order of
// another is an error naming its line, never answered against this one.
TEST(LobsterToolTest, FillsOfAnotherStockThanThePairsAreRefused) {
  const std::string stem = LIMITBOOK_DATA "/AAAA_2026-01-05_34200000_36000000_";
  const std::string pair =
      "'" + stem + "message_1.csv' --orderbook '" + stem + "orderbook_1.csv' --fills ";
  const TempFile orders;
  orders.append("stock,time,side,price,shares,cancel\nAAAA,34500,1,3795100,500,\n");
  EXPECT_EQ(runTool(pair + "'" + orders.path() + "'").status, 0);
  orders.append("BBBB,34500,1,3795100,500,\n");
  const ToolResult other = runTool(pair + "'" + orders.path() + "'");
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.output, "");
  EXPECT_EQ(other.errors,
            "limitbook-lobster: " + orders.path() + ":3: the stock BBBB is not the pair's, AAAA\n");
}

TEST(LobsterToolTest, AnEmptyPathIsAUsageError) {
  const std::string messages = "'" + kExcerpt + "'";
  for (const std::string& arguments :
       {std::string("''"), messages + " --orderbook ''", messages + " --times ''"}) {
    expectUsageError(runTool(arguments), arguments);
  }
}

// The times and the commands in one file would interleave.
TEST(LobsterToolTest, RefusesTimesInTheFileStandardOutputWritesTo) {
  const TempFile out;
  for (const std::string& redirect : {">'" + out.path() + "'", ">>'" + out.path() + "'"}) {
    const ToolResult tool = runTool("'" + kExcerpt + "' --times '" + out.path() + "'", redirect);
    EXPECT_EQ(tool.status, 2) << redirect;
    EXPECT_EQ(tool.errors, "limitbook-lobster: --times names the file standard output writes to\n");
  }
  EXPECT_EQ(readFile(out.path()), "");
}

// No newline in sight: the line's bound ends the run at once, whatever
// the input's length.
TEST(LobsterToolTest, EndlessInputWithoutNewlinesFailsAtOnce) {
  const ToolResult tool = runTool("/dev/zero");
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.errors, "limitbook-lobster: /dev/zero:1: a line longer than 65536 bytes\n");
  const TempFile longLine;
  longLine.append("1,1,1,10,10000,1\n");
  longLine.append(std::string(65537, '7') + "\n");
  const ToolResult bounded = runTool("'" + longLine.path() + "'");
  EXPECT_EQ(bounded.status, 1);
  EXPECT_EQ(bounded.errors,
            "limitbook-lobster: " + longLine.path() + ":2: a line longer than 65536 bytes\n");
}

namespace correction_tests {

using limitbook_tools::LobsterReplay;
using limitbook_tools::ReplayError;

const std::string kHandMessages = LIMITBOOK_TEST_DATA "/lobster/corrections-messages.csv";
const std::string kHandBook = LIMITBOOK_TEST_DATA "/lobster/corrections-orderbook.csv";
const std::string kDayMessages = LIMITBOOK_DATA "/AAAA_2026-01-05_34200000_36000000_message_1.csv";
const std::string kDayBook = LIMITBOOK_DATA "/AAAA_2026-01-05_34200000_36000000_orderbook_1.csv";

// The commands written after each message, as one string per message.
std::vector<std::string> commandsByMessage(const std::string& messages,
                                           const std::string& orderbook) {
  LobsterReplay replay(messages, orderbook);
  std::vector<std::string> byMessage;
  std::string commands;
  CommandText sink("BHP", commands);
  while (replay.next(sink)) {
    byMessage.push_back(commands);
    commands.clear();
  }
  return byMessage;
}

// A two-level pair that needs every kind of correction; the comment on
// each message says what its row asks for.
TEST(BookCorrectionTest, WritesTheFewestCommandsForEveryRow) {
  const std::vector<std::string> expected = {
      // The bid side shows one level of two, so all of it is in the window;
      // the asks rest from before the file: added, with client id -1.
      "buy BHP 100 100 1\nsell BHP 101 50 -1\nsell BHP 101.5 30 -1\n",
      "buy BHP 99 40 2\n",  // agrees
      // Deletes an unknown order: 20 shares out of the added 50.
      "remove 1\nsell BHP 101 30 -1\n",
      "",                     // a cross trade: skipped
      "",                     // a halt: skipped
      "buy BHP 99.5 10 3\n",  // 99 now lies below the window: left alone
      // 15 shares of order 2 went unseen at 99: it is cut to 25.
      "remove 0\nremove 3\nbuy BHP 99 25 2\n",
      "sell BHP 102 70 4\n",  // outside the window
      // An unknown execution takes the rest of the added 101; a level the
      // book does not hold, 101.8, is added.
      "remove 4\nsell BHP 101.8 5 -1\n",
      // 101.8 lies within the window but is gone: emptied.
      "remove 7\nsell BHP 102 50 4\nremove 8\n",
      // A hidden execution, skipped; the bids show one level: 99 emptied,
      // and order 2 with it forgotten.
      "remove 6\n",
      "",            // the deletion of the forgotten order 2 finds no added liquidity
      "remove 5\n",  // an execution of more than order 3 holds removes it
      // Too many at 101.5: the added order gives way before the venue's.
      "sell BHP 101.5 20 6\nremove 2\nsell BHP 101.5 15 -1\n",
      // A trim and an addition: the removal comes first.
      "buy BHP 100 10 7\nremove 11\nsell BHP 101 40 -1\n",
  };
  EXPECT_EQ(commandsByMessage(kHandMessages, kHandBook), expected);

  LobsterReplay replay(kHandMessages, kHandBook);
  std::string commands;
  CommandText sink("BHP", commands);
  while (replay.next(sink)) {
  }
  const auto& c = replay.corrections();
  EXPECT_EQ(c.rows, 15);
  EXPECT_EQ(c.rowsAgreed, 8);
  EXPECT_EQ(c.levelsEmptied, 2);
  EXPECT_EQ(c.sharesTrimmed, 45);
  EXPECT_EQ(c.sharesAdded, 125);
  EXPECT_EQ(c.unknownMessages, 3);
  EXPECT_EQ(c.unknownSharesTaken, 50);
}

// Shares a row shows beyond the book's were at the venue before the
// message: they queue ahead of the order the message placed, behind the
// orders of earlier messages.
TEST(BookCorrectionTest, AddedSharesQueueAheadOfTheMessagesOwnOrder) {
  const TempFile messages;
  messages.append("1,1,7,10,10000,1\n2,1,8,5,10000,1\n");
  const TempFile book;
  book.append("20000,5,10000,30\n20000,5,10000,40\n");
  EXPECT_EQ(commandsByMessage(messages.path(), book.path()),
            (std::vector<std::string>{
                "buy BHP 1 10 7\nsell BHP 2 5 -1\nremove 0\nbuy BHP 1 20 -1\nbuy BHP 1 10 7\n",
                "buy BHP 1 5 8\nremove 4\nbuy BHP 1 5 -1\nbuy BHP 1 5 8\n"}));
}

// Share counts too large for a long stop at its largest value.
TEST(BookCorrectionTest, ShareCountsStopAtTheLargestLong) {
  const TempFile messages;
  const TempFile book;
  const std::string huge = std::to_string((1L << 62) + 1);
  for (int round = 0; round < 3; ++round) {
    // The venue shows a huge ask from before the file, then deletes it.
    messages.append("1,1," + std::to_string(round + 1) + ",1,10000,1\n");
    book.append("20000," + huge + ",10000,1\n");
    messages.append("1,3,999,1,20000,-1\n");
    book.append("9999999999,0,10000,1\n");
    messages.append("1,3," + std::to_string(round + 1) + ",1,10000,1\n");
    book.append("9999999999,0,-9999999999,0\n");
  }
  LobsterReplay replay(messages.path(), book.path());
  std::string commands;
  CommandText sink("BHP", commands);
  while (replay.next(sink)) {
  }
  EXPECT_EQ(replay.corrections().sharesAdded, std::numeric_limits<long>::max());
  EXPECT_EQ(replay.corrections().levelsEmptied, 3);
}

TEST(BookCorrectionTest, VerifiesAgainstEveryRow) {
  for (const auto& [messages, book, rows] :
       {std::tuple<std::string, std::string, std::string>{kHandMessages, kHandBook, "15 rows"},
        {kDayMessages, kDayBook, "4904 rows"}}) {
    const ToolResult tool = runTool("'" + messages + "' --orderbook '" + book + "' --verify");
    EXPECT_EQ(tool.status, 0) << tool.errors;
    EXPECT_EQ(tool.output.rfind("verified: " + rows + " (", 0), 0u) << tool.output;
    EXPECT_EQ(tool.errors, "");
  }
}

// Files that are not a pair agree on few rows before the corrections make
// them agree: the run completes, with a warning.
TEST(BookCorrectionTest, WarnsWhenTheFilesAreProbablyNoPair) {
  std::string rows = readFile(kDayBook);
  std::vector<std::string> lines;
  for (size_t begin = 0, end; begin < rows.size(); begin = end + 1) {
    end = rows.find('\n', begin);
    lines.push_back(rows.substr(begin, end - begin + 1));
  }
  const TempFile reversed;
  reversed.append(std::accumulate(lines.rbegin(), lines.rend(), std::string()));
  const std::string warning =
      "limitbook-lobster: warning: only 7.0% of rows agreed before any correction (below "
      "50.0%): the files are probably not a pair\n";
  const ToolResult verify =
      runTool("'" + kDayMessages + "' --orderbook '" + reversed.path() + "' --verify");
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.errors, warning);
  const ToolResult convert =
      runTool("'" + kDayMessages + "' --orderbook '" + reversed.path() + "'");
  EXPECT_EQ(convert.status, 0);
  EXPECT_EQ(convert.errors, warning);
}

// A pipe left non-blocking by whoever made it, and a reader slower than
// the tool: everything arrives, as the tool writes it to a file.
TEST(LobsterToolTest, WritesEverythingToANonBlockingPipe) {
  const ToolResult expected = runTool("'" + kDayMessages + "' --orderbook '" + kDayBook + "'");
  ASSERT_EQ(expected.status, 0) << expected.errors;
  ASSERT_GT(expected.output.size(), 80000u);  // beyond what a pipe holds (64 kB)
  limitbook_test::PipedProgram::Options options;
  options.nonBlockingOutput = true;
  options.command = {LIMITBOOK_LOBSTER, kDayMessages, "--orderbook", kDayBook};
  limitbook_test::PipedProgram tool(options);
  tool.closeInput();
  const std::string output = tool.readAll(4096, 1);
  EXPECT_EQ(tool.wait(), 0);
  EXPECT_TRUE(output == expected.output) << "output differs from a run into a file";
}

// The best bid and offer in a best-price line, as LOBSTER writes prices.
struct Touch {
  long bid = 0;
  long bidSize = 0;
  long ask = 0;
  long askSize = 0;
  bool operator==(const Touch& other) const {
    return bid == other.bid && bidSize == other.bidSize && ask == other.ask &&
           askSize == other.askSize;
  }
};

Touch parseTouch(const std::string& line) {
  double bid = 0;
  double ask = 0;
  Touch touch;
  const int read =
      std::sscanf(line.c_str(), "[Best Price Updated]: BHP; bid: %lf; vol: %ld; ask: %lf; vol: %ld",
                  &bid, &touch.bidSize, &ask, &touch.askSize);
  EXPECT_EQ(read, 4) << line;
  touch.bid = std::lround(bid * 10000);
  touch.ask = std::lround(ask * 10000);
  return touch;
}

// Through the console program: no failure, no crossed or locked book, and
// after every message the feed shows the venue's best bid and offer.
TEST(BookCorrectionTest, TheConsoleFeedFollowsTheVenuesTouch) {
  const std::vector<std::string> byMessage = commandsByMessage(kDayMessages, kDayBook);
  std::string commands;
  for (const std::string& message : byMessage) {
    commands += message;
  }
  const ToolResult tool = runTool("'" + kDayMessages + "' --orderbook '" + kDayBook + "'");
  ASSERT_EQ(tool.status, 0) << tool.errors;
  ASSERT_EQ(tool.output, commands);
  const auto result = runProgram(commands);
  ASSERT_EQ(result.exitStatus, 0);

  std::vector<std::string> lines;
  for (size_t begin = 0; begin < result.output.size();) {
    const size_t end = result.output.find('\n', begin);
    lines.push_back(result.output.substr(begin, end - begin));
    begin = end + 1;
  }
  std::FILE* const book = std::fopen(kDayBook.c_str(), "r");
  ASSERT_NE(book, nullptr);
  size_t line = 0;
  Touch touch;
  long crossed = 0;
  long differing = 0;
  for (size_t message = 0; message < byMessage.size(); ++message) {
    const long count = std::count(byMessage[message].begin(), byMessage[message].end(), '\n');
    for (long command = 0; command < count; ++command) {
      if (lines.at(line).rfind("[Best Price Updated]", 0) == 0) {
        touch = parseTouch(lines[line++]);
        crossed += touch.bid != 0 && touch.ask != 0 && touch.bid >= touch.ask ? 1 : 0;
      }
      EXPECT_EQ(lines.at(line).find("failed"), std::string::npos) << lines[line];
      ++line;
    }
    Touch venue;
    long noAsk = 0;
    long noBid = 0;
    ASSERT_EQ(
        std::fscanf(book, "%ld,%ld,%ld,%ld\n", &noAsk, &venue.askSize, &noBid, &venue.bidSize), 4);
    venue.ask = noAsk == limitbook_tools::kNoAskPrice ? 0 : noAsk;
    venue.bid = noBid == limitbook_tools::kNoBidPrice ? 0 : noBid;
    differing += touch == venue ? 0 : 1;
  }
  std::fclose(book);
  EXPECT_EQ(line, lines.size());
  EXPECT_EQ(crossed, 0);
  EXPECT_EQ(differing, 0);
}

struct PairErrorCase {
  const char* name;
  std::string messages;
  std::string book;
  bool inBook;  // the error is about the book file (else the messages)
  int line;
  std::string reason;

  friend void PrintTo(const PairErrorCase& c, std::ostream* out) { *out << c.name; }
};

class PairErrorTest : public testing::TestWithParam<PairErrorCase> {};

TEST_P(PairErrorTest, StopsWithTheFileLineAndReason) {
  const PairErrorCase& c = GetParam();
  const TempFile messages;
  const TempFile book;
  messages.append(c.messages);
  book.append(c.book);
  const ToolResult tool = runTool("'" + messages.path() + "' --orderbook '" + book.path() + "'");
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.errors, "limitbook-lobster: " + (c.inBook ? book.path() : messages.path()) + ":" +
                             std::to_string(c.line) + ": " + c.reason + "\n");
  // Verification stops at the same place.
  const ToolResult verify =
      runTool("'" + messages.path() + "' --orderbook '" + book.path() + "' --verify");
  EXPECT_EQ(verify.status, 1);
  EXPECT_EQ(verify.errors, tool.errors);
}

const std::string kTwoMessages = "1,1,1,10,10000,1\n2,1,2,10,20000,-1\n";

INSTANTIATE_TEST_SUITE_P(
    Pairs, PairErrorTest,
    testing::Values(
        PairErrorCase{"MoreBookRows", kTwoMessages,
                      "9999999999,0,10000,10\n20000,10,10000,10\n20000,10,10000,10\n", true, 3,
                      "more book rows than messages (2)"},
        PairErrorCase{"FewerBookRows", kTwoMessages, "9999999999,0,10000,10\n", true, 2,
                      "no book row for message 2"},
        PairErrorCase{"ColumnsNotAMultipleOfFour", kTwoMessages, "1,2,3\n", true, 1,
                      "3 columns: not a multiple of four"},
        PairErrorCase{"ColumnCountChanges", kTwoMessages,
                      "9999999999,0,10000,10\n20000,10,10000,10,9999999999,0,-9999999999,0\n", true,
                      2, "8 columns where the first row has 4"},
        PairErrorCase{"FieldNotAnInteger", kTwoMessages, "9999999999,0,1.5,10\n", true, 1,
                      "level 1 bid price is not a number: \"1.5\""},
        PairErrorCase{"AsksNotRising", kTwoMessages, "30000,1,10000,10,20000,1,-9999999999,0\n",
                      true, 1, "level 2 ask: price 20000 is not behind 30000"},
        PairErrorCase{"BidsNotFalling", kTwoMessages,
                      "9999999999,0,10000,10,9999999999,0,10000,5\n", true, 1,
                      "level 2 bid: price 10000 is not behind 10000"},
        PairErrorCase{"ZeroSizeAtARealPrice", kTwoMessages, "9999999999,0,10000,0\n", true, 1,
                      "level 1 bid: size is not positive: 0"},
        PairErrorCase{"RealLevelAfterAMarker", kTwoMessages,
                      "9999999999,0,10000,10,20000,5,-9999999999,0\n", true, 1,
                      "level 2 ask: a real level after a missing one"},
        PairErrorCase{"MarkerWithASize", kTwoMessages, "9999999999,3,10000,10\n", true, 1,
                      "level 1 ask: a missing level shows size 3, not 0"},
        PairErrorCase{"PriceBeyondExactDoubles", kTwoMessages, "9999999999,0,4503599627370497,10\n",
                      true, 1,
                      "level 1 bid: price 4503599627370497 is above 4503599627370496 (2^52), "
                      "the largest limitbook holds exactly"},
        PairErrorCase{"MalformedMessage", "1,1,1,10,10000,1\n2,1,x,10,20000,-1\n",
                      "9999999999,0,10000,10\n20000,10,10000,10\n", false, 2,
                      "order id is not a number: \"x\""}),
    [](const testing::TestParamInfo<PairErrorCase>& info) { return std::string(info.param.name); });

TEST(LobsterToolTest, WritesTheTimeOfEveryCommand) {
  const TempFile times;
  const ToolResult tool = runTool("'" + kHandMessages + "' --orderbook '" + kHandBook +
                                  "' --times '" + times.path() + "'");
  ASSERT_EQ(tool.status, 0) << tool.errors;
  const std::string written = readFile(times.path());
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'),
            std::count(tool.output.begin(), tool.output.end(), '\n'));
  EXPECT_EQ(written.substr(0, 24), "34200.0\n34200.0\n34200.0\n");
  EXPECT_EQ(written.substr(written.size() - 8), "34201.4\n");

  const ToolResult full = runTool("'" + kHandMessages + "' --times /dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.errors, "limitbook-lobster: cannot write /dev/full: No space left on device\n");
}

}  // namespace correction_tests

}  // namespace

namespace Talvoro::Exchange {

// Found by GoogleTest next to QueuePosition.
void PrintTo(const std::optional<Talvoro::Exchange::QueuePosition>& position, std::ostream* out) {
  if (position) {
    *out << "{rank " << position->rank << ", ahead " << position->volumeAhead << '}';
  } else {
    *out << "nullopt";
  }
}

}  // namespace Talvoro::Exchange

namespace {

// The converter's positions, kept in logarithmic time, are the exchange's
// own, which it finds by walking the queue: message by message, for every
// order a message names.
using correction_tests::kDayBook;
using correction_tests::kDayMessages;
using correction_tests::kHandBook;
using correction_tests::kHandMessages;

void expectPositionsOfTheExchange(const std::string& messages, const std::string& orderbook) {
  using limitbook_tools::LobsterConverter;
  limitbook_tools::LobsterReplay replay(messages, orderbook, LobsterConverter::Positions::kTracked);
  limitbook_tools::ReplayedBook book("BHP");
  long named = 0;
  for (long message = 1; replay.read(); ++message) {
    const std::optional<int> id = replay.converter().exchangeIdOf(replay.message().orderId);
    if (replay.message().type != limitbook_tools::kNewOrder && id) {
      ASSERT_EQ(replay.converter().positionBefore(replay.message()), book.position(*id))
          << messages << ":" << message;
      ++named;
    }
    replay.apply(book);
  }
  EXPECT_GT(named, 0) << messages;
}

TEST(QueuePositionTest, AreTheExchangesOwn) {
  expectPositionsOfTheExchange(kDayMessages, kDayBook);
  expectPositionsOfTheExchange(kHandMessages, kHandBook);
  expectPositionsOfTheExchange(kDayMessages, "");
}

// Long queues that fill, thin out and fill again at a few prices, so that
// the converter gives its orders new slots many times over.
TEST(QueuePositionTest, HoldThroughLongQueuesThatThinAndRefill) {
  const TempFile messages;
  std::mt19937 random(7);
  std::vector<long> live;
  long next = 1;
  std::string rows;
  // An order's price follows from its id: three levels.
  const auto row = [&rows](int type, long order, long size) {
    rows += "1," + std::to_string(type) + ',' + std::to_string(order) + ',' + std::to_string(size) +
            ',' + std::to_string(10000 + 100 * (order % 3)) + ",1\n";
  };
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 700; ++i) {
      live.push_back(next);
      row(1, next++, 100);
    }
    // Most leave, from anywhere in their queues; some are cut in place.
    while (live.size() > 40) {
      const size_t pick = random() % live.size();
      const long order = live[pick];
      if (random() % 4 == 0) {
        row(2, order, 1 + static_cast<long>(random() % 99));
        continue;
      }
      row(3, order, 100);
      live.erase(live.begin() + static_cast<long>(pick));
    }
  }
  messages.append(rows);
  expectPositionsOfTheExchange(messages.path(), "");
}

}  // namespace
