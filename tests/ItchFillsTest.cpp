// When hypothetical orders would have filled: one fixture per rule of the
// model and its edges, the simulated day against a plain program of this
// test's own, and the tool's files and errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "FillPrinting.h"
#include "ItchOpening.h"
#include "RunProgram.h"
#include "itch/ItchBooks.h"
#include "itch/ItchFills.h"
#include "itch/ItchLobster.h"
#include "itch/ItchReader.h"
#include "itch/ItchWriter.h"
#include "itch/LobsterPairFiles.h"
#include "lobster/HypotheticalOrders.h"
#include "lobster/LobsterFills.h"
#include "lobster/RestingQueue.h"

namespace {

using limitbook_test::opening;
using limitbook_test::readFile;
using limitbook_test::runTool;
using limitbook_test::TempFile;
using limitbook_test::ToolResult;
using limitbook_tools::Fill;
using limitbook_tools::FillEvent;
using limitbook_tools::HypotheticalOrder;
using limitbook_tools::ItchBooks;
using limitbook_tools::ItchFills;
using limitbook_tools::ItchReader;
using limitbook_tools::itch::ItchWriter;

constexpr std::uint64_t kSecond = 1000000000;
// Times are nanoseconds after midnight, so 36000 seconds is 10:00:00. The expected rows count from
// here, which is why they read as small offsets such as +500.
constexpr std::uint64_t kTen = 36000 * kSecond;
// The order arrives at kTen + kArrive; what a case sets up comes before,
// its events from kTen + kEvents on, each a nanosecond after the last, and
// the day ends at kTen + kClose.
constexpr std::uint64_t kArrive = 500;
constexpr std::uint64_t kEvents = 1000;
// The three offsets must stay in the order arrival, events, close, with room between them. A case
// with more than 4000 events would run past the close.
constexpr std::uint64_t kClose = 5000;

// Plays the bytes through a temporary file, since the reader takes a path. Messages go to fills in
// file order, and finish() comes only after the last of them, because the rows of orders still
// open depend on where the file ends. books is declared before fills, so it also outlives it.
std::vector<Fill> fillsOf(const std::string& bytes, const std::vector<HypotheticalOrder>& orders) {
  const TempFile file;
  file.append(bytes);
  ItchReader reader(file.path());
  ItchBooks books;
  ItchFills fills(books, orders);
  limitbook_tools::itch::Message message;
  while (reader.next(message)) {
    fills.apply(message);
  }
  return fills.finish();
}

// "event shares@price ahead=N +T", T the time after 10:00:00 in ns.
std::vector<std::string> shown(const std::vector<Fill>& fills) {
  // Rows keep the order finish() gave them, so a comparison with the expected strings checks the
  // sequence of fills as well as their contents. The subtraction of kTen is unsigned: a row timed
  // before 10:00:00 would show a huge number, not a negative one.
  std::vector<std::string> rows;
  for (const Fill& fill : fills) {
    rows.push_back(std::string(limitbook_tools::fillEventName(fill.event)) + " " +
                   std::to_string(fill.shares) + "@" + std::to_string(fill.price) + " ahead=" +
                   std::to_string(fill.ahead) + " +" + std::to_string(fill.time - kTen));
  }
  return rows;
}

HypotheticalOrder order(bool buy, std::uint32_t price, std::uint32_t shares,
                        std::uint64_t cancelAfterTen = HypotheticalOrder::kNoCancel) {
  HypotheticalOrder wanted;
  wanted.stock = "ABC";
  wanted.arrival = kTen + kArrive;
  // kNoCancel is a marker and not an offset. It has to pass through unchanged, because adding kTen
  // would turn it into some other number that no longer means an order without a cancel.
  wanted.cancel =
      cancelAfterTen == HypotheticalOrder::kNoCancel ? cancelAfterTen : kTen + cancelAfterTen;
  wanted.buy = buy;
  wanted.price = price;
  wanted.shares = shares;
  return wanted;
}

// The opening's book (ABC, locate 7): bids at $10.00 of 100, 50 and 25
// shares (references 1, 2, 3), an ask at $10.10 of 40 (reference 4).
struct FillCase {
  const char* name;
  HypotheticalOrder order;
  // Plain function pointers are enough here: the lambdas of the cases capture nothing and so
  // convert to them.
  void (*setUp)(ItchWriter&);   // before the arrival
  void (*events)(ItchWriter&);  // after it
  std::vector<std::string> rows;

  // GoogleTest finds this by argument-dependent lookup and prints the name of a failing case
  // instead of its raw bytes.
  friend void PrintTo(const FillCase& c, std::ostream* out) { *out << c.name; }
};

class FillTest : public testing::TestWithParam<FillCase> {};

// Builds one short day per case: the opening's book, the case's setup from 10:00:00 on, the
// arrival at +500, the events, then a closing system event. The whole list of rows is compared, so
// a missing or an extra row fails the case just as a wrong number does.
TEST_P(FillTest, FollowsTheModel) {
  const FillCase& c = GetParam();
  ItchWriter writer = opening();
  writer.setTime(kTen);
  c.setUp(writer);
  // The writer steps its clock by a nanosecond before it stamps a message, so setting it one short
  // puts the first event at exactly +1000, the second at +1001 and so on.
  writer.setTime(kTen + kEvents - 1);
  c.events(writer);
  writer.setTime(kTen + kClose - 1);
  // The last message fixes the end of the day at +5000, the time on the end rows of orders that
  // still have shares left.
  writer.system('C');
  EXPECT_EQ(shown(fillsOf(writer.bytes(), {c.order})), c.rows);
}

void nothing(ItchWriter& /*writer*/) {}

// Prices are in ten-thousandths of a dollar, so 100000 is $10.00. A buy at 100000 starts behind
// 100 + 50 + 25 = 175 shares, the ahead value of the cases where nothing in front of it moves. An
// order filled in full gets no end row.
INSTANTIATE_TEST_SUITE_P(
    Model, FillTest,
    testing::Values(
        FillCase{"ACrossingArrivalTakesLevelsBestFirstThenRests",
                 order(true, 101500, 100),
                 [](ItchWriter& w) { w.add(7, 5, 'S', 30, 101500).add(7, 6, 'S', 9, 101600); },
                 nothing,
                 {"take 40@101000 ahead=0 +500", "take 30@101500 ahead=0 +500",
                  "end 30@101500 ahead=0 +5000"}},
        FillCase{"ATakeCanFillItAll",
                 order(false, 99900, 200),
                 [](ItchWriter& w) { w.add(7, 5, 'B', 30, 99900).add(7, 6, 'B', 9, 99800); },
                 nothing,
                 {"take 175@100000 ahead=0 +500", "take 25@99900 ahead=0 +500"}},
        FillCase{"OrdersAheadLeavingShortenTheQueue",
                 order(true, 100000, 60),
                 nothing,
                 [](ItchWriter& w) {
                   // From 175 ahead, the execution of 30 leaves 145, the cancel of 20 leaves 125
                   // and the deletion of the 25-share order leaves 100. Order 9 is added after the
                   // arrival, so it stands behind and does not raise the count.
                   w.execute(1, 30, 7).cancel(2, 20, 7).erase(3, 7).add(7, 9, 'B', 10, 100000);
                   // Order 9 is behind the hypothetical order, so the flow that reached it would
                   // have met the hypothetical order first: 10 of its 60 shares fill, at +1004 as
                   // the fifth event.
                   w.execute(9, 10, 7);
                 },
                 {"queue 10@100000 ahead=100 +1004", "end 50@100000 ahead=100 +5000"}},
        FillCase{
            "AnOverExecutionCountsTheSharesTheOrderHad",
            order(true, 100000, 60),
            nothing,
            [](ItchWriter& w) { w.execute(3, 99, 7).add(7, 9, 'B', 5, 100000).execute(9, 5, 7); },
            {"queue 5@100000 ahead=150 +1002", "end 55@100000 ahead=150 +5000"}},
        FillCase{"AnExecutionBehindItFillsItFirst",
                 order(true, 100000, 60),
                 nothing,
                 [](ItchWriter& w) {
                   // The 175 shares in front never trade, yet an execution of 40 from behind still
                   // fills 40. The fill follows from the position of the executed order, not from
                   // the queue having run down to 0.
                   w.add(7, 9, 'B', 40, 100000).execute(9, 40, 7).add(7, 10, 'B', 90, 100000);
                   // Only 20 of the 60 shares are left when 90 trade here, so the second fill is
                   // cut to 20. The order is then complete.
                   w.executeWithPrice(10, 90, 100000, 7);
                 },
                 {"queue 40@100000 ahead=175 +1001", "queue 20@100000 ahead=175 +1003"}},
        FillCase{"AnExecutionAtAWorsePriceTradesThrough",
                 order(true, 100000, 60),
                 [](ItchWriter& w) { w.add(7, 9, 'B', 80, 99900); },
                 [](ItchWriter& w) { w.execute(9, 25, 7).cancel(9, 5, 7).execute(9, 50, 7); },
                 {"through 25@100000 ahead=175 +1000", "through 35@100000 ahead=175 +1002"}},
        FillCase{"AnArrivalAtOrThroughItsPriceCrosses",
                 order(true, 100000, 60),
                 nothing,
                 [](ItchWriter& w) {
                   // The offer at 100100 is above the buy's 100000 and does nothing on arrival;
                   // the one at exactly 100000 crosses it for 25.
                   w.add(7, 9, 'S', 25, 100100).add(7, 10, 'S', 25, 100000, true);
                   // A replacement counts as a new arrival at its new price. Its 100 shares at
                   // 99500 reach through the buy, which takes its remaining 35 at its own price of
                   // 100000 and not at 99500.
                   w.replace(9, 11, 100, 99500, 7);
                 },
                 {"cross 25@100000 ahead=175 +1001", "cross 35@100000 ahead=175 +1002"}},
        FillCase{"TradesCrossesBrokenTradesAndHaltsFillNothing",
                 order(true, 100000, 60),
                 nothing,
                 [](ItchWriter& w) { w.trade(7, 100000).cross(7, 100000).broken().halt(7, 'H'); },
                 {"end 60@100000 ahead=175 +5000"}},
        FillCase{"ACancelAtTheTimeOfAFillComesAfterIt",
                 order(true, 100000, 60, kEvents + 2),
                 nothing,
                 [](ItchWriter& w) {
                   // The add is at +1000 and the executions at +1001 and +1002. The cancel is due
                   // at +1002 too, so the second execution still fills 10 before the cancel
                   // removes the other 40.
                   w.add(7, 9, 'B', 50, 100000).execute(9, 10, 7).execute(9, 10, 7);
                   // This execution is at +1003, after the cancel, and must leave no row.
                   w.execute(9, 10, 7);
                 },
                 {"queue 10@100000 ahead=175 +1001", "queue 10@100000 ahead=175 +1002",
                  "cancel 40@100000 ahead=175 +1002"}},
        FillCase{"AnArrivalAtAMessagesTimeComesAfterIt",
                 order(true, 100000, 60),
                 [](ItchWriter& w) {
                   // Puts the next message at the very nanosecond of the arrival.
                   w.setTime(kTen + kArrive - 1);
                   // These 5 shares count as ahead because messages at the arrival's own time are
                   // applied first: 175 + 5 = 180.
                   w.add(7, 9, 'B', 5, 100000);
                 },
                 nothing,
                 {"end 60@100000 ahead=180 +5000"}},
        FillCase{"AReplaceToTheSamePriceMovesAnOrderBehind",
                 order(true, 100000, 60),
                 nothing,
                 [](ItchWriter& w) { w.replace(1, 9, 100, 100000, 7).execute(9, 30, 7); },
                 {"queue 30@100000 ahead=75 +1001", "end 30@100000 ahead=75 +5000"}},
        FillCase{"APriceNoOneElseUsesHasNoQueue",
                 order(true, 99950, 60),
                 nothing,
                 [](ItchWriter& w) { w.erase(1, 7).add(7, 9, 'B', 5, 99950); },
                 {"end 60@99950 ahead=0 +5000"}},
        FillCase{"ASellWatchesTheAskSide",
                 order(false, 101000, 50),
                 nothing,
                 [](ItchWriter& w) { w.execute(4, 40, 7).add(7, 9, 'B', 20, 101200); },
                 {"cross 20@101000 ahead=0 +1001", "end 30@101000 ahead=0 +5000"}}),
    [](const testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

// An order to arrive after the file's last message never does: it ends,
// its shares whole, at that message's time; so does one whose cancel time
// is after it.
TEST(ItchFillsTest, TheEndOfTheFileEndsEveryOrder) {
  ItchWriter writer = opening();
  writer.setTime(kTen);
  writer.system('C');
  // The last message, the system event, is at kTen + 1.
  HypotheticalOrder late = order(false, 100000, 60);
  // Arrives one nanosecond before 10:00:00, when the opening's three bids are already on the book,
  // hence the 175 ahead in its row.
  HypotheticalOrder cancelledLater = order(true, 100000, 60);
  cancelledLater.arrival = kTen - 1;
  cancelledLater.cancel = kTen + kClose;
  HypotheticalOrder cancelledAtTheEnd = cancelledLater;
  cancelledAtTheEnd.cancel = kTen + 1;
  HypotheticalOrder arrivingAtTheEnd = order(false, 100000, 60);
  arrivingAtTheEnd.arrival = kTen + 1;
  // One due after the end never arrives and ends at its arrival, whole; a
  // cancel at the end or later changes nothing; an arrival at the end
  // takes, then ends.
  EXPECT_EQ(
      shown(fillsOf(writer.bytes(), {late, cancelledLater, cancelledAtTheEnd, arrivingAtTheEnd})),
      (std::vector<std::string>{"end 60@100000 ahead=0 +" + std::to_string(kArrive),
                                "end 60@100000 ahead=175 +1", "end 60@100000 ahead=175 +1",
                                "take 60@100000 ahead=0 +1"}));
}

// The simulated day against a plain program that applies the model to one
// order at a time, straight from the messages.
class PlainFills {
 public:
  // The fields a message type lacks stay zero, false or empty. The strings are owned copies, so
  // the whole day can be kept after the reader has moved on.
  struct Message {
    char type;
    std::uint16_t locate;
    std::uint64_t time;
    std::uint64_t reference;
    std::uint64_t newReference;
    bool bid;
    std::uint32_t shares;
    std::uint32_t price;
    std::string code;
  };

  // Reads the day once into memory, picking fields by their byte offsets in the ITCH message, so
  // that fillsOf can replay it for each order without the book classes under test. An execution
  // with a price ('C') is read like a plain one ('E'): its own price is not kept, because the
  // model goes by the resting order's price.
  explicit PlainFills(const std::string& path) {
    ItchReader reader(path);
    limitbook_tools::itch::Message m;
    while (reader.next(m)) {
      Message kept{m.type(), m.locate(), m.timestamp(), 0, 0, false, 0, 0, {}};
      switch (m.type()) {
        case 'R':
          kept.code = std::string(m.stock(11));
          break;
        case 'A':
        case 'F':
          kept.reference = m.u64(11);
          kept.bid = m.letter(19) == 'B';
          kept.shares = m.u32(20);
          kept.price = m.u32(32);
          break;
        case 'E':
        case 'C':
        case 'X':
          kept.reference = m.u64(11);
          kept.shares = m.u32(19);
          break;
        case 'D':
          kept.reference = m.u64(11);
          break;
        case 'U':
          kept.reference = m.u64(11);
          kept.newReference = m.u64(19);
          kept.shares = m.u32(27);
          kept.price = m.u32(31);
          break;
        default:
          break;  // changes no book, but its time counts
      }
      messages.push_back(kept);
    }
  }

  // The rows of one order, as the model's table gives them.
  std::vector<Fill> fillsOf(const HypotheticalOrder& wanted) const {
    struct Live {
      std::uint16_t locate;
      bool bid;
      std::uint32_t price;
      std::uint64_t shares;
      std::uint64_t sequence;
    };
    // The live orders of all stocks by reference, since later messages name only the reference.
    // sequence numbers them in order of placement across the day, which is what decides who stands
    // in front at equal prices.
    std::map<std::uint64_t, Live> live;
    std::uint16_t stock = 0;
    std::uint64_t sequence = 0;
    std::uint64_t firstBehind = 0;
    std::uint64_t left = wanted.shares;
    std::uint64_t ahead = 0;
    // An order moves from waiting to resting to done and never back. It can go straight from
    // waiting to done when its arrival takes enough to fill it.
    enum { kWaiting, kResting, kDone } phase = kWaiting;
    std::vector<Fill> rows;
    // Records a fill of at most the shares still wanted and ends the order once none are left.
    // With 20 left, an execution of 90 gives a row of 20. A fill that comes to nothing leaves no
    // row.
    const auto fill = [&](FillEvent event, std::uint64_t shares, std::uint64_t time,
                          std::uint32_t price) {
      const std::uint64_t filled = std::min(shares, left);
      if (filled > 0) {
        // The order index is 0 for now, as this function knows only one order; the test writes the
        // real index in afterwards. A take never queued, so it reports 0 ahead whatever stands at
        // the limit price.
        rows.push_back({0, time, event, filled, price, event == FillEvent::kTake ? 0 : ahead});
        left -= filled;
      }
      if (left == 0) {
        phase = kDone;
      }
    };
    // Works out the arrival from the live orders alone: the opposite side is summed into price
    // levels, while own-side shares at exactly the limit price become the queue ahead. Own-side
    // orders at other prices count for neither.
    const auto arrive = [&] {
      std::map<std::uint32_t, std::uint64_t> other;  // price -> volume
      ahead = 0;
      for (const auto& [reference, order] : live) {
        if (order.locate != stock) {
          continue;
        }
        if (order.bid != wanted.buy) {
          other[order.price] += order.shares;
        } else if (order.price == wanted.price) {
          ahead += order.shares;
        }
      }
      // Takes one level at that level's price, not at the limit, and returns false once the order
      // is done or the level lies beyond its limit. That result is what stops the walks below.
      const auto take = [&](std::uint32_t price, std::uint64_t volume) {
        if (phase != kDone && (wanted.buy ? price <= wanted.price : price >= wanted.price)) {
          fill(FillEvent::kTake, volume, wanted.arrival, price);
          return true;
        }
        return false;
      };
      // The map is sorted by price, so a buy walks up from the lowest ask and a sell walks down
      // from the highest bid. A buy at 101500 facing 40 at 101000, 30 at 101500 and 9 at 101600
      // takes the first two levels and stops at the third.
      if (wanted.buy) {
        for (auto at = other.begin(); at != other.end() && take(at->first, at->second); ++at) {
        }
      } else {
        for (auto at = other.rbegin(); at != other.rend() && take(at->first, at->second); ++at) {
        }
      }
      // The next number to be given out. Orders already placed have a smaller one and are ahead;
      // those placed from now on have this one or a larger one and are behind.
      firstBehind = sequence;
      if (phase != kDone) {
        phase = kResting;
      }
    };
    // Shortens the queue when shares leave an order that stood in front at the same price. Callers
    // must run it while the order still has its old details, before it is reduced or erased. The
    // minimum keeps the unsigned count from wrapping below 0.
    const auto leaving = [&](const Live& order, std::uint64_t shares) {
      if (phase == kResting && order.locate == stock && order.bid == wanted.buy &&
          order.price == wanted.price && order.sequence < firstBehind) {
        ahead -= std::min(shares, ahead);
      }
    };
    // A new order of the opposite side at the limit price or better for us would have traded with
    // the resting order, so it fills up to its own size at the resting order's price.
    const auto arriving = [&](const Live& order, std::uint64_t time) {
      if (phase == kResting && order.locate == stock && order.bid != wanted.buy &&
          (wanted.buy ? order.price <= wanted.price : order.price >= wanted.price)) {
        fill(FillEvent::kCross, order.shares, time, wanted.price);
      }
    };
    std::uint64_t last = 0;
    for (const Message& m : messages) {
      // The comparison is strict so that messages at the arrival's own time are applied first.
      // Until the directory has named the stock there is no locate to match against the book, so
      // the order keeps waiting.
      if (phase == kWaiting && stock != 0 && m.time > wanted.arrival) {
        arrive();
      }
      // Follows the arrival check so that an order whose arrival and cancel both fall between two
      // messages arrives, takes what it can and is cancelled in the same pass. Here too a message
      // at the cancel's own time goes first.
      if (phase == kResting && m.time > wanted.cancel) {
        rows.push_back({0, wanted.cancel, FillEvent::kCancel, left, wanted.price, ahead});
        phase = kDone;
      }
      last = m.time;
      const auto found = live.find(m.reference);
      switch (m.type) {
        case 'R':
          // Locate 0 stands for a stock not yet found, and the first directory entry with the code
          // is the one kept.
          if (stock == 0 && m.code == wanted.stock) {
            stock = m.locate;
          }
          break;
        case 'A':
        case 'F':
          // The order gets its place in line before arriving() looks at it. An order on our own
          // side joins behind by its sequence number and fills nothing.
          live[m.reference] = {m.locate, m.bid, m.price, m.shares, sequence++};
          arriving(live[m.reference], m.time);
          break;
        case 'E':
        case 'C':
        case 'X': {
          if (found == live.end()) {
            break;
          }
          Live& order = found->second;
          // A message may name more shares than the order has. Only those it had count: 99
          // executed from an order of 25 moves the queue by 25.
          const std::uint64_t shares = std::min<std::uint64_t>(m.shares, order.shares);
          leaving(order, shares);
          const bool behind = order.sequence >= firstBehind;
          // A cancel ('X') takes shares off the book without a trade, so it can shorten the queue
          // but never fill. A trade at our price fills only if the executed order is behind; one
          // in front fails both tests here and has already been counted by leaving().
          if (m.type != 'X' && phase == kResting && order.locate == stock &&
              order.bid == wanted.buy) {
            if (order.price == wanted.price && behind) {
              // A trade at a price worse than ours means the flow went past our level, so it fills
              // whether the executed order was placed before or after the arrival. For a buy at
              // 100000, an execution of a bid at 99900 does this.
              fill(FillEvent::kQueue, shares, m.time, wanted.price);
            } else if (wanted.buy ? order.price < wanted.price : order.price > wanted.price) {
              fill(FillEvent::kThrough, shares, m.time, wanted.price);
            }
          }
          order.shares -= shares;
          // Erasing ends the life of the order reference taken above, so this stays the last use
          // of it.
          if (order.shares == 0) {
            live.erase(found);
          }
          break;
        }
        case 'D':
          if (found != live.end()) {
            leaving(found->second, found->second.shares);
            live.erase(found);
          }
          break;
        case 'U':
          if (found != live.end()) {
            // A copy, because the erase below destroys the entry while its stock and side are
            // still needed: a replace message carries neither.
            const Live original = found->second;
            // All of the old order's shares leave the queue, even if the price stays the same, and
            // the replacement gets a new sequence number. Replacing the 100-share order in front
            // at its own price takes 175 ahead down to 75.
            leaving(original, original.shares);
            live.erase(found);
            live[m.newReference] = {original.locate, original.bid, m.price, m.shares, sequence++};
            arriving(live[m.newReference], m.time);
          }
          break;
        default:
          break;
      }
    }
    // An arrival at the time of the last message has no later message to set it off inside the
    // loop, so it is handled here.
    if (phase == kWaiting && wanted.arrival <= last) {
      arrive();
    }
    if (phase == kResting && wanted.cancel <= last) {
      rows.push_back({0, wanted.cancel, FillEvent::kCancel, left, wanted.price, ahead});
      phase = kDone;
    }
    if (phase != kDone) {
      rows.push_back({0, last, FillEvent::kEnd, left, wanted.price, ahead});
    }
    return rows;
  }

  std::vector<Message> messages;
};

TEST(ItchFillsTest, TheSimulatedDayAgreesWithAPlainProgram) {
  // Both sides of the comparison read the same file; plain keeps its messages for the whole test,
  // so the pointers collected in adds stay valid.
  const PlainFills plain(LIMITBOOK_ITCH_DAY);
  std::vector<const PlainFills::Message*> adds;
  std::map<std::uint16_t, std::string> codes;
  for (const PlainFills::Message& m : plain.messages) {
    if (m.type == 'R') {
      codes[m.locate] = m.code;
    } else if (m.type == 'A') {
      adds.push_back(&m);
    }
  }
  // The seed is fixed, so a failing row comes back with the same orders on the next run.
  std::mt19937 random(7);
  std::vector<HypotheticalOrder> orders;
  for (int i = 0; i < 400; ++i) {
    // Each order is drawn near a real add, in stock, time and price, so that it lands where the
    // day has activity. A random price and time would seldom meet any flow.
    const PlainFills::Message& near = *adds[random() % adds.size()];
    HypotheticalOrder wanted;
    wanted.stock = codes[near.locate];
    wanted.arrival = near.time + random() % (30 * kSecond);
    wanted.buy = random() % 2 == 0;
    // Shifts the price by -200, -100, 0, 100 or 200, that is up to two cents either way, so that
    // some orders cross on arrival, some join a level and some rest away from the others.
    wanted.price = near.price + 100 * (random() % 5) - 200;
    wanted.shares = 1 + random() % 2000;
    // About half the orders get a cancel, within an hour of their arrival. The rest stay open
    // until they fill or the day ends.
    if (random() % 2 == 0) {
      wanted.cancel = wanted.arrival + random() % (3600 * kSecond);
    }
    orders.push_back(wanted);
  }
  const std::vector<Fill> fills = fillsOf(readFile(LIMITBOOK_ITCH_DAY), orders);
  std::vector<Fill> expected;
  size_t filled = 0;
  for (size_t order = 0; order < orders.size(); ++order) {
    std::vector<Fill> rows = plain.fillsOf(orders[order]);
    for (Fill& row : rows) {
      row.order = order;
      // Counts the real fills. This leans on the enumerators of the four fill events coming before
      // kCancel.
      filled += row.event < FillEvent::kCancel ? 1 : 0;
    }
    expected.insert(expected.end(), rows.begin(), rows.end());
  }
  EXPECT_GT(filled, 100u);  // the orders meet the day's flow
  // Every kind of event has to occur at least once; otherwise the two programs could agree without
  // a rule having been exercised.
  for (const FillEvent event : {FillEvent::kTake, FillEvent::kQueue, FillEvent::kThrough,
                                FillEvent::kCross, FillEvent::kCancel, FillEvent::kEnd}) {
    EXPECT_TRUE(std::any_of(fills.begin(), fills.end(), [&](const Fill& fill) {
      return fill.event == event;
    })) << limitbook_tools::fillEventName(event);
  }
  // The sizes must match first, since the loop indexes both lists by the same row. The rows are
  // expected grouped by order index, each group in time order.
  ASSERT_EQ(fills.size(), expected.size());
  for (size_t row = 0; row < fills.size(); ++row) {
    ASSERT_EQ(fills[row], expected[row]) << "row " << row << " of order " << fills[row].order;
  }
}

// The same orders from the LOBSTER pair the day makes at 10 levels: every
// order fills the same shares as from ITCH, at the same times.
TEST(LobsterFillsTest, APairOfTheDayFillsAsTheDayItself) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::string directory = testing::TempDir() + "lobster-fills-" + std::to_string(::getpid());
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  std::vector<HypotheticalOrder> orders;
  std::mt19937 random(11);
  // One order a minute from 09:31 to 15:59, each cancelled ten minutes after it arrives. The last
  // few cancels fall after the window's end at 16:00.
  for (std::uint64_t minute = 571; minute < 960; ++minute) {
    HypotheticalOrder wanted;
    wanted.stock = "AAAA";
    wanted.arrival = minute * 60 * kSecond;
    wanted.cancel = wanted.arrival + 600 * kSecond;
    wanted.buy = random() % 2 == 0;
    // Prices run from 747000 to 752900 in steps of one cent.
    wanted.price = 100 * (7470 + random() % 60);
    wanted.shares = 1 + random() % 500;
    orders.push_back(wanted);
  }
  {
    ItchReader reader(LIMITBOOK_ITCH_DAY);
    ItchBooks books;
    // The window is 09:30 to 16:00 in nanoseconds. The file names below carry the same bounds in
    // milliseconds, 34200000 and 57600000.
    const limitbook_tools::ItchLobster::Window window{34200 * kSecond, 57600 * kSecond};
    limitbook_tools::LobsterPairSet pairs(directory, {"AAAA"}, "2026-01-02", window, 10);
    limitbook_tools::ItchLobster lobster(books, 10, window, false,
                                         [&](std::string_view code) { return pairs.choose(code); });
    limitbook_tools::itch::Message message;
    while (reader.next(message)) {
      lobster.apply(message);
    }
    // The pair is committed only after the whole day has been applied, and the enclosing block
    // then destroys the writers before the files are read back.
    pairs.commit(LIMITBOOK_ITCH_DAY);
  }
  const std::string stem = directory + "/AAAA_2026-01-02_34200000_57600000_";
  const std::vector<Fill> fromLobster =
      limitbook_tools::lobsterFills(stem + "message_10.csv", stem + "orderbook_10.csv", orders);
  const std::vector<Fill> fromItch = fillsOf(readFile(LIMITBOOK_ITCH_DAY), orders);
  // The folder goes before the assertions, because a failing ASSERT returns from the test at once
  // and would leave it behind.
  std::filesystem::remove_all(directory);
  // (order, time, event, shares) of the rows; where each order stood may
  // differ, the replay estimating what the file does not show, and the
  // pair ends with the stock's last message, the day later.
  const auto filled = [](const std::vector<Fill>& fills) {
    std::vector<std::tuple<size_t, std::uint64_t, FillEvent, std::uint64_t>> rows;
    for (const Fill& fill : fills) {
      rows.emplace_back(fill.order, fill.event == FillEvent::kEnd ? 0 : fill.time, fill.event,
                        fill.shares);
    }
    return rows;
  };
  // More rows than orders means that at least one order has several rows, so the comparison covers
  // more than orders that only end.
  EXPECT_GT(fromItch.size(), orders.size());
  const auto lobsterRows = filled(fromLobster);
  const auto itchRows = filled(fromItch);
  ASSERT_EQ(lobsterRows.size(), itchRows.size());
  for (size_t row = 0; row < itchRows.size(); ++row) {
    ASSERT_EQ(lobsterRows[row], itchRows[row]) << "row " << row << ": " << fromItch[row].order;
  }
}

// What the replay does not know: an execution of an order placed before
// the file is ahead of a hypothetical order, as is the liquidity the
// corrections put there; an order the messages place after it is behind.
TEST(LobsterFillsTest, OrdersBeforeTheFileAreAhead) {
  const TempFile messages;
  const TempFile orderbook;
  // One level: 100 shares bid at $10.00 from before the file, which the
  // first row's correction adds ahead of order 1; the hypothetical order
  // arrives after it, order 2 after that.
  messages.append(
      "36000.000000001,1,1,50,100000,1\n"
      "36000.000000002,1,2,50,100000,1\n"
      "36000.000000003,4,99,30,100000,1\n"  // an order from before the file
      "36000.000000004,4,2,20,100000,1\n");
  // Each line is the book after the message on the same line: ask price, ask size, bid price, bid
  // size. The first bid size, 150, holds the 50 of order 1 and 100 from before the file. Order 2
  // brings it to 200 and the two executions to 170 and 150.
  orderbook.append(
      "101000,10,100000,150\n"
      "101000,10,100000,200\n"
      "101000,10,100000,170\n"
      "101000,10,100000,150\n");
  HypotheticalOrder wanted = order(true, 100000, 60);
  // The same nanosecond as the first message, so the order arrives just after it with 150 ahead.
  // The execution of unknown order 99 takes that to 120, and the 20 executed from order 2, which
  // is behind, fill 20 of the 60.
  wanted.arrival = 36000 * kSecond + 1;
  const std::vector<Fill> fills =
      limitbook_tools::lobsterFills(messages.path(), orderbook.path(), {wanted});
  std::vector<std::string> rows;
  for (const Fill& fill : fills) {
    rows.push_back(std::string(limitbook_tools::fillEventName(fill.event)) + " " +
                   std::to_string(fill.shares) + " ahead=" + std::to_string(fill.ahead));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"queue 20 ahead=120", "end 40 ahead=120"}));
}

// LOBSTER's prices reach 2^52 ticks: an execution far above a sell's price
// trades through it, however many bits the price takes.
TEST(LobsterFillsTest, PricesAboveThirtyTwoBitsCompareWhole) {
  const TempFile messages;
  const TempFile orderbook;
  // 4295017296 is 2^32 + 50000. Cut to 32 bits it would read 50000, below the sell's 100000, and
  // the execution would not count as trading through.
  messages.append(
      "36000.000000001,1,1,10,4295017296,-1\n"
      "36000.000000002,4,1,10,4295017296,-1\n");
  // The prices 9999999999 and -9999999999 with size 0 are LOBSTER's fillers for an empty ask and
  // bid level. With no bids the sell has nothing to take on arrival.
  orderbook.append(
      "4295017296,10,-9999999999,0\n"
      "9999999999,0,-9999999999,0\n");
  HypotheticalOrder wanted = order(false, 100000, 30);
  wanted.arrival = 36000 * kSecond + 1;
  std::vector<std::string> rows;
  for (const Fill& fill :
       limitbook_tools::lobsterFills(messages.path(), orderbook.path(), {wanted})) {
    rows.push_back(std::string(limitbook_tools::fillEventName(fill.event)) + " " +
                   std::to_string(fill.shares) + "@" + std::to_string(fill.price));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"through 10@100000", "end 20@100000"}));
}

// The queue at one price keeps the shares ahead of each order as offsets
// from a running count: against a plain list that takes every departure
// off each order it concerns (never below 0), under arrivals, removals
// from anywhere, departures of any size and compactions.
TEST(RestingQueueTest, AgreesWithAPlainListUnderEveryOperation) {
  using limitbook_tools::RestingQueue;
  // One resting order as the plain list sees it. Book orders numbered below firstBehind are ahead
  // of it; place is the handle by which the queue finds the same order.
  struct Plain {
    size_t order;
    long firstBehind;
    std::uint64_t ahead;
    RestingQueue::Handle place;
  };
  std::mt19937_64 random(17);
  for (int round = 0; round < 20; ++round) {
    RestingQueue queue;
    std::vector<Plain> plain;  // in arrival order
    long sequence = 0;
    size_t next = 0;
    for (int step = 0; step < 3'000; ++step) {
      // Even rounds grow the queue; odd ones keep it short, so that it
      // empties and grows sparse.
      const auto choice = random() % 10;
      const auto arrivals = round % 2 == 0 ? 4U : 3U;
      // In even rounds draws 0 to 3 push, 4 to 6 remove and 7 to 9 are departures; in odd rounds 0
      // to 2 push, 3 to 5 remove and 6 to 9 are departures. An empty list always pushes, since the
      // other branches need an order to work on.
      if (choice < arrivals || plain.empty()) {
        // Grows by 0, 1 or 2, so it never falls and several orders may share one firstBehind. The
        // check of the front-first order below relies on this.
        sequence += static_cast<long>(random() % 3);
        const std::uint64_t ahead = random() % 1000;
        plain.push_back({next, sequence, ahead, queue.push(next, sequence, ahead)});
        ++next;
      } else if (choice < arrivals + 3) {
        const size_t at = random() % plain.size();
        queue.remove(plain[at].place);
        plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        // Departures of any size, up to 2^63 shares, by orders before,
        // among and after the resting ones.
        const long by = static_cast<long>(random() % static_cast<std::uint64_t>(sequence + 3)) - 1;
        // About one departure in eight is 2^63 shares. Two of those add up to 2^64, so a running
        // count that simply summed departures in 64 bits would wrap.
        const std::uint64_t shares = random() % 8 == 0 ? (std::uint64_t{1} << 63) : random() % 300;
        queue.departed(by, shares);
        for (Plain& order : plain) {
          if (by < order.firstBehind) {
            // Each departure is clamped on its own. With 5 ahead, a departure of 300 leaves 0, and
            // nothing carries over to later ones.
            order.ahead -= std::min(shares, order.ahead);
          }
        }
      }
      if (queue.sparse()) {
        // Compaction moves the orders, so each one's new handle has to replace the old before any
        // handle is used again.
        queue.compact([&](size_t order, RestingQueue::Handle place) {
          const auto found = std::find_if(plain.begin(), plain.end(),
                                          [&](const Plain& p) { return p.order == order; });
          ASSERT_NE(found, plain.end());
          found->place = place;
        });
      }
      // Checked after every step, so a failure points at the operation that caused it rather than
      // at a later one.
      ASSERT_EQ(queue.size(), plain.size());
      for (const Plain& order : plain) {
        ASSERT_EQ(queue.ahead(order.place), order.ahead) << round << ", step " << step;
      }
      // Those a book order is behind, front first.
      const long by = sequence / 2;
      std::vector<size_t> behind;
      queue.forEachAheadOf(by,
                           [&](size_t order, RestingQueue::Handle) { behind.push_back(order); });
      // Because firstBehind never falls along the list, arrival order is also front to back, and
      // comparing whole vectors checks the order of the visits too.
      std::vector<size_t> expected;
      for (const Plain& order : plain) {
        if (order.firstBehind <= by) {
          expected.push_back(order.order);
        }
      }
      ASSERT_EQ(behind, expected) << round << ", step " << step;
    }
  }
}

// The tool.
ToolResult runItch(const std::string& arguments) { return runTool(LIMITBOOK_ITCH, arguments); }

class ItchFillsToolTest : public testing::Test {
 protected:
  void SetUp() override {
    mDirectory = testing::TempDir() + "itch-fills-" + std::to_string(::getpid());
    std::filesystem::remove_all(mDirectory);
    std::filesystem::create_directories(mDirectory);
    mOrders = mDirectory + "/orders.csv";
  }
  void TearDown() override { std::filesystem::remove_all(mDirectory); }

  void writeOrders(const std::string& rows) const {
    // The stream is a temporary that closes at the end of the statement, so the rows are on disk
    // before the tool starts. Each call replaces the previous file.
    std::ofstream(mOrders) << "stock,time,side,price,shares,cancel\n" << rows;
  }

  std::string mDirectory;
  std::string mOrders;
};

TEST_F(ItchFillsToolTest, WritesEveryOrdersRowsThePlainOrGzipDayAlike) {
  writeOrders("AAAA,34300,1,749400,100,\nBAAA,34200.25,1,759200,500,\nAAAA,50000,1,760000,1000,\n");
  // The path goes through a shell, so it is quoted.
  const std::string day = std::string("'") + LIMITBOOK_ITCH_DAY + "'";
  const ToolResult plain = runItch(day + " --fills '" + mOrders + "'");
  EXPECT_EQ(plain.status, 0) << plain.errors;
  EXPECT_EQ(plain.errors, "");
  EXPECT_EQ(plain.output.substr(0, plain.output.find('\n')), "order,time,event,shares,price,ahead");
  // Orders are numbered from 0, so 2 is the third. It is a buy limited to 760000 that takes 100
  // shares at 750100: the row shows the price of the level, not the limit.
  EXPECT_NE(plain.output.find("\n2,50000.000000000,take,100,750100,0\n"), std::string::npos)
      << plain.output;
  const std::string zipped = mDirectory + "/day.gz";
  ASSERT_EQ(std::system(("gzip -c " + day + " > '" + zipped + "'").c_str()), 0);
  const std::string out = mDirectory + "/fills.csv";
  const ToolResult gzip = runItch("'" + zipped + "' --fills '" + mOrders + "' --out '" + out + "'");
  EXPECT_EQ(gzip.status, 0) << gzip.errors;
  EXPECT_EQ(gzip.output, "");
  EXPECT_EQ(readFile(out), plain.output);
  // Counts the entries of the folder, so a leftover of any name would show.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mDirectory),
                          std::filesystem::directory_iterator()),
            3);  // the orders, the day and the fills: no temporary file
}

TEST_F(ItchFillsToolTest, NamesTheLineOfAnOrderAtFault) {
  const std::string day = std::string("'") + LIMITBOOK_ITCH_DAY + "'";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AAAA,34300,2,749400,100,", "2: the side is neither 1 (buy) nor -1 (sell): 2"},
      {"AAAA,34300,1,0,100,", "2: the price is not a whole number of ticks above 0: 0"},
      {"AAAA,34300,1,749400,0,", "2: the shares are not a whole number above 0: 0"},
      {"AAAA,86400.5,1,749400,1,",
       "2: the time is not a time of day in seconds (0 to 86400): 86400.5"},
      {"AAAA,9:30,1,749400,1,", "2: the time is not a time of day in seconds (0 to 86400): 9:30"},
      {"AAAA,34300,1,749400,1,34299.999999999", "2: the cancel time comes before the arrival"},
      {"AAAA,34300,1,749400,1",
       "2: 5 fields, where an order has 6 "
       "(stock,time,side,price,shares,cancel)"},
      {"AAAA,34300,1,749400,1,\nNOPE,34300,1,749400,1,",
       "3: the day's directory never names the stock NOPE"},
  };
  const std::string out = mDirectory + "/fills.csv";
  for (const auto& [rows, reason] : cases) {
    writeOrders(rows + "\n");
    const ToolResult tool = runItch(day + " --fills '" + mOrders + "' --out '" + out + "'");
    EXPECT_EQ(tool.status, 1) << rows;
    EXPECT_EQ(tool.errors, "limitbook-itch: " + mOrders + ":" + reason + "\n") << rows;
    // A run refused for its orders must not leave an output file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(out)) << rows;
  }
  std::ofstream(mOrders) << "stock,time,side\n";
  EXPECT_EQ(
      runItch(day + " --fills '" + mOrders + "'").errors,
      "limitbook-itch: " + mOrders + ":1: the header is not stock,time,side,price,shares,cancel\n");
  std::ofstream(mOrders) << "\xef\xbb\xbfstock,time,side,price,shares,cancel\n";
  EXPECT_EQ(runItch(day + " --fills '" + mOrders + "'").errors,
            "limitbook-itch: " + mOrders +
                ":1: the file starts with a byte-order mark (EF BB BF); save it without one: the "
                "header is stock,time,side,price,shares,cancel\n");
  // Empty lines: at the end an editor's, skipped; before an order, named.
  writeOrders("AAAA,34300,1,749400,1,\n\n\n");
  EXPECT_EQ(runItch(day + " --fills '" + mOrders + "'").status, 0);
  writeOrders("AAAA,34300,1,749400,1,\n\nAAAA,34300,1,749400,1,\n");
  EXPECT_EQ(runItch(day + " --fills '" + mOrders + "'").errors,
            "limitbook-itch: " + mOrders + ":3: an empty line\n");
  // Arguments that do not go together, or lack a value, exit with 2, where faulty contents of the
  // orders file exit with 1.
  for (const char* arguments : {"--fills", "--out x.csv --stats", "--fills o.csv --lobster d",
                                "--fills o.csv --final-books 1"}) {
    EXPECT_EQ(runItch(day + " " + arguments).status, 2) << arguments;
  }
}

// An output that is an input, by any name, is refused before anything is
// read or written; every input stays as it was.
TEST_F(ItchFillsToolTest, RefusesAnOutputThatIsAnInput) {
  writeOrders("AAAA,34300,1,749400,100,\n");
  const std::string day = mDirectory + "/day.itch";
  // The test works on a copy, so a tool that did overwrite its input would not damage the day
  // shared by the other tests.
  std::filesystem::copy_file(LIMITBOOK_ITCH_DAY, day);
  const std::string dayBytes = readFile(day);
  const std::string ordersBytes = readFile(mOrders);
  const std::string hardLink = mDirectory + "/hard.csv";
  const std::string symbolicLink = mDirectory + "/symbolic.csv";
  // A hard link has a path of its own that resolves to nothing else, so comparing path names, even
  // resolved ones, would miss it. The symbolic link and the path with a dot in it cover the other
  // two ways to name the same file.
  std::filesystem::create_hard_link(day, hardLink);
  std::filesystem::create_symlink(mOrders, symbolicLink);
  const std::string run = "'" + day + "' --fills '" + mOrders + "'";
  for (const auto& [out, input] : {std::pair<std::string, std::string>{day, day},
                                   {mOrders, mOrders},
                                   {hardLink, day},
                                   {symbolicLink, mOrders},
                                   {mDirectory + "/./orders.csv", mOrders}}) {
    const ToolResult tool = runItch(run + " --out '" + out + "'");
    EXPECT_EQ(tool.status, 2) << out;
    // The message names the input as it was given on the command line, not the alias used for the
    // output.
    EXPECT_EQ(tool.errors, "limitbook-itch: --out names the input file " + input + "\n") << out;
  }
  // Here the shell opens the orders file as standard output, without any --out. It appends, so the
  // shell itself does not empty the file and any change would come from the tool.
  const std::string appended =
      "'" + std::string(LIMITBOOK_ITCH) + "' " + run + " >>'" + mOrders + "' 2>/dev/null";
  // std::system returns a wait status, from which the exit code has to be extracted.
  EXPECT_EQ(WEXITSTATUS(std::system(appended.c_str())), 2);
  EXPECT_EQ(readFile(day), dayBytes);
  EXPECT_EQ(readFile(mOrders), ordersBytes);
}

// The output is made before the day is read: a folder that cannot take it
// fails the run at once, not after a day's replay (here the day is not
// ITCH at all, and is never read).
TEST_F(ItchFillsToolTest, AnOutputThatCannotBeMadeFailsBeforeTheReplay) {
  writeOrders("AAAA,34300,1,749400,100,\n");
  const std::string notItch = mDirectory + "/day.itch";
  std::ofstream(notItch) << "time,type\n1,2\n";
  // The parent folder does not exist, so the file cannot be created.
  const std::string out = mDirectory + "/missing/fills.csv";
  const ToolResult tool =
      runItch("'" + notItch + "' --fills '" + mOrders + "' --out '" + out + "'");
  EXPECT_EQ(tool.status, 1);
  // The error names the output and says nothing of the malformed day, which shows which of the two
  // was tried first.
  EXPECT_EQ(tool.errors, "limitbook-itch: " + out + ": No such file or directory\n");
}

}  // namespace
