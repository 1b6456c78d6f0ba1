#ifndef LIMITBOOK_TOOLS_LOBSTER_CONVERTER_H_
#define LIMITBOOK_TOOLS_LOBSTER_CONVERTER_H_

// Turns LOBSTER message rows ("time,type,order id,size,price,direction")
// into limitbook commands for one stock, so that real order flow can be
// replayed through limitbook.
//
// limitbook gives every add the next exchange order id, so the converter
// predicts the id of each add it writes and removes orders by that id.
// A partial cancellation or execution that leaves shares is written as a
// removal and a new add of the remainder at the same price: the order
// loses its place in the queue, and the level keeps the venue's volume.

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace limitbook_tools {

// A row that is not a well-formed LOBSTER message; what() says why.
class MalformedRow : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LobsterConverter {
 public:
  // `firstExchangeId`: the id limitbook gives the first add written.
  explicit LobsterConverter(std::string stock, int firstExchangeId = 0);

  // Converts one row (without its newline) and appends its commands, each
  // ended by a newline, to `commands`; returns how many it appended.
  // Throws MalformedRow, appending nothing, for a row that does not parse.
  int convert(std::string_view row, std::string& commands);

  // The id limitbook will give the next add.
  int nextExchangeId() const { return mNextExchangeId; }

 private:
  // An order placed within the replay that is still resting.
  struct Resting {
    int exchOrderId;
    long price;  // dollars times 10,000
    long size;
    bool bid;
  };

  void add(long orderId, const Resting& order, std::string& commands);
  static void remove(int exchOrderId, std::string& commands);

  std::string mStock;
  int mNextExchangeId;
  std::unordered_map<long, Resting> mResting;  // by LOBSTER order id
};

}  // namespace limitbook_tools

#endif  // LIMITBOOK_TOOLS_LOBSTER_CONVERTER_H_
