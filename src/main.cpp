#include <iostream>
#include <string>

#include "MyHelper.h"
#include "Tradehall.h"

int main(int /*argc*/, char* /*argv*/[]) {
  // Lines are read in bulk; nothing else uses C stdio.
  std::ios_base::sync_with_stdio(false);

  Talvoro::Exchange::Tradehall myTradehall;

  std::string line;
  while (std::getline(std::cin, line)) {
    Helper::processLine(line, myTradehall);
  }
  return 0;
}
