#ifndef LIMITBOOK_TRADEHALL_EVENTS_H_
#define LIMITBOOK_TRADEHALL_EVENTS_H_

namespace Talvoro::Exchange {

class TradehallEvents {};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_TRADEHALL_EVENTS_H_
