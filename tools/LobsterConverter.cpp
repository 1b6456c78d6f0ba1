/*
 * Turns LOBSTER messages into buy, sell and remove commands while keeping a model of the book they
 * produce. convert() applies one message, and reconcile() compares the model with a book row and
 * writes the commands that make them agree. Both change the model through place() and withdraw(),
 * which write the command and update the level, its volume and mKnown together. New orders are
 * numbered in the order written, so the remove commands hold only if the commands run in that same
 * order.
 */
#include "LobsterConverter.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace limitbook_tools {
namespace {

constexpr long kTicksPerDollar = 10000;

// limitbook clamps a client order id to the range of int.
int clampedClientId(long orderId) {
  return static_cast<int>(
      std::clamp<long>(orderId, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Dollars times 10,000, written exactly: 2238100 as "223.81".
std::string priceText(long ticks) {
  std::string text = std::to_string(ticks / kTicksPerDollar);
  const long fraction = ticks % kTicksPerDollar;
  if (fraction != 0) {
    // Adding 10000 keeps the leading zeros: for 1000500 the fraction 500 becomes "10500", then
    // "0500", then "05", giving "100.05".
    std::string digits = std::to_string(kTicksPerDollar + fraction).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.' + digits;
  }
  return text;
}

void writeRemove(int exchOrderId, std::string& commands) {
  commands += "remove ";
  commands += std::to_string(exchOrderId);
  commands += '\n';
}

bool shows(const std::vector<BookLevel>& shown, long price) {
  return std::any_of(shown.begin(), shown.end(),
                     [price](const BookLevel& level) { return level.price == price; });
}

}  // namespace

LobsterConverter::LobsterConverter(std::string stock, int firstExchangeId)
    : mStock(std::move(stock)), mNextExchangeId(firstExchangeId) {}

// Returns the number of commands written. The checks throw before anything is written or changed.
int LobsterConverter::convert(std::string_view row, std::string& commands) {
  const Message message = parseMessage(row);
  if (message.type == kHiddenExecution || message.type == kCrossTrade || message.type == kHalt) {
    return 0;  // no visible order changes
  }
  if (message.direction != 1 && message.direction != -1) {
    throw MalformedRow("unknown direction " + std::to_string(message.direction));
  }
  if (message.price <= 0) {
    throw MalformedRow("price is not positive: " + std::to_string(message.price));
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
    place(bid, message.price, message.size, false, message.orderId, commands);
    return 1;
  }
  if (known == mKnown.end()) {
    // Placed before the file starts, or forgotten by a correction: its
    // shares can only be part of the liquidity the converter added.
    ++mCorrections.unknownMessages;
    const long volume = volumeAt(bid, message.price);
    const int written = trim(bid, message.price, message.size, true, commands);
    // Counts what was really taken, which is less than the message's size when too little added
    // liquidity stands at the price.
    mCorrections.unknownSharesTaken += volume - volumeAt(bid, message.price);
    return written;
  }
  const Place where = known->second;
  // Copied, because withdraw() destroys both the order and its entry in mKnown.
  const Order order = *where.order;
  withdraw(where.bid, where.price, where.order, commands);
  // A reduced order is removed and placed again: 100 shares less 30 give a remove and a new order
  // of 70, with a new id at the back of its queue. The side and price come from the stored order,
  // not from the message.
  const long left = order.size - message.size;
  if (message.type == kDeletion || left <= 0) {
    return 1;
  }
  place(where.bid, where.price, left, false, message.orderId, commands);
  return 2;
}

int LobsterConverter::reconcile(const BookRow& row, std::string& commands) {
  ++mCorrections.rows;
  mCorrections.levels += static_cast<long>(row.asks.size() + row.bids.size());
  if (agrees(mAsks, row.asks, row.levels) && agrees(mBids, row.bids, row.levels)) {
    ++mCorrections.rowsAgreed;
    return 0;
  }
  // Additions are held back until both sides have been cut, so no order is added while a stale
  // level still stands on the other side. They are then written from the lowest ask up and from
  // the highest bid down.
  std::map<long, long> missingAsks;
  std::map<long, long> missingBids;
  int written = reconcileSide(mAsks, false, row.asks, row.levels, missingAsks, commands);
  written += reconcileSide(mBids, true, row.bids, row.levels, missingBids, commands);
  for (const auto& [price, shares] : missingAsks) {
    place(false, price, shares, true, 0, commands);
    ++written;
  }
  for (auto entry = missingBids.rbegin(); entry != missingBids.rend(); ++entry) {
    place(true, entry->first, entry->second, true, 0, commands);
    ++written;
  }
  return written;
}

// Compares level by level in the side's own order. A row with all its levels filled says nothing
// about deeper prices, so extra levels are accepted there; a shorter row shows the whole side, so
// an extra level means disagreement.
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

template <typename Side>
int LobsterConverter::reconcileSide(Side& side, bool bid, const std::vector<BookLevel>& shown,
                                    size_t levels, std::map<long, long>& missing,
                                    std::string& commands) {
  // The window: the whole side when the row shows fewer levels than the
  // file has, else down to its last shown level.
  const bool wholeSide = shown.size() < levels;
  // Prices are collected first because withdraw() erases levels from the map this loop walks.
  std::vector<long> unshown;
  for (const auto& [price, level] : side) {
    // True once the price lies beyond the last shown level, where the row gives no evidence.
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
    Level& emptied = *findLevel(bid, price);
    while (!emptied.orders.empty()) {
      // The last withdrawal erases the level.
      const bool last = emptied.orders.size() == 1;
      withdraw(bid, price, std::prev(emptied.orders.end()), commands);
      ++written;
      // `emptied` refers to a level that is now gone, so the loop must stop before testing it
      // again.
      if (last) {
        break;
      }
    }
  }
  // With 500 shown, a held volume of 650 is trimmed by 150, while one of 300 records 200 as
  // missing for reconcile() to place.
  for (const BookLevel& target : shown) {
    const long volume = volumeAt(bid, target.price);
    if (volume > target.size) {
      mCorrections.sharesTrimmed += volume - target.size;
      written += trim(bid, target.price, volume - target.size, false, commands);
    } else if (volume < target.size) {
      mCorrections.sharesAdded += target.size - volume;
      missing[target.price] = target.size - volume;
    }
  }
  return written;
}

void LobsterConverter::place(bool bid, long price, long size, bool added, long lobsterId,
                             std::string& commands) {
  commands += bid ? "buy " : "sell ";
  commands += mStock;
  commands += ' ';
  commands += priceText(price);
  commands += ' ';
  commands += std::to_string(size);
  commands += ' ';
  commands += std::to_string(added ? kAddedClientId : clampedClientId(lobsterId));
  commands += '\n';
  Level& filed = bid ? mBids[price] : mAsks[price];
  filed.orders.push_back(Order{mNextExchangeId++, size, added, lobsterId});
  filed.volume += size;
  // Added orders stay out of mKnown, since no message refers to them by id. The stored list
  // iterator stays valid while other orders come and go.
  if (!added) {
    mKnown[lobsterId] = Place{bid, price, std::prev(filed.orders.end())};
  }
}

void LobsterConverter::withdraw(bool bid, long price, std::list<Order>::iterator order,
                                std::string& commands) {
  // The id, size and LOBSTER id are read before the erase below destroys the order.
  writeRemove(order->exchOrderId, commands);
  Level& held = *findLevel(bid, price);
  held.volume -= order->size;
  if (!order->added) {
    mKnown.erase(order->lobsterId);
  }
  held.orders.erase(order);
  // No empty level is kept, as agrees() would take one for a level the row does not show.
  if (held.orders.empty()) {
    if (bid) {
      mBids.erase(price);
    } else {
      mAsks.erase(price);
    }
  }
}

// Takes up to `shares` from one price and returns the number of commands. Taking 150 from orders
// of 100 and 80, in that turn, removes both and places 30 back, which makes three commands.
int LobsterConverter::trim(bool bid, long price, long shares, bool addedOnly,
                           std::string& commands) {
  Level* const held = findLevel(bid, price);
  if (held == nullptr) {
    return 0;
  }
  // Newest first, the converter's own liquidity before venue orders.
  std::vector<std::list<Order>::iterator> candidates;
  for (const bool added : {true, false}) {
    if (!added && addedOnly) {
      break;
    }
    for (auto order = held->orders.end(); order != held->orders.begin();) {
      --order;
      if (order->added == added) {
        candidates.push_back(order);
      }
    }
  }
  int written = 0;
  for (const auto order : candidates) {
    if (shares == 0) {
      break;
    }
    // A copy, since the rest is placed back after withdraw() has destroyed the original.
    const Order cut = *order;
    const long taken = std::min(shares, cut.size);
    shares -= taken;
    withdraw(bid, price, order, commands);
    ++written;
    if (taken < cut.size) {
      // Cut part way: the rest goes back, at the back of the queue. No
      // shares are left to take, so no later candidate is touched.
      place(bid, price, cut.size - taken, cut.added, cut.lobsterId, commands);
      ++written;
    }
  }
  return written;
}

long LobsterConverter::volumeAt(bool bid, long price) {
  const Level* const held = findLevel(bid, price);
  return held != nullptr ? held->volume : 0;
}

// Uses find() rather than operator[], so that a lookup does not create an empty level. The pointer
// holds until withdraw() removes the level's last order.
LobsterConverter::Level* LobsterConverter::findLevel(bool bid, long price) {
  if (bid) {
    const auto found = mBids.find(price);
    return found != mBids.end() ? &found->second : nullptr;
  }
  const auto found = mAsks.find(price);
  return found != mAsks.end() ? &found->second : nullptr;
}

}  // namespace limitbook_tools
