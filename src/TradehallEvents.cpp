#include "TradehallEvents.h"

#include <array>
#include <charconv>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>

#include "IExchange.h"
#include "NumberFormat.h"
#include "Tradehall.h"

namespace Talvoro::Exchange {
namespace {

// The failure lines of one handler, by result code; a code outside the
// table prints the handler's line for other reasons.
struct FailureTexts {
  std::array<std::string_view, 6> byCode;
  std::string_view other;

  std::string_view textFor(int errorCode) const {
    if (errorCode <= 0 || errorCode >= static_cast<int>(byCode.size())) {
      return other;
    }
    return byCode[static_cast<size_t>(errorCode)];
  }
};

static_assert(IExchange::eNO_ERROR == 0 && IExchange::eINVALID_ORDER_VOLUME == 5,
              "the failure tables follow the result codes");

constexpr FailureTexts kAddFailed = {
    {
        "",  // eNO_ERROR prints the added line
        "[Add failed] Internal error or nonexistent order",
        "[Add failed] Internal error or nonexistent order",
        "[Add failed] unknown stock code",
        "[Add failed] invalid price",
        "[Add failed] invalid volume",
    },
    "[Add failed] other unknown reasons",
};

constexpr FailureTexts kRemoveFailed = {
    {
        "",  // eNO_ERROR prints the removed line
        "[Remove failed] internal failure",
        "[Remove failed] nonexistent order",
        "[Remove failed] unknown stock code",
        "[Remove failed] invalid price",
        "[Remove failed] invalid volume",
    },
    "[Remove failed] other unknown reasons",
};

// Builds one output line and hands it to the stream's buffer in one piece,
// then flushes, so that every line costs one write. Numbers are written as
// the stream's default format would: integers in decimal, doubles as %g
// with precision 6. A line lives on the stack unless a very long stock code
// makes it outgrow its buffer.
class Line {
 public:
  // Only the first mSize bytes of mShort are ever read.
  // cppcheck-suppress uninitMemberVar
  explicit Line(std::ostream& out) : mOut(*out.rdbuf()) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  Line& operator<<(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  // A literal's size is known here, so its copy needs no library call.
  template <size_t N>
  Line& operator<<(const char (&literal)[N]) {
    append(literal, N - 1);
    return *this;
  }
  Line& operator<<(long value) { return appendNumber(value); }
  Line& operator<<(int value) { return appendNumber(value); }
  Line& operator<<(double value) {
    char digits[kGeneralFormatSize];
    append(digits, static_cast<size_t>(formatGeneral(value, digits) - digits));
    return *this;
  }

  ~Line() {
    *this << "\n";
    const std::string_view line = text();
    // Straight to the stream's buffer: the stream's state is never examined
    // and a line that cannot be written is simply lost.
    mOut.sputn(line.data(), static_cast<std::streamsize>(line.size()));
    mOut.pubsync();
  }

 private:
  template <typename T>
  Line& appendNumber(T value) {
    constexpr size_t kMostDigits = std::numeric_limits<T>::digits10 + 2;  // and a sign
    if (mLong.empty() && kMostDigits <= sizeof mShort - mSize) {
      // Written in place: a line is short, and a copy would cost a call.
      char* const at = mShort + mSize;
      mSize += static_cast<size_t>(std::to_chars(at, at + kMostDigits, value).ptr - at);
      return *this;
    }
    char digits[kMostDigits];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    append(digits, static_cast<size_t>(end.ptr - digits));
    return *this;
  }

  void append(const char* data, size_t size) {
    if (mLong.empty() && size <= sizeof mShort - mSize) {
      std::memcpy(mShort + mSize, data, size);
      mSize += size;
      return;
    }
    if (mLong.empty()) {
      mLong.assign(mShort, mSize);
    }
    mLong.append(data, size);
  }

  std::string_view text() const {
    return mLong.empty() ? std::string_view(mShort, mSize) : std::string_view(mLong);
  }

  std::streambuf& mOut;
  char mShort[256];
  size_t mSize = 0;
  std::string mLong;  // the whole line, once it outgrows mShort
};

}  // namespace

void TradehallEvents::orderAddedCallback(int exchOrderId, int clientOrderId, int errorCode) {
  if (errorCode == IExchange::eNO_ERROR) {
    Line(mOut) << "[Added] exch id: " << exchOrderId << "; client id: " << clientOrderId;
  } else {
    Line(mOut) << kAddFailed.textFor(errorCode);
  }
}

void TradehallEvents::orderRemovedCallback(int exchOrderId, int errorCode) {
  if (errorCode == IExchange::eNO_ERROR) {
    Line(mOut) << "[Removed] exch id: " << exchOrderId;
  } else {
    Line(mOut) << kRemoveFailed.textFor(errorCode);
  }
}

void TradehallEvents::bestPriceFeedCallback(const std::string& stockCode, double bidPrice,
                                            long bidVolume, double askPrice, long askVolume) {
  Line(mOut) << "[Best Price Updated]: " << stockCode << "; bid: " << bidPrice
             << "; vol: " << bidVolume << "; ask: " << askPrice << "; vol: " << askVolume;
}

void registerPrinter(Tradehall& exchange, TradehallEvents& events) {
  exchange.registerOnOrderAdded([&events](int exchOrderId, int clientOrderId, int errorCode) {
    events.orderAddedCallback(exchOrderId, clientOrderId, errorCode);
  });
  exchange.registerOnOrderRemoved([&events](int exchOrderId, int errorCode) {
    events.orderRemovedCallback(exchOrderId, errorCode);
  });
  exchange.registerOnBestPriceFeed([&events](const std::string& stockCode, double bidPrice,
                                             long bidVolume, double askPrice, long askVolume) {
    events.bestPriceFeedCallback(stockCode, bidPrice, bidVolume, askPrice, askVolume);
  });
}

}  // namespace Talvoro::Exchange
