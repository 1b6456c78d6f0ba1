#ifndef LIMITBOOK_TOOLS_HISTORY_LOBSTER_HISTORY_H_
#define LIMITBOOK_TOOLS_HISTORY_LOBSTER_HISTORY_H_

// A LOBSTER pair's BookHistory: the book as limitbook replays the pair
// (corrected to the orderbook file's rows, when there is one), with the
// visible and hidden executions as its trades. Times that go back are
// taken as the time before them, as the fills do.

#include <string>

#include "history/BookHistory.h"
#include "io/InputFile.h"

namespace limitbook_tools {

// Throws ReplayError as the replay does (FileError for a file that cannot
// be read). `onInterrupt` as for LineFile, and called every 65,536
// messages too.
BookHistory lobsterHistory(const std::string& messagesPath, const std::string& orderbookPath,
                           const OnInterrupt& onInterrupt = {});

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_HISTORY_LOBSTER_HISTORY_H_
