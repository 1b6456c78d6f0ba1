/*
 * Runs the program on stored input files and compares its standard output byte for byte with
 * stored ones, with the case list read from the test data directory at registration, so a new pair
 * of files is a new test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;
using limitbook_test::readFile;
using limitbook_test::runProgram;

// Every tests/e2e/<name>.in with the output it must produce, <name>.out.
std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(LIMITBOOK_TEST_DATA) / "e2e")) {
    if (entry.path().extension() == ".in") {
      names.push_back(entry.path().stem().string());
    }
  }
  // Directory iteration has no specified order; sorting keeps the order of the tests stable.
  std::sort(names.begin(), names.end());
  return names;
}

class EndToEndTest : public testing::TestWithParam<std::string> {};

TEST_P(EndToEndTest, OutputMatchesToTheByte) {
  const fs::path base = fs::path(LIMITBOOK_TEST_DATA) / "e2e" / GetParam();
  const auto result = runProgram(readFile(base.string() + ".in"));
  EXPECT_EQ(result.exitStatus, 0);
  // A dropped line is reported on standard error, so it fails here as well as in the status.
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output, readFile(base.string() + ".out"));
}

INSTANTIATE_TEST_SUITE_P(Files, EndToEndTest, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // The stem becomes part of the test's name, so it may hold letters,
                           // digits and underscores only.
                           return info.param;
                         });

TEST(ExampleTest, BundledExampleGivesTheOutputShownInTheReadme) {
  const auto result = runProgram(readFile(LIMITBOOK_TEST_DATA "/../examples/session.txt"));
  EXPECT_EQ(result.output, readFile(LIMITBOOK_TEST_DATA "/e2e/first_commands.out"));
}

}  // namespace
