#ifndef LIMITBOOK_TOOLS_ITCH_LOBSTER_PAIR_FILES_H_
#define LIMITBOOK_TOOLS_ITCH_LOBSTER_PAIR_FILES_H_

// One stock's pair of LOBSTER files, written under temporary names and
// named as LOBSTER names its own when committed:
// CODE_DATE_FROMMS_TOMS_message_LEVELS.csv and ..._orderbook_LEVELS.csv,
// FROMMS and TOMS the window's ends in milliseconds after midnight.

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/FileIdentity.h"
#include "io/OutputFile.h"
#include "itch/ItchLobster.h"

namespace limitbook_tools {

// Whether `code` can name files: letters, digits, '.', '-', '_' and '+',
// not starting with '.'. A code from a file must never choose a path.
bool isFileSafeCode(std::string_view code);

class LobsterPairFiles {
 public:
  // The pair `stem` + "message_LEVELS.csv" and `stem` +
  // "orderbook_LEVELS.csv", created under temporary names. Throws
  // FileError.
  LobsterPairFiles(const std::string& stem, size_t levels);

  // Buffers one row; `book` holds 4 cells per level.
  void write(const LobsterRow& row, const std::int64_t* book);

  size_t rows() const { return mRows; }
  // The bytes of text buffered, not yet in the files.
  size_t buffered() const { return mMessageText.size() + mBookText.size(); }

  // Appends what is buffered to the files and frees the buffers' memory.
  // Throws FileError.
  void flush();
  // Makes every file of its file system durable (AtomicFile). Throws
  // FileError.
  void syncFileSystem() const { mMessages.syncFileSystem(); }
  // Renames both files to their names. Throws FileError.
  void commit();

 private:
  size_t mLevels;
  AtomicFile mMessages;
  AtomicFile mBook;
  std::string mMessageText;
  std::string mBookText;
  size_t mRows = 0;
};

// Whether `text` is a date as the pairs' names hold it: YYYY-MM-DD, month
// from 01 to 12, day from 01 to 31.
bool isDate(std::string_view text);

// The date a NASDAQ daily file's name starts with (MMDDYYYY), as
// YYYY-MM-DD; empty when the name starts otherwise.
std::string dateOfFileName(const std::string& path);

// The first input of `inputs` that a pair in `directory` of `date`, over
// `window`, at `levels` levels could replace: a file there whose name is
// a pair's of some stock. Empty when none is.
std::string inputAmongPairs(const std::string& directory, const std::string& date,
                            ItchLobster::Window window, size_t levels, const InputFiles& inputs);

// The LOBSTER pairs of one day's stocks, one for each stock chosen as the
// directory names it, renamed to their names all together or not at all. A
// stock costs a few dozen bytes until its first row; then its pair's files
// exist and its text is buffered, all pairs' together within a budget.
class LobsterPairSet {
 public:
  // Pairs in `directory` for `stocks` (every stock with a row, when
  // empty), named with `date`, over `window`, at `levels` levels. Removes
  // the temporary files that runs into `directory` left when they were
  // killed (those of processes that no longer exist). Throws FileError,
  // naming the directory, when it cannot take files: before any row.
  // REQUIRES: every code of `stocks` passes isFileSafeCode().
  LobsterPairSet(std::string directory, const std::vector<std::string>& stocks, std::string date,
                 ItchLobster::Window window, size_t levels);
  LobsterPairSet(const LobsterPairSet&) = delete;
  LobsterPairSet& operator=(const LobsterPairSet&) = delete;
  ~LobsterPairSet();

  // The sink for the stock `code`, or nullptr when it gets no rows (not
  // chosen, or named before). Its writes throw FileError. A code that
  // cannot name a file gets a sink that only counts its rows.
  RowSink* choose(std::string_view code);

  // Why stocks got no files since the last call, for the caller to show:
  // after commit(), each stock with rows whose code cannot name a file.
  std::vector<std::string> takeWarnings() { return std::move(mWarnings); }

  // Writes every pair out and makes it durable, then renames each to its
  // name. A failure before the renames, or a chosen stock never named in
  // `source` (its directory), leaves the directory as it was. Without a
  // list of stocks, those without rows get no files. Throws ReplayError.
  void commit(const std::string& source);

  // (code, rows) of every pair committed.
  std::vector<std::pair<std::string, size_t>> written() const;

 private:
  class Pair;
  struct Counted;

  // Flushes every pair's buffered text.
  void flushAll();

  std::string mDirectory;
  absl::flat_hash_set<std::string> mStocks;
  std::vector<std::string> mOrder;  // of mStocks, as given
  std::string mDate;
  ItchLobster::Window mWindow;
  size_t mLevels;
  std::vector<std::unique_ptr<Pair>> mPairs;
  std::vector<std::unique_ptr<Counted>> mUnnamable;
  absl::flat_hash_set<std::string> mNamed;  // codes with a pair
  size_t mBuffered = 0;                     // text bytes over all pairs
  std::vector<std::string> mWarnings;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_ITCH_LOBSTER_PAIR_FILES_H_
