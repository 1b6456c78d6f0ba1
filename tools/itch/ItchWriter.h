#ifndef LIMITBOOK_TOOLS_ITCH_ITCH_WRITER_H_
#define LIMITBOOK_TOOLS_ITCH_ITCH_WRITER_H_

// Writes ITCH 5.0 messages as NASDAQ's daily files hold them (each after
// its 2-byte big-endian length): for the tests, and for the days the
// simulated venue generates.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "itch/ItchFormat.h"

namespace limitbook_tools::itch {

class ItchWriter {
 public:
  // A stock directory entry: names `code` for `locate`.
  ItchWriter& directory(std::uint16_t locate, const std::string& code) {
    std::string body = stock(code);
    body += 'Q';                   // market category
    body += 'N';                   // financial status
    body += number(100, 4);        // round lot
    body += std::string(14, ' ');  // the rest of the entry
    return message('R', locate, body);
  }

  ItchWriter& add(std::uint16_t locate, std::uint64_t reference, char side, std::uint32_t shares,
                  std::uint32_t price, bool attributed = false) {
    std::string body =
        number(reference, 8) + side + number(shares, 4) + stock("ANY") + number(price, 4);
    if (attributed) {
      body += "MPID";
    }
    return message(attributed ? 'F' : 'A', locate, body);
  }

  // The messages about a live order name its stock's locate too.
  ItchWriter& execute(std::uint64_t reference, std::uint32_t shares, std::uint16_t locate = 1) {
    return message('E', locate, number(reference, 8) + number(shares, 4) + number(7, 8));
  }

  ItchWriter& executeWithPrice(std::uint64_t reference, std::uint32_t shares, std::uint32_t price,
                               std::uint16_t locate = 1) {
    return message(
        'C', locate,
        number(reference, 8) + number(shares, 4) + number(7, 8) + 'Y' + number(price, 4));
  }

  ItchWriter& cancel(std::uint64_t reference, std::uint32_t shares, std::uint16_t locate = 1) {
    return message('X', locate, number(reference, 8) + number(shares, 4));
  }

  ItchWriter& erase(std::uint64_t reference, std::uint16_t locate = 1) {
    return message('D', locate, number(reference, 8));
  }

  ItchWriter& replace(std::uint64_t original, std::uint64_t reference, std::uint32_t shares,
                      std::uint32_t price, std::uint16_t locate = 1) {
    return message(
        'U', locate,
        number(original, 8) + number(reference, 8) + number(shares, 4) + number(price, 4));
  }

  // The types that change no book: a trade, a cross, a broken trade, a
  // halt and a system event.
  ItchWriter& trade(std::uint16_t locate, std::uint32_t price = 10000) {
    return message(
        'P', locate,
        number(0, 8) + 'B' + number(100, 4) + stock("ANY") + number(price, 4) + number(9, 8));
  }
  ItchWriter& cross(std::uint16_t locate, std::uint32_t price = 10000) {
    return message('Q', locate,
                   number(500, 8) + stock("ANY") + number(price, 4) + number(9, 8) + 'O');
  }
  ItchWriter& broken() { return message('B', 1, number(9, 8)); }
  ItchWriter& halt(std::uint16_t locate, char state) {
    return message('H', locate, stock("ANY") + state + ' ' + "    ");
  }
  ItchWriter& system(char event) { return message('S', 0, std::string(1, event)); }

  // A message of any type and body, its length as given (the header is
  // added; `length` counts it).
  ItchWriter& raw(char type, std::uint16_t locate, const std::string& body) {
    return message(type, locate, body);
  }

  const std::string& bytes() const { return mBytes; }
  // Hands the bytes written so far over, leaving none.
  std::string take() { return std::exchange(mBytes, {}); }

  // The time of the messages that follow, in nanoseconds since midnight
  // (each message after it takes one more).
  void setTime(std::uint64_t nanoseconds) { mTime = nanoseconds; }
  // The time of the last message written.
  std::uint64_t time() const { return mTime; }

  static std::string number(std::uint64_t value, size_t bytes) {
    std::string text(bytes, '\0');
    for (size_t i = bytes; i-- > 0; value >>= 8) {
      text[i] = static_cast<char>(value & 0xff);
    }
    return text;
  }

 private:
  static std::string stock(const std::string& code) {
    return (code + std::string(8, ' ')).substr(0, 8);
  }

  ItchWriter& message(char type, std::uint16_t locate, const std::string& body) {
    const std::string whole =
        std::string(1, type) + number(locate, 2) + number(0, 2) + number(++mTime, 6) + body;
    mBytes += number(whole.size(), 2) + whole;
    return *this;
  }

  std::string mBytes;
  std::uint64_t mTime = 34200000000000;  // 09:30:00
};

}  // namespace limitbook_tools::itch

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_WRITER_H_
