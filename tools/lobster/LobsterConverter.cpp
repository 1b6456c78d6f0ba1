/*
 * Keeps a private copy of the book and changes it in step with each command sent, so that the
 * exchange ids it predicts stay right. A message goes through convert(), which adds, cuts or
 * withdraws one order or trims added liquidity; the book row that follows goes through
 * reconcile(), which removes surplus on both sides and then restores what is missing. Both end in
 * place(), withdraw() and cut(), which update the level, its volume, its ranks and the map of
 * known orders together. reconcile() must follow the convert() of its own message, because
 * restore() asks which order that message placed.
 */
#include "lobster/LobsterConverter.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace limitbook_tools {
namespace {

constexpr long kTicksPerDollar = 10000;
constexpr long kMaxShares = std::numeric_limits<long>::max();

// limitbook clamps a client order id to the range of int.
int clampedClientId(long orderId) {
  // The clamp comes before the cast, so 3000000000 becomes 2147483647. Different orders can then
  // share a client id, so lookups use the full LOBSTER id instead.
  return static_cast<int>(
      std::clamp<long>(orderId, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Adds non-negative `shares` to a count, stopping at the largest long.
void count(long& total, long shares) {
  // Comparing with the room left avoids the overflow that adding first could cause; `total` must
  // not be negative either.
  total = shares > kMaxShares - total ? kMaxShares : total + shares;
}

bool shows(const std::vector<BookLevel>& shown, long price) {
  return std::any_of(shown.begin(), shown.end(),
                     [price](const BookLevel& level) { return level.price == price; });
}

}  // namespace

// 2238100 gives 223 and a fraction of 8100; adding 10000 makes 18100, whose first digit is dropped
// and whose zeros are trimmed, leaving "81". The added 10000 keeps leading zeros: 50 ticks become
// "0.005". `ticks` must not be negative, which convert() ensures for message prices.
std::string priceText(long ticks) {
  std::string text = std::to_string(ticks / kTicksPerDollar);
  const long fraction = ticks % kTicksPerDollar;
  if (fraction != 0) {
    std::string digits = std::to_string(kTicksPerDollar + fraction).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.' + digits;
  }
  return text;
}

void CommandText::add(bool bid, long price, long size, int clientOrderId) {
  mText += bid ? "buy " : "sell ";
  mText += mStock;
  mText += ' ';
  mText += priceText(price);
  mText += ' ';
  mText += std::to_string(size);
  mText += ' ';
  mText += std::to_string(clientOrderId);
  mText += '\n';
}

void CommandText::remove(int exchOrderId) {
  mText += "remove ";
  mText += std::to_string(exchOrderId);
  mText += '\n';
}

LobsterConverter::LobsterConverter(int firstExchangeId, Positions positions)
    : mNextExchangeId(firstExchangeId), mTracked(positions == Positions::kTracked) {}

int LobsterConverter::convert(const Message& message, CommandSink& sink) {
  // Cleared before anything can return or throw, so restore() never acts on an order from an
  // earlier message.
  mPlacedByMessage.reset();
  if (message.type == kHiddenExecution || message.type == kCrossTrade || message.type == kHalt) {
    return 0;  // no visible order changes
  }
  if (message.direction != 1 && message.direction != -1) {
    throw MalformedRow("unknown direction " + std::to_string(message.direction));
  }
  if (message.price <= 0) {
    throw MalformedRow("price is not positive: " + std::to_string(message.price));
  }
  if (message.price > kMaxPriceTicks) {
    throw MalformedRow(priceBeyondLimit(message.price));
  }
  if (message.size <= 0) {
    throw MalformedRow("size is not positive: " + std::to_string(message.size));
  }

  const bool bid = message.direction == 1;
  const auto known = mKnown.find(message.orderId);
  if (message.type == kNewOrder) {
    if (known != mKnown.end()) {
      throw MalformedRow("order " + std::to_string(message.orderId) + " is already live");
    }
    // Written as a subtraction because the sum itself could overflow. `message.size` is already
    // known to be positive.
    if (volumeAt(bid, message.price) > kMaxShares - message.size) {
      throw MalformedRow("the shares at price " + std::to_string(message.price) +
                         " would pass 2^63 - 1");
    }
    place(bid, message.price, message.size, false, message.orderId, sink);
    mPlacedByMessage = message.orderId;
    return 1;
  }
  if (known == mKnown.end()) {
    // Placed before the file starts, or forgotten by a correction: its
    // shares can only be part of the liquidity the converter added.
    ++mCorrections.unknownMessages;
    // trim() returns commands, not shares, so the shares taken are the drop in volume: a message
    // for 100 against 60 added shares counts 60.
    const long volume = volumeAt(bid, message.price);
    const int written = trim(bid, message.price, message.size, true, sink);
    count(mCorrections.unknownSharesTaken, volume - volumeAt(bid, message.price));
    return written;
  }
  const Place where = known->second;
  // A known order's own side and price are used, not the message's. Of 100 shares, an execution of
  // 30 leaves 70, while one of 100 or more withdraws the order; a deletion withdraws it whatever
  // size it gives.
  if (message.type != kDeletion && message.size < where.order->size) {
    return cut(where.bid, where.price, where.order, message.size, sink);
  }
  withdraw(where.bid, where.price, where.order, sink);
  return 1;
}

int LobsterConverter::reconcile(const BookRow& row, CommandSink& sink) {
  ++mCorrections.rows;
  mCorrections.levels += static_cast<long>(row.asks.size() + row.bids.size());
  if (agrees(mAsks, row.asks, row.levels) && agrees(mBids, row.bids, row.levels)) {
    ++mCorrections.rowsAgreed;
    return 0;
  }
  // Both maps run from the best price outwards, so additions are sent in that order.
  std::map<long, long> missingAsks;
  std::map<long, long, std::greater<>> missingBids;
  // Both sides lose their surplus before either gains an order, so no addition meets a level that
  // the row has already ruled out.
  int written = reconcileSide(mAsks, false, row.asks, row.levels, missingAsks, sink);
  written += reconcileSide(mBids, true, row.bids, row.levels, missingBids, sink);
  for (const auto& [price, shares] : missingAsks) {
    written += restore(false, price, shares, sink);
  }
  for (const auto& [price, shares] : missingBids) {
    written += restore(true, price, shares, sink);
  }
  return written;
}

int LobsterConverter::restore(bool bid, long price, long shares, CommandSink& sink) {
  // The shares were at the venue before the message: an order it placed
  // here goes back behind them. Every other order here came before them:
  // a level that shows is kept equal to its row, so they came while it
  // was beyond the levels the file covers, after the orders it held.
  const auto placed = mPlacedByMessage ? mKnown.find(*mPlacedByMessage) : mKnown.end();
  // The placed order matters only if it still rests at this side and price; otherwise the new
  // liquidity simply joins the back.
  if (placed == mKnown.end() || placed->second.bid != bid || placed->second.price != price) {
    place(bid, price, shares, true, 0, sink);
    return 1;
  }
  // The size is read first because withdraw() destroys the order. If the message placed 100 and
  // the row shows 150, the level is rebuilt as 50 added, then the 100 again under a newer id:
  // three commands.
  const long size = placed->second.order->size;
  withdraw(bid, price, placed->second.order, sink);
  place(bid, price, shares, true, 0, sink);
  place(bid, price, size, false, *mPlacedByMessage, sink);
  return 3;
}

// Walks both lists from the best level and stops at the first difference in price or volume. A
// full row says nothing about deeper levels, but a short one describes the whole side, so any
// level left over is then a disagreement.
template <typename Side>
bool LobsterConverter::agrees(const Side& side, const std::vector<BookLevel>& shown,
                              size_t levels) {
  auto next = side.begin();
  for (const BookLevel& level : shown) {
    if (next == side.end() || next->first != level.price || next->second.volume != level.size) {
      return false;
    }
    ++next;
  }
  return shown.size() == levels || next == side.end();
}

template <typename Side, typename Missing>
int LobsterConverter::reconcileSide(Side& side, bool bid, const std::vector<BookLevel>& shown,
                                    size_t levels, Missing& missing, CommandSink& sink) {
  // The window: the whole side when the row shows fewer levels than the
  // file has, else down to its last shown level.
  const bool wholeSide = shown.size() < levels;
  // Prices are collected first because empty() erases levels, which would invalidate the iterator
  // of a loop over `side`.
  std::vector<long> unshown;
  for (const auto& entry : side) {
    const long price = entry.first;
    // The side's own ordering decides what is worse than the last shown level: higher for asks,
    // lower for bids. Levels beyond it are left alone, since the row cannot tell what they hold.
    if (!wholeSide && side.key_comp()(shown.back().price, price)) {
      break;
    }
    if (!shows(shown, price)) {
      unshown.push_back(price);
    }
  }
  int written = 0;
  for (const long price : unshown) {
    ++mCorrections.levelsEmptied;
    written += empty(bid, price, sink);
  }
  // A level holding 300 where the row shows 200 is trimmed by 100 now; one holding 150 has 50
  // noted in `missing` for reconcile() to add later.
  for (const BookLevel& target : shown) {
    const long volume = volumeAt(bid, target.price);
    if (volume > target.size) {
      count(mCorrections.sharesTrimmed, volume - target.size);
      written += trim(bid, target.price, volume - target.size, false, sink);
    } else if (volume < target.size) {
      count(mCorrections.sharesAdded, target.size - volume);
      missing[target.price] = target.size - volume;
    }
  }
  return written;
}

void LobsterConverter::place(bool bid, long price, long size, bool added, long lobsterId,
                             CommandSink& sink) {
  // Each add must be matched by exactly one step of mNextExchangeId, or every later removal would
  // name the wrong order.
  sink.add(bid, price, size, added ? kAddedClientId : clampedClientId(lobsterId));
  // Creates the level if the price has none. The reference holds only until the side's map next
  // gains or loses a level.
  Level& filed = bid ? mBids[price] : mAsks[price];
  Queue& queue = filed.queue(added);
  // Renumbering comes before the push and before the order is filed, so it covers just the orders
  // already there and the new one gets its slot once.
  if (mTracked && filed.ranks.needsRenumbering()) {
    renumber(filed);
  }
  const QueueRanks::Slot slot = mTracked ? filed.ranks.push(size) : 0;
  queue.push_back(Order{mNextExchangeId++, size, added, lobsterId, slot});
  filed.volume += size;
  if (!added) {
    // List iterators survive changes to other orders, so the map can keep one for direct access.
    mKnown[lobsterId] = Place{bid, price, std::prev(queue.end())};
  }
}

// The order must rest at this side and price. Everything needed from it is read before the list
// erase, after which the iterator is dead.
void LobsterConverter::withdraw(bool bid, long price, Queue::iterator order, CommandSink& sink) {
  sink.remove(order->exchOrderId);
  Level& held = *findLevel(bid, price);
  held.volume -= order->size;
  if (mTracked) {
    held.ranks.erase(order->slot, order->size);
  }
  if (!order->added) {
    mKnown.erase(order->lobsterId);
  }
  held.queue(order->added).erase(order);
  // Empty levels cannot stay: agrees() would compare them as real levels, and positionBefore()
  // counts on a known order having a level.
  if (held.empty()) {
    if (bid) {
      mBids.erase(price);
    } else {
      mAsks.erase(price);
    }
  } else if (mTracked && held.ranks.needsRenumbering()) {
    renumber(held);
  }
}

int LobsterConverter::cut(bool bid, long price, Queue::iterator order, long shares,
                          CommandSink& sink) {
  // When the sink reduces in place, the id, the slot and the queue position all stay, so only the
  // sizes change.
  if (sink.reduce(order->exchOrderId, shares)) {
    order->size -= shares;
    Level& held = *findLevel(bid, price);
    held.volume -= shares;
    if (mTracked) {
      held.ranks.resize(order->slot, -shares);
    }
    return 1;
  }
  // A copy, because withdraw() destroys the order. Cutting 30 from 100 sends a removal and an add
  // of 70, and place() enters a venue order in the map again under its old LOBSTER id.
  const Order cutFrom = *order;
  withdraw(bid, price, order, sink);
  place(bid, price, cutFrom.size - shares, cutFrom.added, cutFrom.lobsterId, sink);
  return 2;
}

// The level must exist. Each queue is oldest first, so comparing the two backs finds the newest
// order: with venue ids 3 and 7 and added id 5, the removals go 7, 5, 3.
int LobsterConverter::empty(bool bid, long price, CommandSink& sink) {
  Level& emptied = *findLevel(bid, price);
  int written = 0;
  for (bool last = false; !last; ++written) {
    // The newest of both queues; the last withdrawal erases the level.
    Queue* newest = &emptied.venue;
    if (newest->empty() || (!emptied.added.empty() &&
                            emptied.added.back().exchOrderId > emptied.venue.back().exchOrderId)) {
      newest = &emptied.added;
    }
    // Decided before the withdrawal, since the last one erases the level and leaves `emptied`
    // dangling.
    last = emptied.venue.size() + emptied.added.size() == 1;
    withdraw(bid, price, std::prev(newest->end()), sink);
  }
  return written;
}

// Taking 120 from 50 added shares and venue orders of 100 and then 40 removes the 50 and the 40,
// then cuts the 100 to 70. If the level runs out first, fewer shares are taken and no error is
// raised.
int LobsterConverter::trim(bool bid, long price, long shares, bool addedOnly, CommandSink& sink) {
  int written = 0;
  // Newest first, the converter's own liquidity before venue orders.
  for (const bool added : {true, false}) {
    if (!added && addedOnly) {
      break;
    }
    while (shares > 0) {
      // Looked up again on every pass because withdraw() may have erased the level.
      Level* const held = findLevel(bid, price);
      if (held == nullptr || held->queue(added).empty()) {
        break;
      }
      const auto newest = std::prev(held->queue(added).end());
      const long taken = std::min(shares, newest->size);
      shares -= taken;
      if (taken < newest->size) {
        // No shares are left to take, so no other order is touched.
        written += cut(bid, price, newest, taken, sink);
      } else {
        withdraw(bid, price, newest, sink);
        ++written;
      }
    }
  }
  return written;
}

// Must be called before convert() applies the message, which would already have filed, moved or
// removed the order.
std::optional<Talvoro::Exchange::QueuePosition> LobsterConverter::positionBefore(
    const Message& message) const {
  if (message.type == kNewOrder) {
    const Level* const held = findLevel(message.direction == 1, message.price);
    if (held == nullptr) {
      return Talvoro::Exchange::QueuePosition{};
    }
    // Everything at the price is ahead of a new order, so the level's totals answer without
    // consulting the ranks.
    return Talvoro::Exchange::QueuePosition{held->venue.size() + held->added.size(), held->volume};
  }
  if (message.type != kPartialCancel && message.type != kDeletion && message.type != kExecution) {
    return std::nullopt;
  }
  const auto known = mKnown.find(message.orderId);
  if (known == mKnown.end()) {
    return std::nullopt;
  }
  const Place& where = known->second;
  // The level needs no null check: withdraw() drops an order from the map and from its level
  // together.
  return findLevel(where.bid, where.price)->ranks.ahead(where.order->slot);
}

// The reset makes the old slots obsolete, so every order in the level must be pushed again.
void LobsterConverter::renumber(Level& level) {
  level.ranks.reset(level.venue.size() + level.added.size());
  // Each queue is in queue order; limitbook queues by exchange order id.
  auto venue = level.venue.begin();
  auto added = level.added.begin();
  while (venue != level.venue.end() || added != level.added.end()) {
    // Merges the two queues by exchange id, so venue 3 and 7 with added 5 are pushed as 3, 5, 7.
    // Pushing one queue after the other would give wrong counts of what is ahead.
    const bool takeAdded = venue == level.venue.end() ||
                           (added != level.added.end() && added->exchOrderId < venue->exchOrderId);
    // A reference, so the new slot is stored in the order itself.
    Order& next = takeAdded ? *added++ : *venue++;
    next.slot = level.ranks.push(next.size);
  }
}

long LobsterConverter::volumeAt(bool bid, long price) {
  const Level* const held = findLevel(bid, price);
  return held != nullptr ? held->volume : 0;
}

LobsterConverter::Level* LobsterConverter::findLevel(bool bid, long price) {
  // Casting away const is sound because this overload runs only on a converter that is not const,
  // and it keeps the lookup in one place.
  return const_cast<Level*>(std::as_const(*this).findLevel(bid, price));
}

// The pointer is good only until a level is added to or erased from that side, so callers that
// change levels must look it up again.
const LobsterConverter::Level* LobsterConverter::findLevel(bool bid, long price) const {
  if (bid) {
    const auto found = mBids.find(price);
    return found != mBids.end() ? &found->second : nullptr;
  }
  const auto found = mAsks.find(price);
  return found != mAsks.end() ? &found->second : nullptr;
}

}  // namespace limitbook_tools
