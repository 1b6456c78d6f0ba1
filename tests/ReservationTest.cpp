#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Tradehall.h"

namespace Talvoro::Exchange {
namespace {

// Under AddressSanitizer the sanitizer's allocator and shadow memory map and
// fault in pages of their own as the program runs: the promise is about the
// exchange's memory, so there only the books' soundness is checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSystemMemoryIsTheProgramsOwn = false;
#else
constexpr bool kSystemMemoryIsTheProgramsOwn = true;
#endif

// The process's memory maps, heap included, as text: any memory taken from
// the system changes them.
std::string memoryMaps() {
  std::ifstream maps("/proc/self/maps");
  return std::string(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>());
}

long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// The heap's bytes in use: memory taken from the heap, even where the heap
// had it already, changes it.
size_t heapInUse() { return mallinfo2().uordblks; }

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

constexpr size_t kOrders = 30000;
constexpr size_t kLevels = 20000;

// Drives an exchange with random adds and removes over every stock, both
// sides, scattered prices and scattered live ids, never resting more than
// kOrders orders at kLevels levels in any one book; a removal takes a
// random resting order. Its own memory is taken before it runs.
class Churn {
 public:
  Churn(Tradehall& exchange, std::vector<std::string> codes)
      : mExchange(exchange), mCodes(std::move(codes)) {
    // Filled once, so that the test's own list is in place before the
    // faults are counted.
    mResting.assign(kOrders, 0);
    mResting.clear();
    // Half the levels per stock and side: one book has at most kLevels.
    for (size_t i = 0; i < kLevels / 2; ++i) {
      mPrices.push_back(1.0 + static_cast<double>(i) * 0.37);
    }
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      const bool add =
          mResting.size() < kLevels / 2 || (mResting.size() < kOrders && mRandom() % 2 == 0);
      if (add) {
        mExchange.AddOrder(mCodes[mRandom() % mCodes.size()], mRandom() % 2 == 0,
                           mPrices[mRandom() % mPrices.size()], 100, 0);
        mResting.push_back(mNextId++);
      } else {
        const size_t pick = mRandom() % mResting.size();
        mExchange.RemoveOrder(mResting[pick]);
        mResting[pick] = mResting.back();
        mResting.pop_back();
      }
    }
  }

 private:
  Tradehall& mExchange;
  std::mt19937_64 mRandom{7};
  const std::vector<std::string> mCodes;
  std::vector<double> mPrices;
  std::vector<int> mResting;
  int mNextId = 0;
};

// Orders spread over every book, or all in one.
class ReservationTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ReservationTest, NoMemoryFromTheSystemWhileWithinTheReservation) {
  {
    // The program's own pages are loaded on first use: use them first, on
    // the roads with and without a reservation.
    Tradehall warmUp({"BHP", "RIO", "ANZ"}, Tradehall::IdCounter::kOwn);
    Churn(warmUp, {"BHP", "RIO", "ANZ"}).run(50000);
    warmUp.reserve(kOrders, kLevels);
    Churn(warmUp, {"BHP", "RIO", "ANZ"}).run(50000);
    pageFaults();
    heapInUse();
  }
  Tradehall exchange({"BHP", "RIO", "ANZ"}, Tradehall::IdCounter::kOwn);
  Churn churn(exchange, GetParam());
  const long before = residentKb();
  exchange.reserve(kOrders, kLevels);
  const long reserved = residentKb();
  const std::string maps = memoryMaps();
  const size_t heap = heapInUse();
  const long faults = pageFaults();
  churn.run(300000);
  const long faultsAfter = pageFaults();
  const size_t heapAfter = heapInUse();
  const std::string mapsAfter = memoryMaps();
  if (kSystemMemoryIsTheProgramsOwn) {
    EXPECT_EQ(faultsAfter - faults, 0);
    EXPECT_EQ(heapAfter, heap);
    EXPECT_EQ(mapsAfter, maps);
  }
  EXPECT_NO_THROW(exchange.verify());

  // What was kept goes back with trim, and memory follows the orders again.
  exchange.trim();
  if (kSystemMemoryIsTheProgramsOwn) {
    EXPECT_LT(residentKb() - before, (reserved - before) / 2);
  }
  EXPECT_NO_THROW(exchange.verify());
  churn.run(10000);
  EXPECT_NO_THROW(exchange.verify());
}

INSTANTIATE_TEST_SUITE_P(Spreads, ReservationTest,
                         testing::Values(std::vector<std::string>{"BHP", "RIO", "ANZ"},
                                         std::vector<std::string>{"RIO"}));

TEST(ReservationFailureTest, AReservationThatCannotBeMetThrowsAndKeepsTheEarlierOne) {
  Tradehall exchange({"BHP"}, Tradehall::IdCounter::kOwn);
  exchange.reserve(1000, 1000);
  exchange.AddOrder("BHP", true, 10.0, 5, 0);
  // As many orders or levels as the machine has bytes cannot fit: refused
  // at once, before the kernel's out-of-memory killer would end the test.
  const size_t memory =
      static_cast<size_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (const auto& [orders, levels] : {std::pair<size_t, size_t>{size_t{1} << 40, 1},
                                       {0, memory},
                                       {memory, 0},
                                       {memory, memory}}) {
    EXPECT_THROW(exchange.reserve(orders, levels), std::bad_alloc) << orders << " " << levels;
  }
  EXPECT_EQ(exchange.getOrderCount("BHP"), 1U);
  const std::string maps = memoryMaps();
  const long faults = pageFaults();
  for (int id = 1; id < 999; ++id) {
    exchange.AddOrder("BHP", id % 2 == 0, 10.0 + id, 5, id);
  }
  if (kSystemMemoryIsTheProgramsOwn) {
    EXPECT_EQ(pageFaults() - faults, 0);
    EXPECT_EQ(memoryMaps(), maps);
  }
  EXPECT_NO_THROW(exchange.verify());
}

// A reserve after the books have used and freed reserved memory (ladder
// nodes, records, id pages) prepares it again without touching what the
// containers keep for themselves in it; under AddressSanitizer a write to
// memory the B-tree poisoned would stop here.
TEST(ReservationRepeatTest, ReserveAgainAfterChurnKeepsTheBooksWhole) {
  Tradehall exchange({"BHP", "RIO"}, Tradehall::IdCounter::kOwn);
  exchange.reserve(2000, 2000);
  for (int round = 0; round < 3; ++round) {
    for (int id = 0; id < 1500; ++id) {
      exchange.AddOrder(id % 2 == 0 ? "BHP" : "RIO", id % 3 == 0, 1.0 + id, 5, id);
    }
    for (int id = round * 1500; id < (round + 1) * 1500; ++id) {
      exchange.RemoveOrder(id);
    }
    exchange.reserve(2000 + static_cast<size_t>(round) * 1000, 3000);
    EXPECT_NO_THROW(exchange.verify());
  }
  EXPECT_EQ(exchange.getOrderCount("BHP") + exchange.getOrderCount("RIO"), 0U);
}

}  // namespace
}  // namespace Talvoro::Exchange
