#ifndef LIMITBOOK_TOOLS_LOBSTER_PAIR_FILES_H_
#define LIMITBOOK_TOOLS_LOBSTER_PAIR_FILES_H_

// One stock's pair of LOBSTER files, written under temporary names and
// named as LOBSTER names its own when committed:
// CODE_DATE_FROMMS_TOMS_message_LEVELS.csv and ..._orderbook_LEVELS.csv,
// FROMMS and TOMS the window's ends in milliseconds after midnight.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_PAIR_FILES_H_
