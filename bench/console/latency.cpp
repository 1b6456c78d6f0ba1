// Times every AddOrder and RemoveOrder call of a command file on its own,
// in the exchange alone (no parsing, no output), and prints percentiles.
//
//   latency <runs> <commands> [reserved]
//                               p50 p99 p99.9 p99.99 max, in ns; with
//                               "reserved", the exchange first reserves the
//                               workload's peak of resting orders and levels
//   latency heap <commands>     heap in use (kB) with the empty exchange and
//                               after the commands
//   latency total <commands>    CPU seconds of all the calls in one pass,
//                               with callbacks that do nothing
//
// The commands are parsed before the clock starts. Each run is a fresh
// process, so first-touch costs of memory are not hidden; the program's own
// code is warmed first by a short run of the same calls on another
// exchange. A call's figure is its minimum over the runs, which filters out
// preemption.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "MyHelper.h"
#include "Tradehall.h"

namespace {

using Talvoro::Exchange::IExchange;
using Talvoro::Exchange::Tradehall;

// One exchange call, taken from a command line.
struct Call {
  bool add;
  bool bidSide;
  std::string stock;
  double price;
  long qty;
  int id;  // client order id for an add, exchange order id for a remove
};

// Records the calls a line makes instead of making them.
class Recorder : public IExchange {
 public:
  void AddOrder(const std::string& stockCode, bool bidSide, double price, long qty,
                int clientOrderId) override {
    calls.push_back({true, bidSide, stockCode, price, qty, clientOrderId});
  }
  void RemoveOrder(int exchOrderId) override {
    calls.push_back({false, false, "", 0.0, 0, exchOrderId});
  }
  std::vector<Call> calls;
};

std::vector<Call> readCalls(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "latency: cannot read %s\n", path);
    std::exit(2);
  }
  Recorder recorder;
  Helper::LineBuffers buffers;
  for (std::string line; std::getline(in, line);) {
    Helper::processLine(line, recorder, buffers);
  }
  return std::move(recorder.calls);
}

void silence(Tradehall& exchange) {
  exchange.registerOnOrderAdded([](int, int, int) {});
  exchange.registerOnOrderRemoved([](int, int) {});
  exchange.registerOnBestPriceFeed([](const std::string&, double, long, double, long) {});
}

void make(Tradehall& exchange, const Call& call) {
  if (call.add) {
    exchange.AddOrder(call.stock, call.bidSide, call.price, call.qty, call.id);
  } else {
    exchange.RemoveOrder(call.id);
  }
}

// The most orders and price levels that rest at once during the calls.
struct Peak {
  size_t orders = 0;
  size_t levels = 0;
};

Peak peakOf(const std::vector<Call>& calls) {
  Tradehall exchange({"BHP", "RIO", "ANZ"}, Tradehall::IdCounter::kOwn);
  using Level = std::tuple<std::string, bool, double>;
  std::map<int, Level> resting;
  std::map<Level, size_t> levels;
  Peak peak;
  const Call* current = nullptr;
  exchange.registerOnOrderAdded([&](int id, int, int code) {
    if (code == IExchange::eNO_ERROR) {
      const Level level{current->stock, current->bidSide, current->price};
      resting.emplace(id, level);
      ++levels[level];
    }
  });
  exchange.registerOnOrderRemoved([&](int id, int code) {
    if (code == IExchange::eNO_ERROR) {
      const auto order = resting.find(id);
      if (--levels[order->second] == 0) {
        levels.erase(order->second);
      }
      resting.erase(order);
    }
  });
  for (const Call& call : calls) {
    current = &call;
    make(exchange, call);
    peak.orders = std::max(peak.orders, resting.size());
    peak.levels = std::max(peak.levels, levels.size());
  }
  return peak;
}

// Keeps a value the compiler must compute.
volatile long volatileSink = 0;

// One run: every call's nanoseconds, written to `fd`. With a reservation
// of `peak`, made before the clock starts.
void timeCalls(const std::vector<Call>& calls, const Peak* peak, int fd) {
  std::vector<std::uint32_t> nanoseconds(calls.size());
  {
    // The same calls, a few thousand of them, load the code they run.
    Tradehall warmUp({"BHP", "RIO", "ANZ"}, Tradehall::IdCounter::kOwn);
    silence(warmUp);
    if (peak != nullptr) {
      warmUp.reserve(1000, 1000);
    }
    for (size_t i = 0; i < std::min<size_t>(calls.size(), 20000); ++i) {
      make(warmUp, calls[i]);
    }
  }
  Tradehall exchange({"BHP", "RIO", "ANZ"}, Tradehall::IdCounter::kOwn);
  silence(exchange);
  if (peak != nullptr) {
    exchange.reserve(peak->orders, peak->levels);
  }
  // The calls were read by the parent: on a virtual machine that keeps page
  // tables of its own, this process's first touch of each 2 MB of them
  // costs some 200 us, which is the harness's, not the exchange's.
  long touched = 0;
  for (const Call& call : calls) {
    touched += call.id + static_cast<long>(call.stock.size());
  }
  volatileSink = touched;
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    make(exchange, calls[i]);
    const auto took = std::chrono::steady_clock::now() - start;
    nanoseconds[i] = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
  }
  const char* bytes = reinterpret_cast<const char*>(nanoseconds.data());
  size_t left = nanoseconds.size() * sizeof(std::uint32_t);
  while (left > 0) {
    const ssize_t n = write(fd, bytes, left);
    if (n <= 0) {
      std::exit(1);
    }
    bytes += n;
    left -= static_cast<size_t>(n);
  }
}

std::vector<std::uint32_t> runOnce(const std::vector<Call>& calls, const Peak* peak) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::exit(1);
  }
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    timeCalls(calls, peak, fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::vector<std::uint32_t> nanoseconds(calls.size());
  char* bytes = reinterpret_cast<char*>(nanoseconds.data());
  size_t left = nanoseconds.size() * sizeof(std::uint32_t);
  while (left > 0) {
    const ssize_t n = read(fds[0], bytes, left);
    if (n <= 0) {
      std::fprintf(stderr, "latency: a run failed\n");
      std::exit(1);
    }
    bytes += n;
    left -= static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return nanoseconds;
}

size_t heapInUseKb() { return mallinfo2().uordblks / 1024; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "reserved")) {
    std::fprintf(stderr, "usage: latency <runs>|heap|total <commands> [reserved]\n");
    return 2;
  }
  const std::vector<Call> calls = readCalls(argv[2]);
  if (std::string(argv[1]) == "heap") {
    Tradehall exchange;
    silence(exchange);
    const size_t empty = heapInUseKb();
    for (const Call& call : calls) {
      make(exchange, call);
    }
    std::printf("%zu %zu\n", empty, heapInUseKb());
    return 0;
  }
  if (std::string(argv[1]) == "total") {
    Tradehall exchange;
    silence(exchange);
    const std::clock_t start = std::clock();
    for (const Call& call : calls) {
      make(exchange, call);
    }
    std::printf("%.4f\n", static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    return 0;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const Peak peak = argc == 4 ? peakOf(calls) : Peak();
  const Peak* reservation = argc == 4 ? &peak : nullptr;
  std::vector<std::uint32_t> best = runOnce(calls, reservation);
  for (int run = 1; run < runs; ++run) {
    const std::vector<std::uint32_t> next = runOnce(calls, reservation);
    for (size_t i = 0; i < best.size(); ++i) {
      best[i] = std::min(best[i], next[i]);
    }
  }
  std::sort(best.begin(), best.end());
  const auto at = [&best](double fraction) {
    return best[std::min(best.size() - 1, static_cast<size_t>(fraction * best.size()))];
  };
  std::printf("%u %u %u %u %u\n", at(0.5), at(0.99), at(0.999), at(0.9999), best.back());
  return 0;
}
