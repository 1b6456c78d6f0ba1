// The ITCH replay: messages written by ItchWriter, read by ItchReader and
// applied by ItchBooks, checked against what each message type must do and
// against a plain model of the books.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ItchOpening.h"
#include "RunProgram.h"
#include "itch/ItchBooks.h"
#include "itch/ItchLookahead.h"
#include "itch/ItchReader.h"
#include "itch/ItchWriter.h"
#include "lobster/LobsterRows.h"

namespace {

using limitbook_test::opening;
using limitbook_test::readFile;
using limitbook_test::runTool;
using limitbook_test::TempFile;
using limitbook_test::ToolResult;
using limitbook_tools::ItchBooks;
using limitbook_tools::ItchFault;
using limitbook_tools::ItchReader;
using limitbook_tools::ReplayError;
using limitbook_tools::itch::ItchWriter;

// Reads `bytes` as a file and applies every message; a fault is rethrown as
// ReplayError with its byte, as the tool reports it.
void replay(const std::string& bytes, ItchBooks& books, std::uint64_t* skipped = nullptr) {
  const TempFile file;
  file.append(bytes);
  ItchReader reader(file.path());
  limitbook_tools::itch::Message message;
  while (reader.next(message)) {
    try {
      books.apply(message);
    } catch (const ItchFault& fault) {
      throw ReplayError(reader.faultAt(message.offset(), fault.what()));
    }
  }
  if (skipped != nullptr) {
    *skipped = reader.skipped();
  }
}

// One side of a book as (price in ticks, volume) per level, best first.
std::vector<std::pair<long, long>> levels(const ItchBooks& books, std::uint16_t locate, bool bid) {
  // At most 100 levels are taken, far more than the cases here build. Prices are turned back into
  // ticks, so that the comparison is between whole numbers.
  std::vector<std::pair<long, long>> shown;
  for (const auto& level : books.book(locate).getDepth(bid, 100)) {
    shown.emplace_back(limitbook_tools::ticksOfPrice(level.price), level.volume);
  }
  return shown;
}

// The queue at a price, as the quantities of its orders, front first.
std::vector<long> queue(const ItchBooks& books, std::uint16_t locate, bool bid, long price) {
  // Takes the price in ticks, as the messages carry it, and converts it for the book. A price
  // without orders gives an empty list, which the model test relies on for prices that emptied.
  std::vector<long> quantities;
  for (const auto& order :
       books.book(locate).getOrdersAt(bid, limitbook_tools::priceOfTicks(price))) {
    quantities.push_back(order.getQty());
  }
  return quantities;
}

using Levels = std::vector<std::pair<long, long>>;

// What one run of messages after the opening must leave behind. The two counts default to 0, so a
// case that does not mention them asserts that nothing was counted.
struct MessageCase {
  const char* name;
  ItchWriter (*messages)(ItchWriter);
  // The order of this list is the point of several cases: the volume of a level alone would not
  // show whether an order kept its place.
  std::vector<long> queue;  // at $10.00, bids, front first
  Levels bids;
  Levels asks;
  std::uint64_t unknown = 0;
  std::uint64_t overExecuted = 0;

  friend void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }
};

class MessageTest : public testing::TestWithParam<MessageCase> {};

// Checks the final state from several sides: the queue at $10.00, the levels of both sides, the
// counts of odd messages, and a directory that still holds just locate 7.
TEST_P(MessageTest, ChangesTheBookAsItsTypeSays) {
  const MessageCase& c = GetParam();
  ItchBooks books;
  replay(c.messages(opening()).bytes(), books);
  EXPECT_EQ(queue(books, 7, true, 100000), c.queue);
  EXPECT_EQ(levels(books, 7, true), c.bids);
  EXPECT_EQ(levels(books, 7, false), c.asks);
  EXPECT_EQ(books.counts().unknownReferences, c.unknown);
  EXPECT_EQ(books.counts().overExecuted, c.overExecuted);
  ASSERT_EQ(books.directory(), std::vector<std::uint16_t>{7});
  EXPECT_EQ(books.code(7), "ABC");
}

// The opening's ask, which the cases that act on bids must leave alone.
const Levels kAsk{{101000, 40}};

// The opening queues 100, 50 and 25. An execution of 60 on the first leaves 40 still in front,
// while a replace of it by 70 shares at the same price gives 50, 25, 70: reductions keep the
// place, replaces lose it. A cancel of 30 from the 25 of reference 3 removes the order and counts
// one overExecuted, so that count covers cancels as well. A reference whose order was deleted may
// be used again, and the new order queues last.
INSTANTIATE_TEST_SUITE_P(
    Types, MessageTest,
    testing::Values(MessageCase{"AddsQueueInArrivalOrder",
                                [](ItchWriter w) { return w; },
                                {100, 50, 25},
                                {{100000, 175}},
                                kAsk},
                    MessageCase{"PartialExecutionKeepsThePlace",
                                [](ItchWriter w) { return w.execute(1, 60); },
                                {40, 50, 25},
                                {{100000, 115}},
                                kAsk},
                    MessageCase{"ExecutionWithPriceKeepsThePlace",
                                [](ItchWriter w) { return w.executeWithPrice(2, 10, 99000); },
                                {100, 40, 25},
                                {{100000, 165}},
                                kAsk},
                    MessageCase{"PartialCancelKeepsThePlace",
                                [](ItchWriter w) { return w.cancel(2, 49); },
                                {100, 1, 25},
                                {{100000, 126}},
                                kAsk},
                    MessageCase{"WholeExecutionRemoves",
                                [](ItchWriter w) { return w.execute(1, 100); },
                                {50, 25},
                                {{100000, 75}},
                                kAsk},
                    MessageCase{"ExecutionBeyondTheOrderRemovesAndCounts",
                                [](ItchWriter w) { return w.cancel(3, 30); },
                                {100, 50},
                                {{100000, 150}},
                                kAsk,
                                0,
                                1},
                    MessageCase{"DeleteRemoves",
                                [](ItchWriter w) { return w.erase(2).erase(4); },
                                {100, 25},
                                {{100000, 125}},
                                {}},
                    MessageCase{"ReplaceGoesToTheBackOfItsNewPrice",
                                [](ItchWriter w) { return w.replace(1, 9, 70, 100000); },
                                {50, 25, 70},
                                {{100000, 145}},
                                kAsk},
                    MessageCase{"ReplaceKeepsItsSideAtANewPrice",
                                [](ItchWriter w) {
                                  // A replace message states no side, so the new order takes that
                                  // of the old. Reference 4 was an ask and its successor becomes
                                  // the ask at 100500; reference 2 was a bid and its successor
                                  // rests at 99000.
                                  return w.replace(4, 9, 30, 100500).replace(2, 10, 5, 99000);
                                },
                                {100, 25},
                                {{100000, 125}, {99000, 5}},
                                {{100500, 30}}},
                    MessageCase{"UnknownReferencesAreCounted",
                                [](ItchWriter w) {
                                  // Four messages, four counts. The replace of an unknown order
                                  // must not add its new reference 54, or the book would show an
                                  // order of 1 share at price 1.
                                  return w.execute(50, 1).cancel(51, 1).erase(52).replace(53, 54, 1,
                                                                                          1);
                                },
                                {100, 50, 25},
                                {{100000, 175}},
                                kAsk,
                                4},
                    MessageCase{
                        "TradesCrossesHaltsAndBreaksChangeNothing",
                        [](ItchWriter w) {
                          // None of these refers to a resting order by its reference, so the queue
                          // and both sides stay as the opening left them.
                          return w.trade(7).cross(7).broken().halt(7, 'H').halt(7, 'T').system('C');
                        },
                        {100, 50, 25},
                        {{100000, 175}},
                        kAsk},
                    MessageCase{"AReferenceIsFreeOnceItsOrderLeft",
                                [](ItchWriter w) { return w.erase(1).add(7, 1, 'B', 10, 100000); },
                                {50, 25, 10},
                                {{100000, 85}},
                                kAsk}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST(ItchBooksTest, AnAddForALocateNoDirectoryNamedIsCounted) {
  ItchBooks books;
  // Locate 8 has no directory entry. The add is skipped and counted, which leaves the opening's
  // four orders live.
  replay(opening().add(8, 20, 'B', 10, 100000).bytes(), books);
  EXPECT_EQ(books.counts().unnamedLocates, 1u);
  EXPECT_EQ(books.liveOrders(), 4u);
  // A later message about it names an unknown reference.
  ItchBooks again;
  // Reference 20 was never stored, so the delete adds to the other count. It is not a fault and
  // the replay goes on.
  replay(opening().add(8, 20, 'B', 10, 100000).erase(20).bytes(), again);
  EXPECT_EQ(again.counts().unknownReferences, 1u);
}

// A file with a fault, and the byte and reason the error must name.
struct FaultCase {
  const char* name;
  std::string bytes;
  std::string reason;  // after "<file>: byte N: "
  std::uint64_t byte;

  friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
};

class FaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, StopsWithTheByteAndTheReason) {
  const FaultCase& c = GetParam();
  const TempFile file;
  file.append(c.bytes);
  ItchBooks books;
  try {
    ItchReader reader(file.path());
    limitbook_tools::itch::Message message;
    while (reader.next(message)) {
      try {
        books.apply(message);
      } catch (const ItchFault& fault) {
        throw ReplayError(reader.faultAt(message.offset(), fault.what()));
      }
    }
    FAIL() << "no error";
  } catch (const ReplayError& error) {
    EXPECT_EQ(std::string(error.what()),
              file.path() + ": byte " + std::to_string(c.byte) + ": " + c.reason);
  }
}

// The opening's bytes: its messages take 14 + 41 + 4 * 38 + 4 = 211.
const std::string kOpening = opening().bytes();

INSTANTIATE_TEST_SUITE_P(
    Files, FaultTest,
    testing::Values(FaultCase{"AReferenceAddedTwice", opening().add(7, 3, 'S', 1, 1).bytes(),
                              "order reference 3 is already live", kOpening.size()},
                    FaultCase{"AReplaceOntoALiveReference",
                              opening().replace(1, 2, 5, 100000).bytes(),
                              "order reference 2 is already live", kOpening.size()},
                    FaultCase{"ASideNeitherBNorS", opening().add(7, 9, 'X', 1, 1).bytes(),
                              "side is neither B nor S but byte 88", kOpening.size()},
                    FaultCase{"AnOrderOfNoShares", opening().add(7, 9, 'B', 0, 1).bytes(),
                              "an order of 0 shares", kOpening.size()},
                    FaultCase{"AnOrderAtPriceZero", opening().replace(1, 9, 5, 0).bytes(),
                              "an order at price 0", kOpening.size()},
                    FaultCase{"ALengthNotItsTypes",
                              kOpening + ItchWriter::number(20, 2) + "A" + std::string(19, '\0'),
                              "a 'A' message of 20 bytes, where its type has 36", kOpening.size()},
                    FaultCase{"AFileThatEndsInsideAMessage",
                              kOpening.substr(0, kOpening.size() - 3),
                              "the file ends inside a message of 36 bytes", kOpening.size() - 38},
                    FaultCase{"AFileThatEndsInsideALength", kOpening + '\0',
                              "the file ends inside a message's length", kOpening.size()},
                    FaultCase{"ALengthOfZero", kOpening + std::string(2, '\0'),
                              "a message of length 0", kOpening.size()},
                    FaultCase{"AFileThatIsNotITCH", "time,type,id\n1,2,3\n",
                              "the file does not look like ITCH 5.0: its first message's length "
                              "is 29801 bytes, where ITCH's are 1 to 50",
                              0},
                    FaultCase{"AFirstLengthOfZero", std::string(2, '\0') + kOpening,
                              "the file does not look like ITCH 5.0: its first message's length "
                              "is 0 bytes, where ITCH's are 1 to 50",
                              0},
                    FaultCase{"AFirstTypeITCHDoesNotHave", ItchWriter::number(5, 2) + "zabcd",
                              "the file does not look like ITCH 5.0: its first message's type, "
                              "byte 122, is none of ITCH's",
                              0}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(ItchReaderTest, SkipsAndCountsTypesItDoesNotKnow) {
  ItchBooks books;
  std::uint64_t skipped = 0;
  const std::string unknown = ItchWriter::number(5, 2) + "zabcd";
  const std::string opened = opening().bytes();
  replay(opened.substr(0, 14) + unknown + opened.substr(14) + unknown + unknown, books, &skipped);
  EXPECT_EQ(skipped, 3u);
  EXPECT_EQ(books.liveOrders(), 4u);
}

TEST(ItchReaderTest, AnEmptyFileHoldsNoMessages) {
  ItchBooks books;
  // Zero bytes are a valid end of the messages, not a cut one: no error and no stocks.
  replay("", books);
  EXPECT_TRUE(books.directory().empty());
}

// gzip, told by its content whatever the name, in one member or several,
// gives what the plain file gives; corrupt or cut gzip data is an error.
TEST(ItchReaderTest, ReadsGzipAsThePlainFile) {
  const TempFile plain;
  plain.append(opening().execute(1, 5).bytes());
  // Neither name ends in .gz, so only the content can tell the reader what it is.
  const std::string zipped = plain.path() + ".data";
  const std::string twice = plain.path() + ".twice";
  ASSERT_EQ(std::system(("gzip -c '" + plain.path() + "' > '" + zipped + "'").c_str()), 0);
  ASSERT_EQ(std::system(("cat '" + zipped + "' '" + zipped + "' > '" + twice + "'").c_str()), 0);
  // A fault from the books leaves this helper as an ItchFault, unlike in replay(), and the test of
  // the two members below catches it as such. The message count goes along with the levels, so
  // that a reader that stops early is noticed.
  const auto finalBooks = [](const std::string& path) {
    ItchBooks books;
    ItchReader reader(path);
    limitbook_tools::itch::Message message;
    size_t count = 0;
    while (reader.next(message)) {
      books.apply(message);
      ++count;
    }
    return std::make_pair(count, levels(books, 7, true));
  };
  const auto expected = finalBooks(plain.path());
  EXPECT_EQ(finalBooks(zipped), expected);
  // The system event, the directory entry, four adds and the execution. This keeps the comparison
  // above from holding between two empty results.
  EXPECT_EQ(expected.first, 7u);
  // Two members: the messages twice, so every add the second time is a
  // reference already live.
  try {
    // Both members feed one ItchBooks. Reference 1 still has 95 of its 100 shares when the opening
    // starts again, so its second add is the first fault.
    finalBooks(twice);
    FAIL() << "the second member was not read";
  } catch (const ItchFault& fault) {
    EXPECT_EQ(std::string(fault.what()), "order reference 1 is already live");
  }
  std::string bytes = readFile(zipped);
  // The gzip trailer is 8 bytes, so dropping 12 also takes the last 4 bytes of the compressed
  // data.
  bytes.resize(bytes.size() - 12);
  const TempFile cut;
  cut.append(bytes);
  EXPECT_THROW(finalBooks(cut.path()), ReplayError);
  std::string corrupt = readFile(zipped);
  // The XOR with a nonzero mask changes the byte whatever its value. Even if the data still
  // inflated, the checksum in the trailer would no longer match.
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  const TempFile broken;
  broken.append(corrupt);
  EXPECT_THROW(finalBooks(broken.path()), ReplayError);
  // These two were made by the shell beside the TempFile objects, which do not know of them.
  std::remove(zipped.c_str());
  std::remove(twice.c_str());
}

// A header longer than a read (a file name, or a name and a comment, of
// 200 KiB each) reads the same from a regular file, where a thread
// inflates it, and from a pipe: the member's messages, as the plain file
// gives them.
TEST(ItchReaderTest, AGzipHeaderOfAnyLengthReadsAlikeEverywhere) {
  const TempFile plain;
  plain.append(opening().execute(1, 5).bytes());
  const TempFile zipped;
  ASSERT_EQ(std::system(("gzip -n -c '" + plain.path() + "' > '" + zipped.path() + "'").c_str()),
            0);
  const ToolResult expected = runTool(LIMITBOOK_ITCH, "'" + plain.path() + "' --final-books 3");
  ASSERT_EQ(expected.status, 0) << expected.errors;
  const std::string field(200 << 10, 'n');
  // The flags byte, then the fields that follow the fixed ten bytes.
  for (const auto& [flags, fields] :
       {std::pair<char, std::string>{0x08, field + '\0'}, {0x18, field + '\0' + field + '\0'}}) {
    std::string bytes = readFile(zipped.path());
    ASSERT_EQ(bytes[3], '\0');  // no optional field yet
    bytes[3] = flags;
    bytes.insert(10, fields);
    const TempFile named;
    named.append(bytes);
    const ToolResult fromFile = runTool(LIMITBOOK_ITCH, "'" + named.path() + "' --final-books 3");
    const ToolResult fromPipe =
        runTool("sh", "-c 'cat \"$0\" | \"$1\" /dev/stdin --final-books 3' '" + named.path() +
                          "' " LIMITBOOK_ITCH);
    for (const ToolResult* tool : {&fromFile, &fromPipe}) {
      EXPECT_EQ(tool->status, 0) << int{flags} << ": " << tool->errors;
      EXPECT_EQ(tool->output, expected.output) << int{flags};
    }
  }
}

// Corrupt compressed data can inflate to bytes before igzip finds it
// corrupt; the run names the gzip data's fault, not a message made of
// those bytes.
TEST(ItchReaderTest, CorruptGzipDataIsNamedAsSuch) {
  ItchWriter day = opening();
  for (int i = 0; i < 20'000; ++i) {
    day.add(1, 100 + i, 'B', 10, 10000 + i % 50).execute(100 + i, 10);
  }
  const TempFile plain;
  plain.append(day.bytes());
  const TempFile zipped;
  ASSERT_EQ(std::system(("gzip -c '" + plain.path() + "' > '" + zipped.path() + "'").c_str()), 0);
  const std::string bytes = readFile(zipped.path());
  for (const size_t at : {bytes.size() / 5, bytes.size() / 3, bytes.size() / 2}) {
    for (const unsigned char flip : {0x01, 0x55, 0xff}) {
      std::string corrupt = bytes;
      corrupt[at] = static_cast<char>(corrupt[at] ^ flip);
      const TempFile broken;
      broken.append(corrupt);
      const ToolResult tool = runTool(LIMITBOOK_ITCH, "--stats '" + broken.path() + "'");
      EXPECT_EQ(tool.status, 1);
      EXPECT_NE(tool.errors.find("gzip data"), std::string::npos) << at << ": " << tool.errors;
    }
  }
}

// A regular gzip file inflates on a second thread; a pipe's does not. Both
// fail alike: a fault the books meet stops the run with the message's byte
// while the thread is still inflating what follows, and cut data is named
// at the same compressed byte.
TEST(ItchReaderTest, AGzipFileFailsAsAPipeOfItDoes) {
  // The fault has to lie deep in the file with much data behind it, or the inflating thread could
  // be done before the books stop the run.
  ItchWriter day = opening();
  for (int i = 0; i < 200'000; ++i) {
    // Locate 1 is not in the directory, so these adds are counted and not placed. The references
    // start at 100, clear of the opening's 1 to 4. At 38 bytes a message, they put 7.6 MB in front
    // of the fault.
    day.add(1, 100 + i, 'B', 10, 10000 + i % 50);
  }
  day.add(1, 1'000'000, 'B', 0, 10000);  // an order of 0 shares: a fault
  for (int i = 0; i < 400'000; ++i) {
    day.trade(1);  // megabytes still to inflate behind it
  }
  const TempFile plain;
  plain.append(day.bytes());
  const TempFile zipped;
  // The fastest level is enough: the test needs a large gzip file, not a small one.
  ASSERT_EQ(std::system(("gzip -1 -c '" + plain.path() + "' > '" + zipped.path() + "'").c_str()),
            0);
  std::string cutBytes = readFile(zipped.path());
  cutBytes.resize(cutBytes.size() / 2);
  const TempFile cut;
  cut.append(cutBytes);
  // The first file fails through the books' fault or the inflated messages, the second through its
  // missing end; for either, the two ways of reading must report the same.
  for (const TempFile* file : {&zipped, &cut}) {
    const ToolResult fromFile = runTool(LIMITBOOK_ITCH, "--stats '" + file->path() + "'");
    // In the inner shell $0 is the file and $1 the tool. The pipeline's status is that of its last
    // command, the tool, so the check of the status below is not about cat.
    const ToolResult fromPipe = runTool(
        "sh", "-c 'cat \"$0\" | \"$1\" --stats /dev/stdin' '" + file->path() + "' " LIMITBOOK_ITCH);
    EXPECT_EQ(fromFile.status, 1) << fromFile.errors;
    EXPECT_EQ(fromPipe.status, 1);
    // The two runs name different inputs, so the texts are compared from ": byte " on. If one has
    // no such part, substr throws and the test fails.
    EXPECT_EQ(fromFile.errors.substr(fromFile.errors.find(": byte ")),
              fromPipe.errors.substr(fromPipe.errors.find(": byte ")))
        << fromFile.errors;
  }
  const ToolResult fault = runTool(LIMITBOOK_ITCH, "--stats '" + zipped.path() + "'");
  const ToolResult plainFault = runTool(LIMITBOOK_ITCH, "--stats '" + plain.path() + "'");
  EXPECT_NE(fault.errors.find(": an order of 0 shares"), std::string::npos) << fault.errors;
  // A message's place is counted in inflated bytes, so the gzip file and the plain file name the
  // same byte for the same fault.
  EXPECT_EQ(fault.errors.substr(fault.errors.find(": byte ")),
            plainFault.errors.substr(plainFault.errors.find(": byte ")));
}

// The lookahead hands out the reader's messages, in order, and fails
// where the reader fails: after every message before the cut.
TEST(ItchLookaheadTest, HandsOutWhatTheReaderDoesAndFailsWhereItFails) {
  ItchWriter day = opening();
  for (int i = 0; i < 100; ++i) {
    // Each round writes an add and an execution of 3 of its 10 shares, so every order stays live
    // and the final books depend on all the messages.
    day.add(7, 100 + i, i % 2 == 0 ? 'B' : 'S', 10, 100000 + i % 7).execute(100 + i, 3, 7);
    if (i % 40 == 0) {
      // Comes at i = 0, 40 and 80, with bodies of 1000, 1040 and 1080 bytes. Skipped messages that
      // long put gaps between the offsets handed out.
      day.raw('z', 7, std::string(1000 + i, 'x'));  // a type the reader skips
    }
  }
  std::string bytes = day.bytes();
  // The last message is the execution of round 99. It loses its tail but not its length, so the
  // file ends inside a message.
  bytes.resize(bytes.size() - 5);  // the last message cut
  const TempFile file;
  file.append(bytes);
  // Reads the same file either way with fresh books, so the two results can differ only through
  // the lookahead.
  const auto read = [&file](bool ahead) {
    ItchReader reader(file.path());
    ItchBooks books;
    limitbook_tools::ItchLookahead lookahead(reader, books);
    limitbook_tools::itch::Message message;
    std::vector<std::uint64_t> offsets;
    std::string failure;
    try {
      while (ahead ? lookahead.next(message) : reader.next(message)) {
        // Noted before the message is applied, so the list holds each message handed out, in its
        // order.
        offsets.push_back(message.offset());
        books.apply(message);
      }
    } catch (const ReplayError& error) {
      // Kept rather than rethrown: the error's text, with its byte, is part of what must be equal.
      failure = error.what();
    }
    return std::make_tuple(offsets, failure, levels(books, 7, true), levels(books, 7, false));
  };
  const auto direct = read(false);
  EXPECT_EQ(read(true), direct);
  // The opening's 6 messages and 200 from the loop, less the one cut off: 205. Equality alone
  // would also hold if both ways stopped early.
  EXPECT_EQ(std::get<0>(direct).size(), 205u);  // the long ones skipped
  EXPECT_NE(std::get<1>(direct).find("ends inside a message"), std::string::npos)
      << std::get<1>(direct);
}

// The lookahead looks up a message's order, or the level at an add's
// price, as the books stand four messages before they apply it, and goes
// on from what it found as they stand two messages before. By then that
// order may have left and that level emptied, their records freed (or
// filed again for others): here a level empties just in time for the next
// add at its price, and an order leaves just before a second delete names
// it, so that under the sanitizer a read of a freed record fails.
TEST(ItchLookaheadTest, WhatItFoundAheadMayBeGoneByThen) {
  ItchWriter day = opening();
  std::uint64_t next = 100;
  for (int i = 0; i < 300; ++i) {
    const char side = i % 2 == 0 ? 'B' : 'S';
    const std::uint32_t price = side == 'B' ? 90000 : 110000;
    const std::uint64_t a = next++;
    const std::uint64_t b = next++;
    const std::uint64_t c = next++;
    const std::uint64_t e = next++;
    day.add(7, a, side, 10, price)         // the add four ahead of c's sees
        .add(7, b, side, 10, price)        // a and b's level
        .erase(a, 7)                       //
        .execute(b, 10, 7)                 // which empties two ahead of c
        .add(7, e, side, 10, price + 700)  // (e may take b's record)
        .erase(e, 7)                       //
        .add(7, c, side, 10, price)        // c: its level gone
        .erase(b, 7)                       // b: gone since its lookup
        .erase(c, 7);
  }
  const TempFile file;
  file.append(day.bytes());
  const auto replay = [&file](bool ahead) {
    ItchReader reader(file.path());
    ItchBooks books;
    limitbook_tools::ItchLookahead lookahead(reader, books);
    limitbook_tools::itch::Message message;
    while (ahead ? lookahead.next(message) : reader.next(message)) {
      books.apply(message);
    }
    return std::make_tuple(books.liveOrders(), levels(books, 7, true), levels(books, 7, false));
  };
  EXPECT_EQ(replay(true), replay(false));
}

// A gzip member of `data` in stored blocks, its header with the flags
// `flags` (FHCRC adds the header's CRC16), so that a test can write any.
std::string gzipMember(const std::string& data, unsigned char flags) {
  // The CRC-32 of gzip, one bit at a time, in its reflected form. The subtraction gives a mask of
  // all ones when the lowest bit is set and of zeros otherwise, which replaces a branch. Inverting
  // at the start and at the end is part of the definition.
  const auto crc32 = [](const std::string& bytes) {
    std::uint32_t crc = 0xffffffffU;
    for (const char c : bytes) {
      crc ^= static_cast<unsigned char>(c);
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
      }
    }
    return ~crc;
  };
  // Gzip stores its numbers with the lowest byte first, the reverse of the numbers in ITCH
  // messages. At most 4 bytes may be asked for: a shift by 32 is not defined for this type.
  const auto littleEndian = [](std::uint32_t value, size_t bytes) {
    std::string text;
    for (size_t i = 0; i < bytes; ++i) {
      text += static_cast<char>((value >> (8 * i)) & 0xff);
    }
    return text;
  };
  constexpr unsigned char kHeaderCrc = 0x02;
  // The ten fixed bytes of a header: two of signature, the method, the flags, four of time, the
  // extra flags and the system. The lengths are passed explicitly because a string made from
  // "\0\xff" alone would end at its zero byte.
  std::string member = std::string("\x1f\x8b\x08", 3) + static_cast<char>(flags) +
                       std::string(4, '\0') + std::string("\0\xff", 2);
  if ((flags & kHeaderCrc) != 0) {
    // The low 16 bits of the CRC-32 over the header up to here, which is why it is computed before
    // anything more is appended.
    member += littleEndian(crc32(member) & 0xffff, 2);
  }
  // A stored block gives its length in 16 bits, so longer data must be split.
  constexpr size_t kStoredMost = 65535;
  // The test for at == 0 lets the loop run once for empty data, which still needs one final block.
  // For 65535 bytes there is one block, for 65536 two.
  for (size_t at = 0; at == 0 || at < data.size(); at += kStoredMost) {
    const std::string block = data.substr(at, kStoredMost);
    const bool last = at + kStoredMost >= data.size();
    // The lowest bit marks the last block, and the two bits after it, both zero, say "stored". The
    // rest of the byte is padding, as a stored block's length starts on a byte boundary.
    member += static_cast<char>(last ? 1 : 0);
    member += littleEndian(static_cast<std::uint32_t>(block.size()), 2);
    // The length again with its bits inverted, a check the format asks for. A block of 5 bytes has
    // 0x0005 and 0xfffa. The mask drops the inverted bits above the sixteenth.
    member += littleEndian(static_cast<std::uint32_t>(~block.size()) & 0xffff, 2);
    member += block;
  }
  // The trailer is over the data before compression: its CRC-32, then its size modulo 2 to the
  // 32nd.
  return member + littleEndian(crc32(data), 4) +
         littleEndian(static_cast<std::uint32_t>(data.size()), 4);
}

// A header with its own CRC is valid gzip; bytes after the last member
// that start no member are trailing garbage, named by their compressed
// byte.
TEST(ItchReaderTest, ReadsAHeaderCrcAndNamesTrailingGarbage) {
  const std::string day = opening().execute(1, 5).bytes();
  const auto finalBooks = [](const std::string& bytes) {
    ItchBooks books;
    replay(bytes, books);
    return levels(books, 7, true);
  };
  const auto expected = finalBooks(day);
  EXPECT_EQ(finalBooks(gzipMember(day, 0x02)), expected);
  // The second member holds no data. It must be accepted and add nothing, not be taken for garbage
  // or for an early end.
  EXPECT_EQ(finalBooks(gzipMember(day, 0x02) + gzipMember("", 0x02)), expected);
  const std::string member = gzipMember(day, 0);
  // The second piece is the first byte of a gzip signature and nothing more, so it must be refused
  // although it begins like a member.
  for (const std::string& garbage : {std::string("garbage!"), std::string("\x1f")}) {
    try {
      ItchBooks books;
      replay(member + garbage, books);
      FAIL() << "trailing garbage was read";
    } catch (const ReplayError& error) {
      // The place is the size of the whole member, so it is counted in compressed bytes: the
      // garbage never had a place in the inflated data.
      EXPECT_NE(std::string(error.what())
                    .find(": byte " + std::to_string(member.size()) +
                          ": trailing garbage after the gzip data"),
                std::string::npos)
          << error.what();
    }
  }
}

// Random order flow over three stocks, checked after it all against a
// plain model: per stock, side and price, the queue of order quantities.
TEST(ItchBooksTest, EqualsAPlainModelOfQueues) {
  // The seeds are fixed so that a failure can be repeated, and each is printed with the comparison
  // that fails.
  for (const unsigned seed : {1U, 2U, 3U}) {
    std::mt19937 random(seed);
    ItchWriter writer;
    struct Live {
      std::uint16_t locate;
      bool bid;
      std::uint32_t price;
      std::uint32_t shares;
    };
    // Ordered by reference, so that the n-th live order is the same one each time the flow is
    // generated for a seed. The order of a hash map would not promise that.
    std::map<std::uint64_t, Live> live;
    // (locate, bid, price) -> the references queued there, front first.
    std::map<std::tuple<std::uint16_t, bool, std::uint32_t>, std::vector<std::uint64_t>> queues;
    // The directory comes first: an add for a locate without an entry would be counted and not
    // placed, and the model would differ.
    for (std::uint16_t locate = 1; locate <= 3; ++locate) {
      writer.directory(locate, "S" + std::to_string(locate));
    }
    std::uint64_t nextReference = 1;
    // Gives 0 to below - 1. The argument must be at least 1, as 0 - 1 would wrap to the largest
    // value.
    const auto pick = [&random](std::uint32_t below) {
      return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random);
    };
    // Leaves the queue in the map even when it becomes empty, so the check at the end also asks
    // that such a price has no orders in the book. The reference must be in its queue: erasing the
    // end iterator is not allowed.
    const auto dequeue = [&queues](const Live& order, std::uint64_t reference) {
      auto& queue = queues[{order.locate, order.bid, order.price}];
      queue.erase(std::find(queue.begin(), queue.end(), reference));
    };
    for (int step = 0; step < 5000; ++step) {
      // With nothing live only an add is possible. Otherwise four steps in ten add, three reduce
      // an order, one deletes and two replace.
      const std::uint32_t what = live.empty() ? 0 : pick(10);
      if (what < 4) {
        // Twelve prices for both sides, so queues grow long and bids often stand at or above asks.
        // The replay must leave such orders resting and not match them against each other.
        const Live order{static_cast<std::uint16_t>(1 + pick(3)), pick(2) == 0,
                         1000000 + pick(12) * 100, 1 + pick(500)};
        writer.add(order.locate, nextReference, order.bid ? 'B' : 'S', order.shares, order.price,
                   pick(4) == 0);
        live[nextReference] = order;
        queues[{order.locate, order.bid, order.price}].push_back(nextReference);
        ++nextReference;
        continue;
      }
      auto chosen = live.begin();
      std::advance(chosen, pick(static_cast<std::uint32_t>(live.size())));
      const std::uint64_t reference = chosen->first;
      Live& order = chosen->second;
      // From 1 up to 50 more than the order has, so whole and excessive reductions occur beside
      // partial ones. An order of 10 shares gets a cut from 1 to 60.
      const std::uint32_t cut = 1 + pick(order.shares + 50);
      if (what < 7) {
        // The price 1 given to the second kind is not the order's price, so a book that used it to
        // find the order would go wrong.
        what == 4   ? writer.execute(reference, cut)
        : what == 5 ? writer.executeWithPrice(reference, cut, 1)
                    : writer.cancel(reference, cut);
        // A smaller cut changes the shares and leaves the queue as it is, for the order keeps its
        // place. An equal or larger one takes the order out.
        if (cut < order.shares) {
          order.shares -= cut;
          continue;
        }
        // Must come before the erase on the next line, which destroys the entry that `order`
        // refers to.
        dequeue(order, reference);
        live.erase(chosen);
      } else if (what == 7) {
        writer.erase(reference);
        dequeue(order, reference);
        live.erase(chosen);
      } else {
        // A separate value, made while the old order can still be read, since it takes that
        // order's stock and side. It goes to the back of its queue even when the price is the
        // same.
        Live moved{order.locate, order.bid, 1000000 + pick(12) * 100, 1 + pick(500)};
        writer.replace(reference, nextReference, moved.shares, moved.price);
        dequeue(order, reference);
        live.erase(chosen);
        live[nextReference] = moved;
        queues[{moved.locate, moved.bid, moved.price}].push_back(nextReference);
        ++nextReference;
      }
    }
    ItchBooks books;
    // The books are compared once, after the last message. An error in the middle shows if it
    // leaves a trace in a queue or in the number of live orders.
    replay(writer.bytes(), books);
    EXPECT_EQ(books.liveOrders(), live.size()) << seed;
    for (const auto& [key, references] : queues) {
      const auto& [locate, bid, price] = key;
      std::vector<long> expected;
      for (const std::uint64_t reference : references) {
        // Throws if a queued reference is no longer live, so a slip in the model itself does not
        // pass unseen.
        expected.push_back(live.at(reference).shares);
      }
      EXPECT_EQ(queue(books, locate, bid, price), expected) << seed << " at " << price;
    }
  }
}

ToolResult runItch(const std::string& arguments) { return runTool(LIMITBOOK_ITCH, arguments); }

TEST(ItchToolTest, PrintsEveryStocksFinalBook) {
  ItchWriter writer = opening();
  // Takes 30 of reference 1's 100 shares, so ABC's best bid becomes 70 + 50 + 25 = 145 with its
  // four orders still live.
  writer.directory(3, "XYZW").add(3, 30, 'S', 9, 5000).execute(1, 30);
  const TempFile file;
  file.append(writer.bytes());
  const ToolResult tool = runItch("'" + file.path() + "' --final-books 2");
  EXPECT_EQ(tool.status, 0) << tool.errors;
  // Each line has the code, the number of live orders and then the levels, with the absent ones
  // filled in. ABC, at locate 7, precedes XYZW at locate 3, so the lines are not in locate order.
  EXPECT_EQ(tool.output,
            "ABC,4,101000,40,100000,145,9999999999,0,-9999999999,0\n"
            "XYZW,1,5000,9,-9999999999,0,9999999999,0,-9999999999,0\n");
  EXPECT_EQ(tool.errors, "");
  const ToolResult stats = runItch("'" + file.path() + "' --stats");
  EXPECT_EQ(stats.status, 0);
  EXPECT_EQ(stats.output, "");
  // Looks only at the start of the text, where nine messages are split by type: 4 + 1 + 1 + 2 + 1.
  // The add with `true` is the one F.
  EXPECT_EQ(stats.errors.rfind("limitbook-itch: 9 messages: A 4 E 1 F 1 R 2 S 1\n", 0), 0u)
      << stats.errors;
}

// Codes are the file's bytes: each stays one CSV field, printable.
TEST(ItchToolTest, FinalBooksShowEveryCodeAsOneField) {
  ItchWriter writer;
  // Commas, quotes and a leading space put the field in quotes, with inner quotes doubled. Control
  // bytes become \x and two digits, so a code can neither break the line nor steer a terminal. A
  // code of blanks is an empty quoted field. The code with a zero byte needs its length given, or
  // it would end at "N".
  const std::vector<std::pair<std::string, std::string>> codes = {
      {"A,B\nC", "\"A,B\\x0aC\""}, {"A\x1b[31m", "A\\x1b[31m"}, {std::string("N\0L", 3), "N\\x00L"},
      {"        ", "\"\""},        {"Q\"T", "\"Q\"\"T\""},      {" LEAD", "\" LEAD\""},
  };
  std::string expected;
  std::uint16_t locate = 1;
  for (const auto& [code, field] : codes) {
    writer.directory(locate++, code);
    // No stock here has orders: the count is 0, and the one level asked for is absent on both
    // sides.
    expected += field + ",0,9999999999,0,-9999999999,0\n";
  }
  const TempFile file;
  file.append(writer.bytes());
  const ToolResult tool = runItch("'" + file.path() + "' --final-books 1");
  EXPECT_EQ(tool.status, 0) << tool.errors;
  EXPECT_EQ(tool.output, expected);
}

// A second R for a locate, with another code, keeps the first code and its
// book, and says so.
TEST(ItchToolTest, ALocateNamedAgainKeepsItsFirstCodeWithAWarning) {
  ItchWriter writer = opening();
  // The third entry gives locate 7 its first code again and is not counted, so the number of
  // renamed locates stays 1.
  writer.directory(7, "XYZ").directory(7, "ABC").add(7, 9, 'S', 5, 100500);
  const TempFile file;
  file.append(writer.bytes());
  ItchBooks books;
  replay(writer.bytes(), books);
  EXPECT_EQ(books.counts().renamedLocates, 1u);
  EXPECT_EQ(books.directory().size(), 1u);
  const ToolResult tool = runItch("'" + file.path() + "' --final-books 1");
  EXPECT_EQ(tool.status, 0);
  // The order added after the renaming lands in ABC's book, as its fifth live order and its new
  // best ask.
  EXPECT_EQ(tool.output, "ABC,5,100500,5,100000,175\n");
  EXPECT_EQ(tool.errors,
            "limitbook-itch: warning: 1 R messages name a locate already named, with another "
            "code (the first: locate 7: ABC, then XYZ); its orders stay in the first code's "
            "book\n");
}

TEST(ItchToolTest, ReportsFaultsAndUsage) {
  const TempFile file;
  file.append(opening().add(7, 2, 'B', 1, 1).bytes());
  const ToolResult fault = runItch("'" + file.path() + "' --final-books 1");
  EXPECT_EQ(fault.status, 1);
  // The opening was applied before the fault, yet no book is printed, so a reader of stdout cannot
  // take a partial day for a result.
  EXPECT_EQ(fault.output, "");
  EXPECT_EQ(fault.errors, "limitbook-itch: " + file.path() + ": byte " +
                              std::to_string(kOpening.size()) +
                              ": order reference 2 is already live\n");
  const ToolResult missing = runItch("/nonexistent/day.itch --stats");
  // A file that cannot be opened is a failed run, status 1, and names no byte. Status 2 is left to
  // the wrong arguments below.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.errors, "limitbook-itch: /nonexistent/day.itch: No such file or directory\n");
  // In order: nothing at all, a file with no output asked for, zero levels, a missing number, an
  // unknown option and two files. None of the files named exists, so status 2 also shows that the
  // arguments are judged before a file is opened.
  for (const char* arguments : {"", "x.itch", "x.itch --final-books 0", "x.itch --final-books",
                                "--fast x.itch", "a b --stats"}) {
    const ToolResult usage = runItch(arguments);
    EXPECT_EQ(usage.status, 2) << arguments;
    EXPECT_NE(usage.errors.find("Try 'limitbook-itch --help'"), std::string::npos) << arguments;
  }
  // Help that was asked for goes to stdout with status 0, while usage errors write to stderr.
  const ToolResult help = runItch("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("usage: limitbook-itch", 0), 0u);
}

}  // namespace
