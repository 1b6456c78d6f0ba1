#ifndef LIMITBOOK_WORD_CUTTER_H_
#define LIMITBOOK_WORD_CUTTER_H_

// The console's word cutter: an input line cut at every single space into
// the words a command may use, without holding the line whole, and the
// byte helpers that write words over the strings that held the last ones.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace Helper {

// The most words any command uses: "buy <stock> <price> <qty> <clientOrderId>".
inline constexpr size_t kMaxWords = 5;

// A word or value that needed more storage than this gives it back once its
// line is done, so that one unusually long line does not hold memory for
// the rest of the run.
inline constexpr size_t kKeptCapacity = 4096;

namespace detail {

// Copies `size` bytes from `from` to `to`, which do not overlap. Up to 16
// bytes take two loads and two stores that may overlap each other, rather
// than a call into the C library: a command's words are that short.
inline void copyBytes(char* to, const char* from, size_t size) {
  const auto copyEnds = [to, from, size](auto chunk) {
    decltype(chunk) last;
    std::memcpy(&chunk, from, sizeof chunk);
    std::memcpy(&last, from + size - sizeof last, sizeof last);
    std::memcpy(to, &chunk, sizeof chunk);
    std::memcpy(to + size - sizeof last, &last, sizeof last);
  };
  if (size > 16) {
    std::memcpy(to, from, size);
  } else if (size >= 8) {
    copyEnds(std::uint64_t{});
  } else if (size >= 4) {
    copyEnds(std::uint32_t{});
  } else if (size > 0) {
    // One to three bytes: the first, the middle and the last are all.
    const char firstByte = from[0];
    const char middleByte = from[size / 2];
    const char lastByte = from[size - 1];
    to[0] = firstByte;
    to[size / 2] = middleByte;
    to[size - 1] = lastByte;
  }
}

// Sets `text` to the `size` bytes at `first`, writing over its bytes in its
// own storage where they fit: the words and values of a command are short,
// and a call into the library for each would cost more than the copy.
// Returns false when the string had to grow.
inline bool overwrite(std::string& text, const char* first, size_t size) {
  const size_t kept = std::min(size, text.size());
  copyBytes(text.data(), first, kept);
  if (size == kept) {
    text.erase(size);
    return true;
  }
  if (size <= text.capacity()) {
    for (const char* byte = first + kept; byte != first + size; ++byte) {
      text.push_back(*byte);
    }
    return true;
  }
  text.append(first + kept, size - kept);
  return false;
}

}  // namespace detail

// Cuts a line into words at every space, as boost::algorithm::split with
// is_any_of(" ") and token_compress_off does (k spaces give k + 1 words,
// and two adjacent spaces enclose an empty one), but keeps only the first
// kMaxWords words: no command looks further, so a line costs memory for the
// words its command may use, not for every word in it.
//
// A line may arrive in pieces, as it is read, so that it never has to be
// held whole. The words of a command are short enough to live inside their
// strings, so a steady stream of lines allocates nothing; a word that grew
// for an unusually long line gives its storage back when the next starts.
//
// Lines are cut into one of two lists of words, chosen by the line's first
// byte, so that removes (two words) and adds (five) each find their strings
// in place: one list shrunk for a short line would build its strings again
// for the next long one. Which list a line uses changes nothing else.
class WordCutter {
 public:
  WordCutter() = default;

  // Forgets the current line and starts an empty one (one empty word).
  void startLine() {
    if (mMayHaveGrown) {
      for (std::vector<std::string>& list : mLists) {
        for (std::string& word : list) {
          if (word.capacity() > kKeptCapacity) {
            std::string().swap(word);
          }
        }
      }
      mMayHaveGrown = false;
    }
    mList = kNoList;
    mCount = 1;
    mWritten = false;
    mFull = false;
  }

  // Appends the next piece of the current line; it holds no newline.
  // Throws std::bad_alloc when a kept word cannot grow; the line is then
  // incomplete and must be dropped.
  void append(std::string_view piece) {
    if (mFull || piece.empty()) {
      return;
    }
    if (mList == kNoList) {
      choose(piece[0]);
    }
    // The state lives in locals while the bytes are copied: a store of a
    // char may alias any member, and the compiler would read them again.
    std::vector<std::string>& list = mLists[mList];
    size_t count = mCount;
    bool written = mWritten;
    const char* next = piece.data();
    const char* const end = next + piece.size();
    for (;;) {
      const char* space = next;
      while (space != end && *space != ' ') {
        ++space;
      }
      if (space != next) {
        write(list, count - 1, written, next, space);
        written = true;
      }
      if (space == end) {
        break;
      }
      if (!written) {
        clearWord(list, count - 1);
      }
      if (count == kMaxWords) {
        mFull = true;  // every later word is skipped unseen
        written = true;
        break;
      }
      ++count;
      written = false;
      next = space + 1;
    }
    mCount = count;
    mWritten = written;
  }

  // The kept words of the line so far.
  std::vector<std::string>& words() {
    finishWord();
    std::vector<std::string>& list = mLists[mList];
    if (list.size() > mCount) {
      list.resize(mCount);
    }
    return list;
  }

  // Releases the storage of every word, keeping the line's word count.
  void release() {
    for (std::vector<std::string>& list : mLists) {
      for (std::string& word : list) {
        std::string().swap(word);
      }
    }
  }

 private:
  // The words of a line are written over those of the lines before, in the
  // strings' own storage: a command's words are short, and a call into the
  // library for each would cost more than copying its bytes.

  // Adds [first, last) to word `index` of `list`, after what this line
  // already `written` to it.
  void write(std::vector<std::string>& list, size_t index, bool written, const char* first,
             const char* last) {
    const auto size = static_cast<size_t>(last - first);
    if (written) {
      mMayHaveGrown = true;  // a word continued from an earlier piece
      list[index].append(first, size);
    } else if (index == list.size()) {
      list.emplace_back(first, size);
      mMayHaveGrown = mMayHaveGrown || size > kKeptCapacity;
    } else if (!detail::overwrite(list[index], first, size)) {
      mMayHaveGrown = true;
    }
  }

  // Makes word `index` of `list` empty.
  static void clearWord(std::vector<std::string>& list, size_t index) {
    if (index == list.size()) {
      list.emplace_back();
    } else {
      list[index].clear();
    }
  }

  // Makes the current word empty if nothing was written to it.
  void finishWord() {
    if (mWritten) {
      return;
    }
    if (mList == kNoList) {
      choose('\0');  // an empty line
    }
    mWritten = true;
    clearWord(mLists[mList], mCount - 1);
  }

  // Picks the list of a line that starts with `firstByte`.
  void choose(char firstByte) { mList = firstByte == 'r' ? 1 : 0; }

  // Each list holds the words of the last line cut into it; a line's words
  // are written over them.
  std::vector<std::string> mLists[2];
  static constexpr size_t kNoList = 2;
  size_t mList = kNoList;      // the index of the current line's list, once chosen
  size_t mCount = 1;           // the words begun on the current line
  bool mWritten = false;       // whether the mCount-th word holds this line's bytes
  bool mFull = false;          // whether the rest of the line is skipped
  bool mMayHaveGrown = false;  // whether a word may hold more than kKeptCapacity
};

}  // namespace Helper

#endif  // LIMITBOOK_WORD_CUTTER_H_
