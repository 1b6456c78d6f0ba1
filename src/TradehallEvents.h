#ifndef LIMITBOOK_TRADEHALL_EVENTS_H_
#define LIMITBOOK_TRADEHALL_EVENTS_H_

// The event printer: the exchange's callbacks as the console's output lines.

#include <iostream>
#include <string>

namespace Talvoro::Exchange {

// Prints the exchange's callbacks on an output stream (standard output
// unless another is given), one line each, and flushes every line at once
// so that a reader at the other end of a pipe sees a command's lines as
// soon as the command has been processed.
//
// The printer keeps no state and checks no value: whatever it is given is
// printed, with the stream's default formats (prices as %g). A result code
// outside the known ones prints as "other unknown reasons".
class TradehallEvents {
 public:
  // Prints on `out`, which must outlive the printer. Lines go straight to
  // the stream's buffer; its format state is never looked at.
  explicit TradehallEvents(std::ostream& out = std::cout) : mOut(out) {}

  // "[Added] exch id: <id>; client id: <id>", or an "[Add failed] ..." line.
  void orderAddedCallback(int exchOrderId, int clientOrderId, int errorCode);

  // "[Removed] exch id: <id>", or a "[Remove failed] ..." line.
  void orderRemovedCallback(int exchOrderId, int errorCode);

  // "[Best Price Updated]: <stock>; bid: <price>; vol: <volume>; ask:
  // <price>; vol: <volume>"; an empty side shows 0 and 0.
  void bestPriceFeedCallback(const std::string& stockCode, double bidPrice, long bidVolume,
                             double askPrice, long askVolume);

 private:
  std::ostream& mOut;
};

class Tradehall;

// Registers `events` for every callback of `exchange`: added, removed and
// best price, each passing its arguments on unchanged. `events` must
// outlive the registration.
void registerPrinter(Tradehall& exchange, TradehallEvents& events);

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_TRADEHALL_EVENTS_H_
