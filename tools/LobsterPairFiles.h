#ifndef LIMITBOOK_TOOLS_LOBSTER_PAIR_FILES_H_
#define LIMITBOOK_TOOLS_LOBSTER_PAIR_FILES_H_

// One stock's pair of LOBSTER files, written under temporary names and
// named as LOBSTER names its own when committed:
// CODE_DATE_FROMMS_TOMS_message_LEVELS.csv and ..._orderbook_LEVELS.csv,
// FROMMS and TOMS the window's ends in milliseconds after midnight.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ItchLobster.h"
#include "OutputFile.h"

namespace limitbook_tools {

// Whether `code` can name files: letters, digits, '.', '-', '_' and '+',
// not starting with '.'. A code from a file must never choose a path.
bool isFileSafeCode(std::string_view code);

class LobsterPairFiles : public RowSink {
 public:
  // The pair for `code` in `directory` (`date` as YYYY-MM-DD, `from` and
  // `to` in nanoseconds after midnight). REQUIRES: isFileSafeCode(code).
  // Throws FileError.
  LobsterPairFiles(const std::string& directory, std::string_view code, const std::string& date,
                   std::uint64_t from, std::uint64_t to, size_t levels);

  void write(const LobsterRow& row, const std::int64_t* book) override;

  size_t rows() const { return mRows; }

  // Writes what is buffered and renames both files. Throws ReplayError.
  void commit();
  // Removes both files after a commit.
  void withdraw();

  const std::string& messagePath() const { return mMessages.path(); }
  const std::string& bookPath() const { return mBook.path(); }

 private:
  static constexpr size_t kBlock = size_t{16} << 10;

  size_t mLevels;
  AtomicFile mMessages;
  AtomicFile mBook;
  std::string mMessageText;
  std::string mBookText;
  size_t mRows = 0;
};

// The date a NASDAQ daily file's name starts with (MMDDYYYY), as
// YYYY-MM-DD; empty when the name starts otherwise.
std::string dateOfFileName(const std::string& path);

// The LOBSTER pairs of one day's stocks, one for each stock chosen as the
// directory names it, renamed to their names all together or not at all.
class LobsterPairSet {
 public:
  // Pairs in `directory` for `stocks` (every stock with a row, when
  // empty), named with `date`, over `window`, at `levels` levels.
  // REQUIRES: every code of `stocks` passes isFileSafeCode().
  LobsterPairSet(std::string directory, std::vector<std::string> stocks, std::string date,
                 ItchLobster::Window window, size_t levels);

  // The sink for the stock `code`, or nullptr when it gets no rows (not
  // chosen, not a file name, or named before). Throws FileError.
  RowSink* choose(std::string_view code);

  // Why stocks got no files since the last call, for the caller to show.
  std::vector<std::string> takeWarnings() { return std::move(mWarnings); }

  // Renames every pair to its name: all of them, or none when one fails or
  // a chosen stock was never named in `source` (its directory). Without a
  // list of stocks, those without rows get no files. Throws ReplayError.
  void commit(const std::string& source);

  // (code, rows) of every pair committed.
  std::vector<std::pair<std::string, size_t>> written() const;

 private:
  struct Pair {
    std::string code;
    std::unique_ptr<LobsterPairFiles> files;
    bool committed = false;
  };

  std::string mDirectory;
  std::vector<std::string> mStocks;
  std::string mDate;
  ItchLobster::Window mWindow;
  size_t mLevels;
  std::vector<Pair> mPairs;
  std::vector<std::string> mWarnings;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_PAIR_FILES_H_
