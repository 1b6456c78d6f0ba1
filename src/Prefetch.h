#ifndef LIMITBOOK_PREFETCH_H_
#define LIMITBOOK_PREFETCH_H_

// Asking for memory before it is needed.

namespace Talvoro::Exchange {

// Starts fetching the cache line that holds `at`: a hint that never faults
// and changes nothing else.
inline void prefetch(const void* at) {
  __builtin_prefetch(at);
  // GCC takes a function whose only effect is a prefetch for one without
  // effects, and drops the calls to it; an empty volatile statement keeps
  // them.
  __asm__ __volatile__("" : : "r"(at));
}

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_PREFETCH_H_
