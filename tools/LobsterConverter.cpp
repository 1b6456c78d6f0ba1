#include "LobsterConverter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

namespace limitbook_tools {
namespace {

enum MessageType {
  kNewOrder = 1,
  kPartialCancel = 2,
  kDeletion = 3,
  kExecution = 4,
  kHiddenExecution = 5,
  kCrossTrade = 6,
  kHalt = 7,
};

constexpr size_t kFieldCount = 6;
constexpr std::array<const char*, kFieldCount> kFieldNames = {"time", "type",  "order id",
                                                              "size", "price", "direction"};
constexpr long kTicksPerDollar = 10000;

std::array<std::string_view, kFieldCount> splitFields(std::string_view row) {
  std::array<std::string_view, kFieldCount> fields;
  size_t count = 0;
  for (;;) {
    const size_t comma = row.find(',');
    if (count < kFieldCount) {
      fields[count] = row.substr(0, comma);
    }
    ++count;
    if (comma == std::string_view::npos) {
      break;
    }
    row.remove_prefix(comma + 1);
  }
  if (count != kFieldCount) {
    throw MalformedRow("expected " + std::to_string(kFieldCount) + " fields, found " +
                       std::to_string(count));
  }
  return fields;
}

[[noreturn]] void notANumber(size_t field, std::string_view text) {
  throw MalformedRow(std::string(kFieldNames[field]) + " is not a number: \"" + std::string(text) +
                     "\"");
}

long integerField(const std::array<std::string_view, kFieldCount>& fields, size_t field) {
  const std::string_view text = fields[field];
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    notANumber(field, text);
  }
  return value;
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Seconds after midnight: digits, then optionally a point and more digits.
void checkTime(std::string_view text) {
  const size_t point = text.find('.');
  if (!allDigits(text.substr(0, point)) ||
      (point != std::string_view::npos && !allDigits(text.substr(point + 1)))) {
    notANumber(0, text);
  }
}

// limitbook clamps a client order id to the range of int.
int clampedClientId(long orderId) {
  return static_cast<int>(
      std::clamp<long>(orderId, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Dollars times 10,000, written exactly: 2238100 as "223.81".
std::string priceText(long ticks) {
  std::string text = std::to_string(ticks / kTicksPerDollar);
  long fraction = ticks % kTicksPerDollar;
  if (fraction != 0) {
    std::string digits = std::to_string(kTicksPerDollar + fraction).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.' + digits;
  }
  return text;
}

}  // namespace

LobsterConverter::LobsterConverter(std::string stock, int firstExchangeId)
    : mStock(std::move(stock)), mNextExchangeId(firstExchangeId) {}

int LobsterConverter::convert(std::string_view row, std::string& commands) {
  // Every field of every row must parse, whatever its type.
  const auto fields = splitFields(row);
  const long type = integerField(fields, 1);
  if (type < kNewOrder || type > kHalt) {
    throw MalformedRow("unknown message type " + std::to_string(type));
  }
  checkTime(fields[0]);
  const long orderId = integerField(fields, 2);
  const long size = integerField(fields, 3);
  const long price = integerField(fields, 4);
  const long direction = integerField(fields, 5);
  if (type == kHiddenExecution || type == kCrossTrade || type == kHalt) {
    return 0;  // no visible order changes
  }
  if (direction != 1 && direction != -1) {
    throw MalformedRow("unknown direction " + std::to_string(direction));
  }
  if (price <= 0) {
    throw MalformedRow("price is not positive: " + std::to_string(price));
  }
  if (size <= 0) {
    throw MalformedRow("size is not positive: " + std::to_string(size));
  }

  const auto order = mResting.find(orderId);
  if (type == kNewOrder) {
    if (order != mResting.end()) {
      throw MalformedRow("order " + std::to_string(orderId) + " is already live");
    }
    add(orderId, Resting{0, price, size, direction == 1}, commands);
    return 1;
  }
  if (order == mResting.end()) {
    return 0;  // placed before the replay started
  }
  Resting changed = order->second;
  remove(changed.exchOrderId, commands);
  mResting.erase(order);
  changed.size -= size;
  if (type == kDeletion || changed.size <= 0) {
    return 1;
  }
  add(orderId, changed, commands);
  return 2;
}

void LobsterConverter::add(long orderId, const Resting& order, std::string& commands) {
  commands += order.bid ? "buy " : "sell ";
  commands += mStock;
  commands += ' ';
  commands += priceText(order.price);
  commands += ' ';
  commands += std::to_string(order.size);
  commands += ' ';
  commands += std::to_string(clampedClientId(orderId));
  commands += '\n';
  Resting resting = order;
  resting.exchOrderId = mNextExchangeId++;
  mResting.emplace(orderId, resting);
}

void LobsterConverter::remove(int exchOrderId, std::string& commands) {
  commands += "remove ";
  commands += std::to_string(exchOrderId);
  commands += '\n';
}

}  // namespace limitbook_tools
