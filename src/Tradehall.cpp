#include "Tradehall.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace Talvoro::Exchange {

int Tradehall::mNextId = 0;
bool Tradehall::mIdsExhausted = false;

Tradehall::Tradehall() : Tradehall(std::vector<std::string>{"BHP", "RIO", "ANZ"}) {}

Tradehall::Tradehall(const std::vector<std::string>& symbols) {
  for (const std::string& code : symbols) {
    // A repeated code keeps its first book.
    const auto [book, added] = mOrderBooks.try_emplace(code);
    if (added) {
      book->second = std::make_unique<OrderBook>(code);
    }
    mSupportedStockCodes.push_back(code);
  }
}

Tradehall::~Tradehall() = default;

void Tradehall::AddOrder(const std::string& stockCode, bool bidSide, double price, long qty,
                         int clientOrderId) {
  if (mIdsExhausted) {
    if (onOrderAdded) {
      onOrderAdded(kNoOrderId, clientOrderId, eINTERNAL_SYSTEM_FAILURE);
    }
    return;
  }
  const int exchOrderId = getNextId();
  OrderBook* found = nullptr;
  const tCallBackErrorCodes code = validate(stockCode, price, qty, found);
  if (code == eNO_ERROR) {
    OrderBook& book = *found;
    mExchOrderIdToStockCode.set(exchOrderId, found);
    bool topUpdated = false;
    try {
      topUpdated = book.addOrder(bidSide, price, qty, clientOrderId, exchOrderId);
    } catch (...) {
      mExchOrderIdToStockCode.erase(exchOrderId);
      throw;
    }
    if (topUpdated) {
      publishBestPrice(book);
    }
  }
  if (onOrderAdded) {
    onOrderAdded(exchOrderId, clientOrderId, code);
  }
}

void Tradehall::RemoveOrder(int exchOrderId) {
  tCallBackErrorCodes code = eNONEXISTENT_ORDER;
  OrderBook* const* where = mExchOrderIdToStockCode.find(exchOrderId);
  if (where != nullptr) {
    OrderBook& book = **where;
    const bool topUpdated = book.removeOrder(exchOrderId);
    mExchOrderIdToStockCode.erase(exchOrderId);
    if (topUpdated) {
      publishBestPrice(book);
    }
    code = eNO_ERROR;
  }
  if (onOrderRemoved) {
    onOrderRemoved(exchOrderId, code);
  }
}

void Tradehall::registerOnOrderAdded(OrderAddedHandler _onOrderAdded) {
  onOrderAdded = std::move(_onOrderAdded);
}

void Tradehall::registerOnOrderRemoved(OrderRemovedHandler _onOrderRemoved) {
  onOrderRemoved = std::move(_onOrderRemoved);
}

void Tradehall::registerOnBestPriceFeed(BestPriceFeedHandler _onBestPriceFeed) {
  onBestPriceFeed = std::move(_onBestPriceFeed);
}

void Tradehall::unregisterOnOrderAdded() { onOrderAdded = nullptr; }
void Tradehall::unregisterOnOrderRemoved() { onOrderRemoved = nullptr; }
void Tradehall::unregisterOnBestPriceFeed() { onBestPriceFeed = nullptr; }

std::vector<DepthLevel> Tradehall::getDepth(const std::string& stockCode, bool bidSide,
                                            size_t maxLevels) const {
  const OrderBook* book = findBook(stockCode);
  return book == nullptr ? std::vector<DepthLevel>() : book->getDepth(bidSide, maxLevels);
}

size_t Tradehall::getOrderCount(const std::string& stockCode) const {
  const OrderBook* book = findBook(stockCode);
  return book == nullptr ? 0 : book->getOrderCount();
}

void Tradehall::verify() const {
  const auto fail = [](const char* what) { throw std::logic_error(what); };
  size_t resting = 0;
  for (const std::string& code : mSupportedStockCodes) {
    const auto book = mOrderBooks.find(code);
    if (book == mOrderBooks.end() || book->second->getStockCode() != code) {
      fail("supported stock without its book");
    }
  }
  for (const auto& [code, book] : mOrderBooks) {
    book->verify();
    resting += book->getOrderCount();
  }
  mExchOrderIdToStockCode.forEach([&](int id, const OrderBook* book) {
    const auto owner = mOrderBooks.find(book->getStockCode());
    if (owner == mOrderBooks.end() || owner->second.get() != book || !book->contains(id)) {
      fail("id map names a book that does not hold the order");
    }
  });
  if (resting != mExchOrderIdToStockCode.size()) {
    fail("books hold orders the id map does not know");
  }
}

void Tradehall::setNextIdForTesting(int nextId) {
  mNextId = nextId;
  mIdsExhausted = false;
}

int Tradehall::getNextId() {
  const int id = mNextId;
  if (id == std::numeric_limits<int>::max()) {
    mIdsExhausted = true;
  } else {
    ++mNextId;
  }
  return id;
}

IExchange::tCallBackErrorCodes Tradehall::validate(const std::string& stockCode, double price,
                                                   long qty, OrderBook*& book) const {
  book = findBook(stockCode);
  if (book == nullptr) {
    return eUNKNOWN_STOCK_CODE;
  }
  // Written as "not greater than" so that NaN fails too.
  if (!(price > 0)) {
    return eINVALID_ORDER_PRICE;
  }
  if (qty <= 0) {
    return eINVALID_ORDER_VOLUME;
  }
  return eNO_ERROR;
}

OrderBook* Tradehall::findBook(const std::string& stockCode) const {
  const auto entry = mOrderBooks.find(stockCode);
  return entry == mOrderBooks.end() ? nullptr : entry->second.get();
}

void Tradehall::publishBestPrice(const OrderBook& book) const {
  if (onBestPriceFeed) {
    onBestPriceFeed(book.getStockCode(), book.getTopBidPrice(), book.getTopBidVolume(),
                    book.getTopAskPrice(), book.getTopAskVolume());
  }
}

}  // namespace Talvoro::Exchange
