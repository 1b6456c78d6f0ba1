// LOBSTER's rows made from ITCH: the row each message type makes, the rows
// a change beyond the shown levels or outside the window does not make,
// the queue positions, and the tool's pair of files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ItchOpening.h"
#include "RunProgram.h"
#include "itch/ItchBooks.h"
#include "itch/ItchLobster.h"
#include "itch/ItchMeasures.h"
#include "itch/ItchReader.h"
#include "itch/ItchWriter.h"

namespace {

using limitbook_test::opening;
using limitbook_test::readFile;
using limitbook_test::runTool;
using limitbook_test::TempFile;
using limitbook_test::ToolResult;
using limitbook_tools::ItchBooks;
using limitbook_tools::ItchLobster;
using limitbook_tools::ItchReader;
using limitbook_tools::LobsterRow;
using limitbook_tools::RowSink;
using limitbook_tools::itch::ItchWriter;

// Each row as "type,id,size,price,direction book... q=volume/rank".
class CollectedRows : public RowSink {
 public:
  // The count must match what ItchLobster hands to write(), which gets a bare pointer and no
  // length. A level takes four cells: ask price, ask size, bid price, bid size. One level
  // therefore needs 4 here.
  explicit CollectedRows(size_t cells) : mCells(cells) {}

  // The book is the one after the change: an add of 10 at a best bid of 175 shares shows 185. The
  // pointer is read during the call and its values are kept as text, so nothing here depends on
  // how long the caller keeps them.
  void write(const LobsterRow& row, const std::int64_t* book) override {
    std::string text = std::to_string(row.type) + "," + std::to_string(row.orderId) + "," +
                       std::to_string(row.size) + "," + std::to_string(row.price) + "," +
                       std::to_string(row.direction);
    for (size_t i = 0; i < mCells; ++i) {
      text += (i == 0 ? " " : ",") + std::to_string(book[i]);
    }
    text += " q=" + std::to_string(row.volumeAhead) + "/" + std::to_string(row.rank);
    rows.push_back(text);
    // The time stays out of the text, so that the row cases need not state it. Entry i of times
    // belongs to entry i of rows.
    times.push_back(row.time);
  }

  std::vector<std::string> rows;
  std::vector<std::uint64_t> times;

 private:
  size_t mCells;
};

// Nanoseconds in a second. The 64-bit type matters, as 57600 seconds in nanoseconds does not fit
// in 32 bits.
constexpr std::uint64_t kSecond = 1000000000;

// The rows of "ABC" at one level with queues, over [from, to).
CollectedRows lobsterRows(const std::string& bytes, std::uint64_t from = 34200 * kSecond,
                          std::uint64_t to = 57600 * kSecond) {
  const TempFile file;
  file.append(bytes);
  // The messages go through a real file and ItchReader, so a case covers the reading as well as
  // the rows. An ItchFault is not caught here and would fail the test that called.
  ItchReader reader(file.path());
  ItchBooks books;
  // Declared before the ItchLobster, which reaches it through the sink lambda below. It is
  // therefore still alive when the ItchLobster is destroyed.
  CollectedRows rows(4);
  // A null sink declines a stock, so the other codes of a case yield no rows. The 1 is the number
  // of levels and must agree with the four cells above. The window holds its first nanosecond and
  // not its last bound.
  ItchLobster lobster(books, 1, {from, to}, true, [&](std::string_view code) -> RowSink* {
    return code == "ABC" ? &rows : nullptr;
  });
  limitbook_tools::itch::Message message;
  while (reader.next(message)) {
    lobster.apply(message);
  }
  return rows;
}

// The opening's book is in place before 10:00:00; the case's messages follow.
constexpr std::uint64_t kTen = 36000 * kSecond;

// The writer moves its clock on by one nanosecond before it stamps a message, so the first message
// added to this writer carries 36000.000000001. The opening's own messages keep their times just
// after 09:30:00.
ItchWriter afterOpening() {
  ItchWriter writer = opening();
  writer.setTime(kTen);
  return writer;
}

// One case: the messages that follow the opening, and the exact rows they must make. Empty rows
// assert that nothing is written.
struct RowCase {
  const char* name;
  // A plain function pointer, which a lambda without captures converts to. The writer comes and
  // goes by value, so a case cannot change another's messages.
  ItchWriter (*messages)(ItchWriter);
  std::vector<std::string> rows;

  // Makes gtest print the case's name in place of the bytes of the struct.
  friend void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }
};

class RowTest : public testing::TestWithParam<RowCase> {};

// The window starts at 10:00:00, so the opening's four adds build the book but give no rows. The
// comparison is of the whole list, so a missing row, an extra one or a changed order fails.
TEST_P(RowTest, WritesTheRowsOfItsConvention) {
  const RowCase& c = GetParam();
  EXPECT_EQ(lobsterRows(c.messages(afterOpening()).bytes(), kTen).rows, c.rows);
}

// The opening's book at one level: the ask of 40 at 101000, and 100 + 50 + 25 = 175 bid at 100000.
// Rows for events that change no order repeat it unchanged.
const std::string kBook = " 101000,40,100000,175";

// In q=volume/rank, the volume and the count are of the orders ahead at the same price. A new
// order behind 100, 50 and 25 shares gets 175/3. The replace of reference 2 first deletes it from
// behind 100 shares (100/1), then adds reference 9 behind the 100 and 25 that remain (125/2). An
// execution reports the order's own price, 101000, even where the message says 101500, and at most
// the shares left: 99 against 25 gives 25. Rows about no visible order carry -1/-1.
INSTANTIATE_TEST_SUITE_P(
    Types, RowTest,
    testing::Values(RowCase{"AddAtTheBest",
                            [](ItchWriter w) { return w.add(7, 5, 'B', 10, 100000, true); },
                            {"1,5,10,100000,1 101000,40,100000,185 q=175/3"}},
                    RowCase{"AddBelowTheShownLevelsWritesNothing",
                            [](ItchWriter w) { return w.add(7, 5, 'B', 10, 99000); },
                            {}},
                    RowCase{"Execution",
                            [](ItchWriter w) { return w.execute(2, 30); },
                            {"4,2,30,100000,1 101000,40,100000,145 q=100/1"}},
                    RowCase{"ExecutionWithPriceAtTheOrdersPrice",
                            [](ItchWriter w) { return w.executeWithPrice(4, 40, 101500); },
                            {"4,4,40,101000,-1 9999999999,0,100000,175 q=0/0"}},
                    RowCase{"ExecutionBeyondTheOrderTakesWhatIsLeft",
                            [](ItchWriter w) { return w.execute(3, 99); },
                            {"4,3,25,100000,1 101000,40,100000,150 q=150/2"}},
                    RowCase{"PartialCancel",
                            [](ItchWriter w) { return w.cancel(1, 20); },
                            {"2,1,20,100000,1 101000,40,100000,155 q=0/0"}},
                    RowCase{"DeleteWithTheSharesLeft",
                            [](ItchWriter w) { return w.cancel(1, 20).erase(1); },
                            {"2,1,20,100000,1 101000,40,100000,155 q=0/0",
                             "3,1,80,100000,1 101000,40,100000,75 q=0/0"}},
                    RowCase{"ReplaceIsADeleteAndAnAdd",
                            [](ItchWriter w) { return w.replace(2, 9, 60, 100000); },
                            {"3,2,50,100000,1 101000,40,100000,125 q=100/1",
                             "1,9,60,100000,1 101000,40,100000,185 q=125/2"}},
                    RowCase{"ReplaceBelowTheShownLevelsShowsOnlyTheDelete",
                            [](ItchWriter w) { return w.replace(3, 9, 25, 99000); },
                            {"3,3,25,100000,1 101000,40,100000,150 q=150/2"}},
                    RowCase{"HiddenTrade",
                            [](ItchWriter w) { return w.trade(7); },
                            {"5,0,100,10000,1" + kBook + " q=-1/-1"}},
                    RowCase{"CrossOfNoSharesWritesNothing",
                            [](ItchWriter w) {
                              // The second cross is written by hand to have 0 shares: shares, the
                              // stock padded to eight characters, price, match number and cross
                              // type. Only the first cross, of 500 shares, may give a row.
                              return w.cross(7).raw('Q', 7,
                                                    ItchWriter::number(0, 8) + "ABC     " +
                                                        ItchWriter::number(10000, 4) +
                                                        ItchWriter::number(9, 8) + "O");
                            },
                            {"6,0,500,10000,0" + kBook + " q=-1/-1"}},
                    RowCase{"TradingActions",
                            [](ItchWriter w) {
                              // The state goes into the price column: H and P give -1, Q gives 0
                              // and T gives 1. The second T changes nothing and must still give
                              // its row.
                              return w.halt(7, 'H').halt(7, 'P').halt(7, 'Q').halt(7, 'T').halt(
                                  7, 'T');
                            },
                            {"7,0,0,-1,0" + kBook + " q=-1/-1", "7,0,0,-1,0" + kBook + " q=-1/-1",
                             "7,0,0,0,0" + kBook + " q=-1/-1", "7,0,0,1,0" + kBook + " q=-1/-1",
                             "7,0,0,1,0" + kBook + " q=-1/-1"}},
                    RowCase{"OtherStocksAndTypesWriteNothing",
                            [](ItchWriter w) {
                              // XYZ is in the directory, so its add, trade and halt are valid
                              // messages; they yield no row because the sink function returns null
                              // for that code. The broken trade and the system event name no stock
                              // whose row could be written.
                              return w.directory(8, "XYZ")
                                  .add(8, 5, 'B', 10, 100500)
                                  .trade(8)
                                  .halt(8, 'H')
                                  .broken()
                                  .system('C');
                            },
                            {}}),
    [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// Three messages straddle the window: the add at 36000.000000001, one cancel at the last
// nanosecond before 11:00:00 and one at 11:00:00 exactly.
TEST(ItchLobsterTest, RowsStayInsideTheWindowWithTheBookBuiltBeforeIt) {
  ItchWriter writer = afterOpening();
  writer.add(7, 5, 'B', 10, 100100);
  writer.setTime(11 * 3600 * kSecond - 2);  // each message one nanosecond later
  writer.cancel(5, 1);                      // the last nanosecond of the window
  writer.cancel(5, 1);                      // its end: outside
  // The window opens one nanosecond after the add. Order 5 therefore gives no row of its own, yet
  // the cancel's row must know it.
  const CollectedRows rows = lobsterRows(writer.bytes(), kTen + 2, 11 * 3600 * kSecond);
  // The add left 10 shares at the new best bid of 100100, and the cancel of 1 leaves 9. The
  // opening's 175 shares lie at a lower price, so none are ahead.
  EXPECT_EQ(rows.rows, std::vector<std::string>{"2,5,1,100100,1 101000,40,100100,9 q=0/0"});
  EXPECT_EQ(rows.times, std::vector<std::uint64_t>{11 * 3600 * kSecond - 1});
  // The rows before 10:00:00 built the book of the first row.
  const CollectedRows later = lobsterRows(writer.bytes(), kTen + 1);
  // With the window opening at the add's own nanosecond, the add is inside: the lower bound is
  // inclusive.
  EXPECT_EQ(later.rows.front(), "1,5,10,100100,1 101000,40,100100,10 q=0/0");
}

// The tool, with its files.
class ItchLobsterToolTest : public testing::Test {
 protected:
  // The process id keeps test processes that run side by side apart. Clearing first matters
  // because an id may come back and find what an earlier process left. The tool takes the date
  // from the day's name: 01022026 is 2026-01-02.
  void SetUp() override {
    mDirectory = testing::TempDir() + "itch-lobster-" + std::to_string(::getpid());
    std::filesystem::remove_all(mDirectory);
    std::filesystem::create_directories(mDirectory + "/out");
    mDay = mDirectory + "/01022026.NASDAQ_ITCH50";
  }
  void TearDown() override { std::filesystem::remove_all(mDirectory); }

  // Opening with "wb" empties the file, so a test can write a second day over the first. The
  // assertion stops this helper but not the test that called it.
  void writeDay(const std::string& bytes) const {
    std::FILE* file = std::fopen(mDay.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }

  // Hidden names are listed too, so an empty result also means that no temporary file stayed
  // behind. The sort is needed because a directory is iterated in no fixed order.
  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mDirectory + "/out")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The paths are quoted for the shell. The arguments are not, so they can hold several options
  // and quotes of their own.
  ToolResult itch(const std::string& arguments) const {
    return runTool(LIMITBOOK_ITCH,
                   "'" + mDay + "' --lobster '" + mDirectory + "/out' " + arguments);
  }

  std::string mDirectory;
  std::string mDay;
};

// The round trip: the pair written from ITCH is handed to the LOBSTER replay, which must rebuild
// the same books from the messages.
TEST_F(ItchLobsterToolTest, WritesAPairThatTheReplayVerifies) {
  writeDay(afterOpening().execute(1, 30).replace(2, 9, 60, 100000).trade(7).bytes());
  const ToolResult tool = itch("--levels 2 --from 09:30:00 --to 10:30:00");
  ASSERT_EQ(tool.status, 0) << tool.errors;
  // The window stands in the name in milliseconds since midnight: 09:30:00 is 34200000 and
  // 10:30:00 is 37800000.
  const std::string stem = mDirectory + "/out/ABC_2026-01-02_34200000_37800000_";
  EXPECT_EQ(written(),
            (std::vector<std::string>{"ABC_2026-01-02_34200000_37800000_message_2.csv",
                                      "ABC_2026-01-02_34200000_37800000_orderbook_2.csv"}));
  const std::string messages = readFile(stem + "message_2.csv");
  // The first add is the writer's third message, after the system event and the directory entry,
  // hence the 3 in the last decimal. Without queues asked for, a row has six columns.
  EXPECT_EQ(messages.substr(0, messages.find('\n')), "34200.000000003,1,1,100,100000,1");
  EXPECT_NE(messages.find("\n36000.000000001,4,1,30,100000,1\n"), std::string::npos);
  // After that add the book holds one bid and nothing else. An absent ask has price 9999999999, an
  // absent bid -9999999999, both with size 0. The 50 characters are the length of the first line.
  EXPECT_EQ(readFile(stem + "orderbook_2.csv").substr(0, 50),
            "9999999999,0,100000,100,9999999999,0,-9999999999,0");
  const ToolResult verify = runTool(LIMITBOOK_LOBSTER, "'" + stem + "message_2.csv' --orderbook '" +
                                                           stem + "orderbook_2.csv' --verify");
  EXPECT_EQ(verify.status, 0) << verify.errors;
  // The replay must agree by itself on every row; a status of 0 alone would not show whether it
  // had to correct its book.
  EXPECT_NE(verify.output.find("(100.0%) agreed before any correction"), std::string::npos)
      << verify.output;
}

TEST_F(ItchLobsterToolTest, EveryPairOfTheBundledDayPassesTheReplaysCheck) {
  std::filesystem::copy_file(LIMITBOOK_ITCH_DAY, mDay);
  const ToolResult tool = itch("--levels 5 --from 09:00:00");
  ASSERT_EQ(tool.status, 0) << tool.errors;
  const std::vector<std::string> names = written();
  // Two files for each of twenty stocks. The exact count keeps the loop below from passing on an
  // empty directory.
  ASSERT_EQ(names.size(), 40u);
  for (const std::string& name : names) {
    const size_t at = name.find("_message_");
    // Each pair is visited once, through its message file; the order book file's name has no
    // "_message_" and is passed over.
    if (at == std::string::npos) {
      continue;
    }
    const std::string stem = mDirectory + "/out/" + name.substr(0, at);
    const ToolResult verify =
        runTool(LIMITBOOK_LOBSTER,
                "'" + stem + "_message_5.csv' --orderbook '" + stem + "_orderbook_5.csv' --verify");
    EXPECT_EQ(verify.status, 0) << name << ": " << verify.errors;
    // Stricter than the status: a warning on stderr fails the test as well.
    EXPECT_EQ(verify.errors, "") << name;
  }
}

TEST_F(ItchLobsterToolTest, NamesTheDateAndChosenStocks) {
  writeDay(afterOpening().directory(8, "XY.Z").add(8, 5, 'S', 10, 100500).bytes());
  // The option wins over the date in the day's name, 2026-01-02. ABC has rows in the window too,
  // but is not among the chosen stocks and gets no files.
  ASSERT_EQ(itch("--stock XY.Z --date 2025-12-31 --levels 1").status, 0);
  EXPECT_EQ(written(),
            (std::vector<std::string>{"XY.Z_2025-12-31_34200000_57600000_message_1.csv",
                                      "XY.Z_2025-12-31_34200000_57600000_orderbook_1.csv"}));
}

TEST_F(ItchLobsterToolTest, AFailedRunLeavesNoFiles) {
  // A stock the directory does not name.
  writeDay(afterOpening().bytes());
  // ABC exists and NOPE does not. One unknown code fails the whole run instead of giving the files
  // of the others.
  const ToolResult missing = itch("--stock ABC,NOPE");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.errors, "limitbook-itch: " + mDay + ": no stock NOPE in the directory\n");
  // A fault late in the file, after rows were written.
  writeDay(afterOpening().add(7, 1, 'B', 1, 1).bytes());
  // Reference 1 still rests from the opening, so the last add is a fault. The opening's four adds
  // are inside the default window and have already given rows by then.
  EXPECT_EQ(itch("").status, 1);
  EXPECT_EQ(written(), std::vector<std::string>{});
}

// Each file of the output directory, hidden ones included, with its bytes.
std::map<std::string, std::string> filesIn(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

// A day of two stocks: AAA with `aaa` adds, BBB with `bbb`.
std::string twoStocks(int aaa, int bbb) {
  ItchWriter writer;
  writer.setTime(kTen);
  writer.directory(1, "AAA").directory(2, "BBB");
  // One counter serves both stocks, because a reference must be unique among all live orders of
  // the day, not just within its stock.
  std::uint64_t reference = 0;
  for (int i = 0; i < aaa; ++i) {
    writer.add(1, ++reference, 'B', 100, 100000 + 100 * static_cast<std::uint32_t>(i % 7));
  }
  for (int i = 0; i < bbb; ++i) {
    // The shares differ from order to order and the prices cycle through nine levels, 200000 to
    // 200800, more than the five the tests show.
    writer.add(2, ++reference, 'S', 100 + i, 200000 + 100 * static_cast<std::uint32_t>(i % 9));
  }
  return writer.bytes();
}

// A run that fails when the files are complete but one cannot be written
// (a size limit here, a full disk alike) replaces no file an earlier run
// finished, and leaves none of its own.
TEST_F(ItchLobsterToolTest, AFailedRunReplacesNoFinishedFile) {
  writeDay(twoStocks(5, 5));
  ASSERT_EQ(itch("--levels 5").status, 0);
  const auto before = filesIn(mDirectory + "/out");
  // Two stocks with a message file and an order book file each.
  ASSERT_EQ(before.size(), 4u);
  // The numbers are chosen around the 4000-byte limit. BBB's 90 message rows take about 35 bytes
  // each, some 3,100 in all, and fit. Its order book rows at five levels take over 100 bytes each
  // and do not. AAA's files fit, and with six rows instead of five they would differ from the
  // earlier ones if they were put in place.
  writeDay(twoStocks(6, 90));
  const ToolResult limited =
      runTool("prlimit", "--fsize=4000 '" + std::string(LIMITBOOK_ITCH) + "' '" + mDay +
                             "' --lobster '" + mDirectory + "/out' --levels 5");
  // Status 1 with a message means the tool saw the write fail and ended by itself, not that the
  // size signal killed it.
  EXPECT_EQ(limited.status, 1);
  EXPECT_NE(limited.errors.find("BBB_2026-01-02_34200000_57600000_orderbook_5.csv: File too large"),
            std::string::npos)
      << limited.errors;
  EXPECT_EQ(filesIn(mDirectory + "/out"), before);
}

// Ctrl-C or a TERM while the day is read: the temporary files go, and the
// signal ends the run.
TEST_F(ItchLobsterToolTest, AnInterruptedRunLeavesNothing) {
  writeDay(twoStocks(5, 5));
  const std::string out = mDirectory + "/out";
  for (const char* signal : {"INT", "TERM"}) {
    // The day through a FIFO whose writer stays: the tool waits for more.
    const std::string script =
        "cd '" + mDirectory +
        "'\nrm -f fifo\nmkfifo fifo\n"
        "{ cat '" +
        mDay +
        "'; exec sleep 60; } > fifo &\nwriter=$!\n"
        // A shell's background job starts with SIGINT ignored, unless reset.
        "env --default-signal=INT '" +
        LIMITBOOK_ITCH +
        "' fifo --date 2026-01-02 --lobster out &\ntool=$!\n"
        "for i in $(seq 200); do ls -A out | grep -q . && break; sleep 0.05; done\n"
        "ls -A out | grep -q . || echo no temporary file\n"
        "kill -" +
        signal + " $tool\nwait $tool\nstatus=$?\nkill $writer\necho $status\n";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before the shell reads it.
    std::ofstream(mDirectory + "/interrupt.sh") << script;
    const ToolResult run = runTool("sh", "'" + mDirectory + "/interrupt.sh'");
    // A shell reports a child ended by a signal as 128 plus its number: 130 for INT, 143 for TERM.
    // A tool that caught the signal and then exited normally would give another status.
    const int expected = std::string(signal) == "INT" ? 128 + SIGINT : 128 + SIGTERM;
    // The whole output is compared. If no temporary file showed up within 200 waits of 0.05
    // seconds, the script prints an extra line and the test fails rather than passing with nothing
    // to remove.
    EXPECT_EQ(run.output, std::to_string(expected) + "\n") << signal << ": " << run.errors;
    EXPECT_EQ(filesIn(out), (std::map<std::string, std::string>{})) << signal;
  }
}

// What a killed run left, the next run into the directory removes: hidden
// pair files of processes that no longer exist, and nothing else.
TEST_F(ItchLobsterToolTest, ARunRemovesWhatKilledRunsLeft) {
  // A child that ends at once supplies a process id known to be dead. It must also be waited for,
  // since an unreaped child still counts as existing.
  const pid_t gone = ::fork();
  if (gone == 0) {
    // _Exit skips destructors, exit handlers and the flushing of streams, so the child does not
    // print the parent's buffered output again.
    std::_Exit(0);
  }
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string out = mDirectory + "/out/";
  const std::string stem = "AAA_2026-01-02_34200000_57600000_";
  // A temporary name is a dot, the final name, the process id and a number. The id is what tells a
  // dead run's file from a live one's.
  const std::string leftBehind = "." + stem + "message_5.csv." + std::to_string(gone) + ".0";
  // Each name misses one condition for removal: its process is alive, it is not a pair's name, or
  // it has no process id.
  const std::vector<std::string> kept = {
      "." + stem + "orderbook_5.csv." + std::to_string(::getpid()) + ".0",  // still running
      ".notes.txt." + std::to_string(gone) + ".0",                          // not a pair's
      "." + stem + "message_5.csv",
  };
  for (const std::string& name : kept) {
    std::ofstream(out + name) << "x";
  }
  std::ofstream(out + leftBehind) << "x";
  writeDay(twoStocks(1, 1));
  ASSERT_EQ(itch("--levels 5").status, 0);
  EXPECT_FALSE(std::filesystem::exists(out + leftBehind));
  for (const std::string& name : kept) {
    EXPECT_TRUE(std::filesystem::exists(out + name)) << name;
  }
}

// A stock costs memory and files only once it has a row: thousands of
// stocks at 1,000 levels, one of them with rows, fit in 256 MB.
TEST_F(ItchLobsterToolTest, StocksWithoutRowsCostNoLevelsOrFiles) {
  // AddressSanitizer reserves a huge range of addresses for itself, so a program built with it
  // could not start under the limit.
  if (limitbook_test::kAddressSanitizer) {
    GTEST_SKIP() << "an address-space limit means nothing under AddressSanitizer";
  }
  ItchWriter writer;
  writer.setTime(kTen);
  constexpr std::uint16_t kStocks = 8192;
  // The largest locate, 8192, is far below the 65535 of its type, so the loop ends.
  for (std::uint16_t locate = 1; locate <= kStocks; ++locate) {
    writer.directory(locate, "S" + std::to_string(locate));
  }
  writer.add(kStocks, 1, 'B', 100, 100000);
  writeDay(writer.bytes());
  // One book row at 1,000 levels is 4,000 cells of eight bytes, or 32,000 bytes. For 8,192 stocks
  // that is 262,144,000 of the 268,435,456 allowed, leaving too little for the rest of the
  // program.
  const ToolResult tool =
      runTool("prlimit", "--as=268435456 '" + std::string(LIMITBOOK_ITCH) + "' '" + mDay +
                             "' --lobster '" + mDirectory + "/out' --levels 1000");
  EXPECT_EQ(tool.status, 0) << tool.errors;
  EXPECT_EQ(written(),
            (std::vector<std::string>{"S8192_2026-01-02_34200000_57600000_message_1000.csv",
                                      "S8192_2026-01-02_34200000_57600000_orderbook_1000.csv"}));
}

// A run that writes no pair, or shows no book, says why.
TEST_F(ItchLobsterToolTest, SaysWhyNoPairWasWritten) {
  writeDay(ItchWriter().system('O').bytes());
  const ToolResult empty = itch("");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.errors,
            "limitbook-itch: warning: no pair written: the file names no stock (it has no R "
            "messages)\n");
  const ToolResult books = runTool(LIMITBOOK_ITCH, "'" + mDay + "' --final-books 1");
  EXPECT_EQ(books.status, 0);
  EXPECT_EQ(books.output, "");
  EXPECT_EQ(books.errors,
            "limitbook-itch: warning: no book to show: the file names no stock (it has no R "
            "messages)\n");
  writeDay(opening().bytes());
  const ToolResult early = itch("--from 12:00:00");
  EXPECT_EQ(early.status, 0);
  EXPECT_EQ(early.errors,
            "limitbook-itch: warning: no pair written: no stock has a row between 12:00:00 and "
            "16:00:00\n");
  EXPECT_EQ(written(), std::vector<std::string>{});
}

// A code that cannot name a file gets no files; a warning says so, with
// how its rows can still be had, only for a stock that had rows to write.
TEST_F(ItchLobsterToolTest, ACodeThatCannotNameAFileGetsNone) {
  ItchWriter writer = afterOpening();
  writer.directory(8, "../x").add(8, 5, 'S', 10, 100500).directory(9, "TRNE=");
  writeDay(writer.bytes());
  const ToolResult tool = itch("");
  EXPECT_EQ(tool.status, 0);
  EXPECT_EQ(tool.errors,
            "limitbook-itch: warning: the stock '../x' cannot name a file: its 1 rows are not "
            "written (Python's limitbook.itch_lobster returns them for any code)\n");
  EXPECT_EQ(written().size(), 2u);
  EXPECT_FALSE(
      std::filesystem::exists(mDirectory + "/x_2026-01-02_34200000_57600000_message_10.csv"));
}

// Usage errors end with status 2, apart from the 1 of a run that fails on its data, and must leave
// the directory empty.
TEST_F(ItchLobsterToolTest, RefusesWhatItCannotUse) {
  writeDay(afterOpening().bytes());
  // In order: no levels, an hour without its leading zero, a time past 24:00:00, a window that
  // ends where it starts, a thirteenth month, a code with a slash and an empty code.
  for (const char* arguments :
       {"--levels 0", "--from 9:30:00", "--to 24:00:01", "--from 10:00:00 --to 10:00:00",
        "--date 2026-13-01", "--stock 'A/B'", "--stock ''"}) {
    const ToolResult usage = itch(arguments);
    EXPECT_EQ(usage.status, 2) << arguments;
    EXPECT_EQ(written(), std::vector<std::string>{}) << arguments;
  }
  // There are no pairs for --stock to choose from without --lobster, and nothing else is asked
  // for.
  EXPECT_EQ(runTool(LIMITBOOK_ITCH, "'" + mDay + "' --stock ABC").status, 2);
  // A name that does not start with the date needs --date.
  std::filesystem::rename(mDay, mDirectory + "/day.itch");
  // itch() builds its command from this member, so it must follow the rename.
  mDay = mDirectory + "/day.itch";
  EXPECT_EQ(itch("").status, 2);
  EXPECT_EQ(itch("--date 2026-01-02").status, 0);
}

// A pair's name in the folder that is the day itself (a hard link) would
// be replaced by the pair: refused before anything is read.
TEST_F(ItchLobsterToolTest, RefusesToReplaceTheDay) {
  writeDay(afterOpening().bytes());
  const std::string bytes = readFile(mDay);
  std::filesystem::create_hard_link(
      mDay, mDirectory + "/out/ABC_2026-01-02_34200000_57600000_orderbook_10.csv");
  const ToolResult tool = itch("");
  EXPECT_EQ(tool.status, 2);
  EXPECT_EQ(tool.errors, "limitbook-itch: --lobster would replace the input file " + mDay + "\n");
  EXPECT_EQ(readFile(mDay), bytes);
  // Another window's names are not this run's.
  EXPECT_EQ(itch("--from 10:00:00").status, 0);
  EXPECT_EQ(readFile(mDay), bytes);
}

// A folder that cannot take the pairs fails the run, named, before the day
// is read (here it is not ITCH at all).
TEST_F(ItchLobsterToolTest, AFolderThatCannotTakeFilesFailsAtOnce) {
  writeDay("time,type\n1,2\n");
  const std::string missing = mDirectory + "/missing";
  const ToolResult tool = runTool(LIMITBOOK_ITCH, "'" + mDay + "' --lobster '" + missing + "'");
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.errors, "limitbook-itch: " + missing + ": No such file or directory\n");
}

// The books on a clock: each time's row is the book after every message at
// or before it (one at the very time included); a stock named after the
// first times has rows of an empty book there; the grid's end is
// included, and after the file's last message the books stay as it left
// them, as --final-books shows them.
TEST_F(ItchLobsterToolTest, SnapshotsShowTheBookAfterEveryMessageAtOrBeforeEachTime) {
  constexpr std::uint64_t kSecond = 1000000000;
  ItchWriter writer = opening();  // from 09:30:00.000000001
  writer.setTime(34201 * kSecond - 1);
  writer.add(7, 5, 'S', 10, 100500);  // at 09:30:01 exactly
  writer.setTime(34201 * kSecond + kSecond / 2);
  writer.execute(1, 30);
  writer.setTime(34202 * kSecond + kSecond / 5);
  writer.directory(9, "LATE").add(9, 20, 'B', 5, 5000);
  writeDay(writer.bytes());
  const ToolResult tool = runTool(
      LIMITBOOK_ITCH, "'" + mDay + "' --snapshots 1 --levels 1 --from 09:30:00 --to 09:30:03");
  ASSERT_EQ(tool.status, 0) << tool.errors;
  EXPECT_EQ(tool.output,
            "stock,time,ask_price_1,ask_size_1,bid_price_1,bid_size_1\n"
            "ABC,34200.000000000,9999999999,0,-9999999999,0\n"
            "ABC,34201.000000000,100500,10,100000,175\n"
            "ABC,34202.000000000,100500,10,100000,145\n"
            "LATE,34200.000000000,9999999999,0,-9999999999,0\n"
            "LATE,34201.000000000,9999999999,0,-9999999999,0\n"
            "LATE,34202.000000000,9999999999,0,-9999999999,0\n"
            "ABC,34203.000000000,100500,10,100000,145\n"
            "LATE,34203.000000000,9999999999,0,5000,5\n");
  // The last time's rows are the books --final-books shows.
  const ToolResult last = runTool(LIMITBOOK_ITCH, "'" + mDay + "' --snapshots 3600 --levels 2");
  const ToolResult final = runTool(LIMITBOOK_ITCH, "'" + mDay + "' --final-books 2");
  ASSERT_EQ(last.status, 0) << last.errors;
  const std::string lastRow = last.output.substr(last.output.rfind("\nABC,") + 1);
  EXPECT_EQ(lastRow.substr(lastRow.find(',', 4) + 1, lastRow.find('\n') - lastRow.find(',', 4)),
            final.output.substr(final.output.find(',', 4) + 1,
                                final.output.find('\n') - final.output.find(',', 4)));
  // One stock, into a file; and what the options refuse.
  const std::string out = mDirectory + "/books.csv";
  EXPECT_EQ(runTool(LIMITBOOK_ITCH, "'" + mDay +
                                        "' --snapshots 1 --stock LATE --from 09:30:03 "
                                        "--to 09:30:03 --levels 1 --out '" +
                                        out + "'")
                .status,
            0);
  EXPECT_EQ(readFile(out),
            "stock,time,ask_price_1,ask_size_1,bid_price_1,bid_size_1\n"
            "LATE,34203.000000000,9999999999,0,5000,5\n");
  for (const char* arguments :
       {"--snapshots 0", "--snapshots -1", "--snapshots 1 --from 10:00:00 --to 09:00:00",
        "--snapshots 1 --levels 0", "--snapshots 1 --fills x.csv", "--snapshots 1 --final-books 1",
        "--snapshots 1 --lobster d"}) {
    EXPECT_EQ(runTool(LIMITBOOK_ITCH, "'" + mDay + "' " + arguments).status, 2) << arguments;
  }
  const ToolResult unnamed = runTool(LIMITBOOK_ITCH, "'" + mDay + "' --snapshots 1 --stock NOPE");
  EXPECT_EQ(unnamed.status, 1);
  EXPECT_EQ(unnamed.errors, "limitbook-itch: " + mDay + ": no stock NOPE in the directory\n");
}

// The measures of a day worked out by hand: a touch that moves up, down
// and stays, its order-flow imbalance; two trades, with one horizon inside
// the file and one past its end; an order of each outcome.
TEST(ItchMeasuresTest, FollowTheirDefinitionsOnADayWorkedByHand) {
  constexpr std::uint64_t kSecond = 1000000000;
  ItchWriter day;
  day.system('O').directory(7, "ABC");
  const auto at = [&day](double seconds) {
    day.setTime(static_cast<std::uint64_t>(seconds * 1e9) - 1);
    return &day;
  };
  at(34201)->add(7, 1, 'B', 100, 100000);  // the bid opens
  at(34202)->add(7, 2, 'S', 50, 100200);   // the ask opens
  at(34203)->add(7, 3, 'B', 40, 100100);   // the bid moves up
  at(34204)->add(7, 4, 'B', 10, 99000);    // deep: no touch row
  at(34205)->execute(2, 20, 7);            // a buyer takes 20 of the ask
  at(34205.5)->erase(3, 7);                // the bid moves back down
  at(34207)->cancel(1, 30, 7);             // the bid thins
  at(34208)->replace(4, 5, 10, 99500, 7);  // deep, replaced
  at(34209)->execute(2, 30, 7);            // the rest of the ask: it empties
  at(34210)->cancel(5, 10, 7);             // all it had: deleted
  const TempFile file;
  file.append(day.bytes());
  ItchBooks books;
  limitbook_tools::ItchMeasures::Options options;
  options.levels = 1;
  options.horizons = {kSecond, 10 * kSecond};
  limitbook_tools::ItchMeasures measures(books, {"ABC"}, options);
  ItchReader reader(file.path());
  limitbook_tools::itch::Message message;
  while (reader.next(message)) {
    measures.apply(message);
  }
  measures.finish();
  const auto& stock = measures.stocks().front();
  const double nan = std::nan("");
  const auto expectRows = [](const std::vector<double>& got, const std::vector<double>& want,
                             const char* table) {
    ASSERT_EQ(got.size(), want.size()) << table;
    for (size_t cell = 0; cell < want.size(); ++cell) {
      if (std::isnan(want[cell])) {
        EXPECT_TRUE(std::isnan(got[cell])) << table << " cell " << cell;
      } else {
        EXPECT_NEAR(got[cell], want[cell], 1e-9 * std::max(1.0, std::abs(want[cell])))
            << table << " cell " << cell;
      }
    }
  };
  // time, Pb, qb, Pa, qa, spread, weighted mid, imbalance, e
  expectRows(stock.touch, {34201,      100000, 100, nan,    nan, nan, nan,
                           nan,        0,  //
                           34202,      100000, 100, 100200, 50,  200, 15020000.0 / 150,
                           50.0 / 150, 0,  //
                           34203,      100100, 40,  100200, 50,  100, 9013000.0 / 90,
                           -10.0 / 90, 40,  //
                           34205,      100100, 40,  100200, 30,  100, 7011000.0 / 70,
                           10.0 / 70,  20,  //
                           34205.5,    100000, 100, 100200, 30,  200, 13020000.0 / 130,
                           70.0 / 130, -40,  //
                           34207,      100000, 70,  100200, 30,  200, 100140,
                           0.4,        -30,  //
                           34209,      100000, 70,  nan,    nan, nan, nan,
                           nan,        0},
             "touch");
  // time, type, direction, price, shares, mid, effective, realized_1,
  // impact_1, realized_10, impact_10: the first trade's mid a second later
  // is 100100 (after 09:30:05.5); the second's book has no ask then.
  const double m1 = 100150;
  expectRows(stock.trades, {34205,        'E',          1,   100200, 20, m1,     2 * 50 / m1,
                            2 * 100 / m1, 2 * -50 / m1, nan, nan,  //
                            34209,        'E',          1,   100200, 30, 100100, 2 * 100 / 100100.0,
                            nan,          nan,          nan, nan},
             "trades");
  // ref, added, left, how, shares, executed
  expectRows(stock.orders, {1, 34201, nan,     4, 100, 0,   //
                            2, 34202, 34209,   1, 50,  50,  //
                            3, 34203, 34205.5, 2, 40,  0,   //
                            4, 34204, 34208,   3, 10,  0,   //
                            5, 34208, 34210,   2, 10,  0},
             "orders");
  // At one level the level rows follow the touch rows' events.
  ASSERT_EQ(stock.ofiLevels.size(), 2 * (stock.touch.size() / 9));
  for (size_t row = 0; row < stock.touch.size() / 9; ++row) {
    EXPECT_EQ(stock.ofiLevels[2 * row + 1], stock.touch[9 * row + 8]) << row;
  }
}

}  // namespace
