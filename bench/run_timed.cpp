// Runs a command several times with its standard input and output taken
// from and sent to files, and prints the median wall time in seconds, the
// largest peak resident memory in kilobytes, and the median CPU time (user
// plus system) in seconds of the runs:
//
//   run_timed <runs> <input> <output> <command> [args...]
//   -> "<median seconds> <peak kB> <median cpu seconds>"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: run_timed <runs> <input> <output> <command> [args...]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<double> seconds;
  std::vector<double> cpuSeconds;
  long peakKb = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      const int in = open(argv[2], O_RDONLY);
      const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) {
        _exit(127);
      }
      execv(argv[4], argv + 4);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "run_timed: %s failed\n", argv[4]);
      return 1;
    }
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peakKb = std::max(peakKb, usage.ru_maxrss);
    const auto toSeconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    cpuSeconds.push_back(toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime));
  }
  std::sort(seconds.begin(), seconds.end());
  std::sort(cpuSeconds.begin(), cpuSeconds.end());
  std::printf("%.4f %ld %.4f\n", seconds[seconds.size() / 2], peakKb,
              cpuSeconds[cpuSeconds.size() / 2]);
  return 0;
}
