#ifndef LIMITBOOK_TOOLS_IO_PROGRESS_LINE_H_
#define LIMITBOOK_TOOLS_IO_PROGRESS_LINE_H_

// A progress line on standard error for long reads, drawn only when
// standard error is a terminal: bytes read of the file's size, the rate of
// messages, and the time left.

#include <chrono>
#include <cstdint>

namespace limitbook_tools {

class ProgressLine {
 public:
  // For a file of `size` bytes (0: unknown, no share or time left).
  explicit ProgressLine(std::uint64_t size);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Erases the line.
  ~ProgressLine() { clear(); }

  // Redraws the line, at most a few times a second.
  void update(std::uint64_t bytesRead, std::uint64_t messages);

  // Erases the line, so that what is printed next starts at the margin.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;

  bool mShown;
  std::uint64_t mSize;
  Clock::time_point mStarted;
  Clock::time_point mNextDraw;
  bool mDrawn = false;
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_IO_PROGRESS_LINE_H_
