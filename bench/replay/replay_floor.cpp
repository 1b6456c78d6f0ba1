// The floor of the LOBSTER replay: reads a message file and, when given,
// its orderbook file, and parses every field of every row, doing nothing
// else. Prints the rows and a checksum of the fields so that no work can
// be left out.
//
//   replay_floor <messages.csv> [orderbook.csv]
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Calls `row` with every line of the file at `path`, without its newline.
template <typename Row>
bool forEachLine(const char* path, Row row) {
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path, "rb"));
  if (file == nullptr) {
    std::perror(path);
    return false;
  }
  std::vector<char> buffer(size_t{1} << 20);
  size_t kept = 0;
  for (;;) {
    const size_t read = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file.get());
    const size_t end = kept + read;
    size_t begin = 0;
    for (const char* newline; (newline = static_cast<const char*>(std::memchr(
                                   buffer.data() + begin, '\n', end - begin))) != nullptr;) {
      const size_t at = static_cast<size_t>(newline - buffer.data());
      row(buffer.data() + begin, buffer.data() + at);
      begin = at + 1;
    }
    kept = end - begin;
    std::memmove(buffer.data(), buffer.data() + begin, kept);
    if (read == 0) {
      if (kept > 0) {
        row(buffer.data(), buffer.data() + kept);
      }
      return std::ferror(file.get()) == 0;
    }
    if (kept == buffer.size()) {
      buffer.resize(buffer.size() * 2);
    }
  }
}

// Parses every comma-separated integer of a row (a time's two parts as
// two), adding them to `sum`.
void parseRow(const char* begin, const char* end, long& sum) {
  while (begin < end) {
    long value = 0;
    const auto parsed = std::from_chars(begin, end, value);
    sum += value;
    begin = parsed.ptr + 1;  // past the comma or the time's point
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: replay_floor <messages.csv> [orderbook.csv]\n");
    return 2;
  }
  long rows = 0;
  long sum = 0;
  for (int file = 1; file < argc; ++file) {
    if (!forEachLine(argv[file], [&](const char* begin, const char* end) {
          parseRow(begin, end, sum);
          rows += file == 1 ? 1 : 0;
        })) {
      return 1;
    }
  }
  std::printf("%ld rows, checksum %ld\n", rows, sum);
  return 0;
}
