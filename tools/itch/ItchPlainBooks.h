#ifndef LIMITBOOK_TOOLS_ITCH_ITCH_PLAIN_BOOKS_H_
#define LIMITBOOK_TOOLS_ITCH_ITCH_PLAIN_BOOKS_H_

// The simplest books an ITCH replay can keep: levels only, no queues. One
// hash map from reference to order, and per stock and side a B-tree from
// price to volume and order count. The ITCH benchmark's yardstick, and the
// model the fuzz target checks limitbook's books against.

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "itch/ItchFormat.h"

namespace limitbook_tools::itch {

class PlainBooks {
 public:
  struct Level {
    std::uint64_t volume = 0;
    std::uint32_t count = 0;
  };
  using Side = absl::btree_map<std::uint32_t, Level>;

  // Applies a message as ItchBooks does, faults aside: an add for a locate
  // that no R named, and a message about an order that is not live, change
  // nothing.
  void apply(const Message& m) {
    switch (m.type()) {
      case 'R':
        side(m.locate(), true);
        mNamed[m.locate()] = true;
        break;
      case 'A':
      case 'F':
        if (named(m.locate())) {
          add(m.u64(11), m.locate(), m.letter(19) == 'B', m.u32(32), m.u32(20));
        }
        break;
      case 'E':
      case 'C':
      case 'X':
        take(m.u64(11), m.u32(19));
        break;
      case 'D':
        take(m.u64(11), ~std::uint32_t{0});
        break;
      case 'U': {
        const auto found = mOrders.find(m.u64(11));
        if (found != mOrders.end()) {
          const Order order = found->second;
          take(m.u64(11), ~std::uint32_t{0});
          add(m.u64(19), order.locate, order.bid, m.u32(31), m.u32(27));
        }
        break;
      }
      default:
        break;
    }
  }

  size_t live() const { return mOrders.size(); }

  // One side of a named stock's book, best last for bids (a B-tree in
  // ascending price).
  const Side& levels(std::uint16_t locate, bool bid) const {
    return mSides[size_t{locate} * 2 + (bid ? 1 : 0)];
  }

 private:
  struct Order {
    std::uint32_t price;
    std::uint32_t shares;
    std::uint16_t locate;
    bool bid;
  };

  bool named(std::uint16_t locate) const { return locate < mNamed.size() && mNamed[locate]; }

  Side& side(std::uint16_t locate, bool bid) {
    const size_t at = size_t{locate} * 2 + (bid ? 1 : 0);
    if (at + 1 >= mSides.size()) {
      mSides.resize(at + 2);
      mNamed.resize(size_t{locate} + 1);
    }
    return mSides[at];
  }

  void add(std::uint64_t reference, std::uint16_t locate, bool bid, std::uint32_t price,
           std::uint32_t shares) {
    mOrders[reference] = Order{price, shares, locate, bid};
    Level& level = side(locate, bid)[price];
    level.volume += shares;
    ++level.count;
  }

  void take(std::uint64_t reference, std::uint32_t shares) {
    const auto found = mOrders.find(reference);
    if (found == mOrders.end()) {
      return;
    }
    Order& order = found->second;
    Side& prices = side(order.locate, order.bid);
    const auto level = prices.find(order.price);
    const std::uint32_t taken = std::min(shares, order.shares);
    level->second.volume -= taken;
    order.shares -= taken;
    if (order.shares == 0) {
      if (--level->second.count == 0) {
        prices.erase(level);
      }
      mOrders.erase(found);
    }
  }

  absl::flat_hash_map<std::uint64_t, Order> mOrders;
  std::vector<Side> mSides;  // by locate and side
  std::vector<bool> mNamed;  // by locate
};

}  // namespace limitbook_tools::itch

#endif  // LIMITBOOK_TOOLS_ITCH_ITCH_PLAIN_BOOKS_H_
