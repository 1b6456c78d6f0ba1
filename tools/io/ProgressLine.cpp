/*
 * Draws one line on standard error and overwrites it in place. update() can be called for every
 * message, as it returns early until the next redraw is due. clear() wipes the line before other
 * output.
 */
#include "io/ProgressLine.h"

#include <unistd.h>

#include <cstdio>

namespace limitbook_tools {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(250);
constexpr double kMegabyte = 1e6;

}  // namespace

ProgressLine::ProgressLine(std::uint64_t size)
    : mShown(::isatty(STDERR_FILENO) == 1),
      mSize(size),
      mStarted(Clock::now()),
      mNextDraw(mStarted + kRedraw) {}

void ProgressLine::update(std::uint64_t bytesRead, std::uint64_t messages) {
  if (!mShown) {
    return;
  }
  const Clock::time_point now = Clock::now();
  if (now < mNextDraw) {
    return;
  }
  // The first draw comes 250 ms after the start, so seconds is above zero in the divisions below.
  mNextDraw = now + kRedraw;
  const double seconds = std::chrono::duration<double>(now - mStarted).count();
  const double rate = static_cast<double>(messages) / seconds;
  const double megabytes = static_cast<double>(bytesRead) / kMegabyte;
  // A file that has grown past its first size gets the short form, without a share.
  if (mSize > 0 && bytesRead <= mSize) {
    const double done = static_cast<double>(bytesRead) / static_cast<double>(mSize);
    // With a quarter done after 10 s, 10 * 0.75 / 0.25 leaves 30 s.
    const double left = done > 0 ? seconds * (1 - done) / done : 0;
    std::fprintf(stderr, "\r\033[K%.0f of %.0f MB (%.0f%%), %.2fM messages/s, %.0f s left",
                 megabytes, static_cast<double>(mSize) / kMegabyte, done * 100, rate / 1e6, left);
  } else {
    std::fprintf(stderr, "\r\033[K%.0f MB, %.2fM messages/s", megabytes, rate / 1e6);
  }
  std::fflush(stderr);
  mDrawn = true;
}

void ProgressLine::clear() {
  if (mDrawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    mDrawn = false;
  }
}

}  // namespace limitbook_tools
