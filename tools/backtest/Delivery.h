#ifndef LIMITBOOK_TOOLS_BACKTEST_DELIVERY_H_
#define LIMITBOOK_TOOLS_BACKTEST_DELIVERY_H_

// What a backtest hands its strategy, one at a time in order of local time:
// a market message of a watched stock, a word about one of the strategy's
// orders, or a timer it asked for.

#include <cstddef>
#include <cstdint>

#include "lobster/HypotheticalOrders.h"

namespace limitbook_tools::backtest {

enum class DeliveryKind : std::uint8_t { kMarket, kAccepted, kFill, kDone, kTimer };
// What a market message did to an order of the book.
enum class MarketKind : std::uint8_t { kAdd, kExecute, kCancel, kDelete, kReplace };
enum class DoneReason : std::uint8_t { kFilled, kCancel, kEnd };

// "market", "accepted", "fill", "done", "timer"; "add", "execute",
// "cancel", "delete", "replace"; "filled", "cancel", "end".
const char* deliveryKindName(DeliveryKind kind);
const char* marketKindName(MarketKind kind);
const char* doneReasonName(DoneReason reason);

struct Delivery {
  DeliveryKind kind = DeliveryKind::kTimer;
  std::uint64_t time = 0;  // local: nanoseconds after midnight
  size_t stock = 0;        // the watched stock's index (not for a timer)

  // kMarket: the message's kind, side (1 bid, -1 ask), price (the resting
  // order's; for a replace the new order's) and shares (added, or taken
  // off, at most what the order had; for a replace the new order's).
  MarketKind message = MarketKind::kAdd;
  int side = 0;
  std::uint64_t price = 0;
  std::uint64_t shares = 0;

  // kAccepted, kFill, kDone: the order's id; kAccepted: the shares resting
  // after any take and the shares ahead (0 with none resting); kFill: its
  // row (time at the venue); kDone: the shares left unfilled and why.
  size_t order = 0;
  std::uint64_t resting = 0;
  std::uint64_t ahead = 0;
  Fill fill;
  std::uint64_t left = 0;
  DoneReason reason = DoneReason::kEnd;
};

}  // namespace limitbook_tools::backtest

#endif  // LIMITBOOK_TOOLS_BACKTEST_DELIVERY_H_
