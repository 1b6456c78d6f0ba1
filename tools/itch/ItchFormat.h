#ifndef LIMITBOOK_TOOLS_ITCH_ITCH_FORMAT_H_
#define LIMITBOOK_TOOLS_ITCH_ITCH_FORMAT_H_

// NASDAQ TotalView-ITCH 5.0 as published in daily files: each message after
// its length, a 2-byte big-endian integer; every integer big-endian; every
// message opening with an 11-byte header (type, stock locate, tracking
// number, a 6-byte timestamp in nanoseconds since midnight). Prices have
// four implied decimals, LOBSTER's own unit.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace limitbook_tools::itch {

// The length every message of `type` has, or 0 for a type this reader does
// not know (newer files add types; they are skipped by their length).
constexpr size_t messageLength(char type) {
  switch (type) {
    case 'S':
      return 12;
    case 'R':
      return 39;
    case 'H':
      return 25;
    case 'Y':
      return 20;
    case 'L':
      return 26;
    case 'V':
      return 35;
    case 'W':
      return 12;
    case 'K':
      return 28;
    case 'J':
      return 35;
    case 'h':
      return 21;
    case 'A':
      return 36;
    case 'F':
      return 40;
    case 'E':
      return 31;
    case 'C':
      return 36;
    case 'X':
      return 23;
    case 'D':
      return 19;
    case 'U':
      return 35;
    case 'P':
      return 44;
    case 'Q':
      return 40;
    case 'B':
      return 19;
    case 'I':
      return 50;
    case 'N':
      return 20;
    default:
      return 0;
  }
}

inline std::uint16_t byteSwap(std::uint16_t value) { return __builtin_bswap16(value); }
inline std::uint32_t byteSwap(std::uint32_t value) { return __builtin_bswap32(value); }
inline std::uint64_t byteSwap(std::uint64_t value) { return __builtin_bswap64(value); }

// The big-endian unsigned integer of `Bytes` bytes at `at`. On a
// little-endian machine, a load and a byte swap of the narrowest word that
// holds them: the compiler does not see one in the loop, which costs three
// instructions a byte.
template <size_t Bytes>
std::uint64_t bigEndian(const unsigned char* at) {
  static_assert(Bytes >= 1 && Bytes <= 8, "at most a 64-bit word");
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    using Word = std::conditional_t<Bytes <= 2, std::uint16_t,
                                    std::conditional_t<Bytes <= 4, std::uint32_t, std::uint64_t>>;
    Word value = 0;
    std::memcpy(&value, at, Bytes);
    return byteSwap(value) >> (8 * (sizeof(Word) - Bytes));
  } else {
    std::uint64_t value = 0;
    for (size_t i = 0; i < Bytes; ++i) {
      value = value << 8 | at[i];
    }
    return value;
  }
}

// One message, as the reader hands it out: valid until the next message.
class Message {
 public:
  Message() = default;
  Message(const unsigned char* bytes, size_t length, std::uint64_t offset)
      : mBytes(bytes), mLength(length), mOffset(offset) {}

  char type() const { return static_cast<char>(mBytes[0]); }
  size_t length() const { return mLength; }
  // The byte of the file (uncompressed) where the message's length starts.
  std::uint64_t offset() const { return mOffset; }

  std::uint16_t locate() const { return static_cast<std::uint16_t>(bigEndian<2>(mBytes + 1)); }
  // The six bytes at 5, read as the last six of the word at 3 (within the
  // header too): one load, where six bytes copied into a word take two
  // that the word's load must wait for.
  std::uint64_t timestamp() const {
    return bigEndian<8>(mBytes + 3) & ((std::uint64_t{1} << 48) - 1);
  }

  // Fields after the header, by offset and width (see NASDAQ's table).
  std::uint64_t u64(size_t at) const { return bigEndian<8>(mBytes + at); }
  std::uint32_t u32(size_t at) const {
    return static_cast<std::uint32_t>(bigEndian<4>(mBytes + at));
  }
  char letter(size_t at) const { return static_cast<char>(mBytes[at]); }
  // An 8-byte stock code without its padding spaces.
  std::string_view stock(size_t at) const {
    const std::string_view padded(reinterpret_cast<const char*>(mBytes + at), 8);
    const size_t last = padded.find_last_not_of(' ');
    return padded.substr(0, last == std::string_view::npos ? 0 : last + 1);
  }

 private:
  const unsigned char* mBytes = nullptr;
  size_t mLength = 0;
  std::uint64_t mOffset = 0;
};

// A stock code as any terminal or CSV reader shows it: every byte that is
// not printable ASCII, and the backslash, as \xNN.
inline std::string printableCode(std::string_view code) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : code) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= ' ' && byte <= '~' && c != '\\') {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    }
  }
  return shown;
}

}  // namespace limitbook_tools::itch

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_FORMAT_H_
