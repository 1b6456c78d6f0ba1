#include "TradehallEvents.h"

#include <charconv>
#include <iostream>
#include <string_view>
#include <system_error>

#include "IExchange.h"

namespace Talvoro::Exchange {
namespace {

const char* addFailureText(int errorCode) {
  switch (errorCode) {
    case IExchange::eINTERNAL_SYSTEM_FAILURE:
    case IExchange::eNONEXISTENT_ORDER:
      return "[Add failed] Internal error or nonexistent order";
    case IExchange::eUNKNOWN_STOCK_CODE:
      return "[Add failed] unknown stock code";
    case IExchange::eINVALID_ORDER_PRICE:
      return "[Add failed] invalid price";
    case IExchange::eINVALID_ORDER_VOLUME:
      return "[Add failed] invalid volume";
    default:
      return "[Add failed] other unknown reasons";
  }
}

const char* removeFailureText(int errorCode) {
  switch (errorCode) {
    case IExchange::eINTERNAL_SYSTEM_FAILURE:
      return "[Remove failed] internal failure";
    case IExchange::eNONEXISTENT_ORDER:
      return "[Remove failed] nonexistent order";
    case IExchange::eUNKNOWN_STOCK_CODE:
      return "[Remove failed] unknown stock code";
    case IExchange::eINVALID_ORDER_PRICE:
      return "[Remove failed] invalid price";
    case IExchange::eINVALID_ORDER_VOLUME:
      return "[Remove failed] invalid volume";
    default:
      return "[Remove failed] other unknown reasons";
  }
}

// Builds one output line in a buffer and hands it to standard output in
// one piece, then flushes, so that every line costs one write. Numbers are
// written as the stream's default format would: integers in decimal,
// doubles as %g with precision 6.
class Line {
 public:
  Line() : mText(sharedBuffer()) { mText.clear(); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  Line& operator<<(std::string_view text) {
    mText.append(text);
    return *this;
  }
  Line& operator<<(long value) { return appendNumber(value); }
  Line& operator<<(int value) { return appendNumber(value); }
  Line& operator<<(double value) {
    return appendNumber(value, std::chars_format::general, kStreamPrecision);
  }

  ~Line() {
    mText.push_back('\n');
    // Straight to the stream's buffer: the stream's state is never examined
    // and a line that cannot be written is simply lost.
    std::streambuf& out = *std::cout.rdbuf();
    out.sputn(mText.data(), static_cast<std::streamsize>(mText.size()));
    out.pubsync();
    if (mText.capacity() > kKeptCapacity) {
      std::string().swap(mText);
    }
  }

 private:
  static constexpr int kStreamPrecision = 6;
  // A line longer than this (a huge stock code) does not pin its memory.
  static constexpr size_t kKeptCapacity = 4096;

  // One buffer serves every line, so printing allocates nothing; lines are
  // built one at a time on the one thread.
  static std::string& sharedBuffer() {
    static std::string buffer;
    return buffer;
  }

  template <typename T, typename... Format>
  Line& appendNumber(T value, Format... format) {
    char digits[64];
    const std::to_chars_result end =
        std::to_chars(digits, digits + sizeof digits, value, format...);
    mText.append(digits, end.ptr);
    return *this;
  }

  std::string& mText;
};

}  // namespace

void TradehallEvents::orderAddedCallback(int exchOrderId, int clientOrderId,
                                         int errorCode) {
  if (errorCode == IExchange::eNO_ERROR) {
    Line() << "[Added] exch id: " << exchOrderId << "; client id: " << clientOrderId;
  } else {
    Line() << addFailureText(errorCode);
  }
}

void TradehallEvents::orderRemovedCallback(int exchOrderId, int errorCode) {
  if (errorCode == IExchange::eNO_ERROR) {
    Line() << "[Removed] exch id: " << exchOrderId;
  } else {
    Line() << removeFailureText(errorCode);
  }
}

void TradehallEvents::bestPriceFeedCallback(const std::string& stockCode,
                                            double bidPrice, long bidVolume,
                                            double askPrice, long askVolume) {
  Line() << "[Best Price Updated]: " << stockCode << "; bid: " << bidPrice
         << "; vol: " << bidVolume << "; ask: " << askPrice << "; vol: " << askVolume;
}

}  // namespace Talvoro::Exchange
