#include "Tradehall.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace Talvoro::Exchange {
namespace {

constexpr size_t kMaxBytes = std::numeric_limits<size_t>::max();

// a * b + c, or kMaxBytes when that does not fit.
size_t bytesOrMax(size_t a, size_t b, size_t c) {
  size_t product = 0;
  size_t sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) {
    return kMaxBytes;
  }
  return sum;
}

// The machine's physical memory in bytes; kMaxBytes when it cannot be told.
size_t physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) {
    return kMaxBytes;
  }
  return bytesOrMax(static_cast<size_t>(pages), static_cast<size_t>(pageSize), 0);
}

// The fewest bytes a reservation of `orders` and `levels` can take: the
// order and level records alone, without the indexes and ladders around
// them.
size_t leastReservedBytes(size_t orders, size_t levels) {
  return bytesOrMax(orders, sizeof(QueuedOrder), bytesOrMax(levels, sizeof(PriceRung), 0));
}

}  // namespace

int Tradehall::mNextId = 0;
bool Tradehall::mIdsExhausted = false;

Tradehall::Tradehall() : Tradehall(std::vector<std::string>{"BHP", "RIO", "ANZ"}) {}

Tradehall::Tradehall(const std::vector<std::string>& symbols)
    : Tradehall(symbols, IdCounter::kShared) {}

Tradehall::Tradehall(const std::vector<std::string>& symbols, IdCounter counter)
    : mOwnIds(counter == IdCounter::kOwn) {
  for (const std::string& code : symbols) {
    // A repeated code keeps its first book.
    const auto [entry, added] = mOrderBooks.try_emplace(code);
    if (added) {
      entry->second.book = std::make_unique<OrderBook>(code, mStore);
      entry->second.number = static_cast<std::uint32_t>(mBooksByNumber.size());
      mBooksByNumber.push_back(entry->second.book.get());
    }
    mSupportedStockCodes.push_back(code);
  }
}

// The books go with the store.
Tradehall::~Tradehall() { mStore.close(); }

void Tradehall::AddOrder(const std::string& stockCode, bool bidSide, double price, long qty,
                         int clientOrderId) {
  if (idsExhausted()) {
    if (onOrderAdded) {
      onOrderAdded(kNoOrderId, clientOrderId, eINTERNAL_SYSTEM_FAILURE);
    }
    return;
  }
  const int exchOrderId = getNextId();
  std::uint32_t bookNumber = kNoBook;
  const tCallBackErrorCodes code = validate(stockCode, price, qty, bookNumber);
  if (code == eNO_ERROR) {
    OrderBook& book = *mBooksByNumber[bookNumber];
    const OrderBook::Filed filed = book.fileOrder(bidSide, price, qty, exchOrderId);
    try {
      mExchOrderIdToSidePrice.set(exchOrderId, RestingAt{filed.order, bookNumber});
    } catch (...) {
      // Out of memory: the order leaves again, so the book stays whole.
      book.removeFiled(filed.order);
      throw;
    }
    if (filed.topMoved) {
      publishBestPrice(book);
    }
  }
  if (onOrderAdded) {
    onOrderAdded(exchOrderId, clientOrderId, code);
  }
}

void Tradehall::RemoveOrder(int exchOrderId) {
  tCallBackErrorCodes code = eNONEXISTENT_ORDER;
  RestingAt resting{};
  if (mExchOrderIdToSidePrice.take(exchOrderId, resting)) {
    // The book holds the order the id map held: its removal cannot fail.
    OrderBook& book = *mBooksByNumber[resting.book];
    const bool topUpdated = book.removeFiled(resting.order);
    if (topUpdated) {
      publishBestPrice(book);
    }
    code = eNO_ERROR;
  }
  if (onOrderRemoved) {
    onOrderRemoved(exchOrderId, code);
  }
}

IExchange::tCallBackErrorCodes Tradehall::reduceOrder(int exchOrderId, long qty) {
  const RestingAt* const resting = mExchOrderIdToSidePrice.find(exchOrderId);
  if (resting == nullptr) {
    return eNONEXISTENT_ORDER;
  }
  if (qty <= 0) {
    return eINVALID_ORDER_VOLUME;
  }
  OrderBook& book = *mBooksByNumber[resting->book];
  if (qty >= book.getFiled(resting->order).qty) {
    RemoveOrder(exchOrderId);
  } else if (book.reduceFiled(resting->order, qty)) {
    publishBestPrice(book);
  }
  return eNO_ERROR;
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
  const std::uint32_t number = findBook(stockCode);
  return number == kNoBook ? std::vector<DepthLevel>()
                           : mBooksByNumber[number]->getDepth(bidSide, maxLevels);
}

void Tradehall::getDepth(const std::string& stockCode, bool bidSide, size_t maxLevels,
                         std::vector<DepthLevel>& levels) const {
  const std::uint32_t number = findBook(stockCode);
  if (number == kNoBook) {
    levels.clear();
  } else {
    mBooksByNumber[number]->getDepth(bidSide, maxLevels, levels);
  }
}

size_t Tradehall::getOrderCount(const std::string& stockCode) const {
  const std::uint32_t number = findBook(stockCode);
  return number == kNoBook ? 0 : mBooksByNumber[number]->getOrderCount();
}

std::vector<Order> Tradehall::getOrders(const std::string& stockCode, bool bidSide,
                                        double price) const {
  const std::uint32_t number = findBook(stockCode);
  return number == kNoBook ? std::vector<Order>()
                           : mBooksByNumber[number]->getOrdersAt(bidSide, price);
}

DepthLevel Tradehall::getLevel(const std::string& stockCode, bool bidSide, double price) const {
  const std::uint32_t number = findBook(stockCode);
  return number == kNoBook ? DepthLevel{price, 0, 0}
                           : mBooksByNumber[number]->getLevelAt(bidSide, price);
}

std::optional<QueuePosition> Tradehall::getQueuePosition(int exchOrderId) const {
  const RestingAt* const resting = mExchOrderIdToSidePrice.find(exchOrderId);
  if (resting == nullptr) {
    return std::nullopt;
  }
  return mBooksByNumber[resting->book]->getQueuePositionOf(resting->order);
}

void Tradehall::reserve(size_t orders, size_t levels) {
  const size_t keptOrders = std::max(orders, mReservedOrders);
  const size_t keptLevels = std::max(levels, mReservedLevels);
  // Every reserved page is written: counts that cannot fit would be met
  // by the kernel's out-of-memory killer, not by std::bad_alloc.
  if (leastReservedBytes(keptOrders, keptLevels) > physicalMemory()) {
    throw std::bad_alloc();
  }
  try {
    reserveAll(keptOrders, keptLevels);
  } catch (const std::bad_alloc&) {
    // Back to the reservation before: the earlier sizes were met once.
    const size_t previousOrders = mReservedOrders;
    const size_t previousLevels = mReservedLevels;
    trim();
    reserveAll(previousOrders, previousLevels);
    mReservedOrders = previousOrders;
    mReservedLevels = previousLevels;
    throw;
  }
  mReservedOrders = keptOrders;
  mReservedLevels = keptLevels;
}

void Tradehall::reserveAll(size_t orders, size_t levels) {
  if (orders == 0 && levels == 0) {
    return;
  }
  mExchOrderIdToSidePrice.reserve(orders);
  mStore.reserve(orders, levels);
  OrderBook::reserveLadders(mStore, levels, mBooksByNumber.size());
  // On a virtual machine that keeps page tables of its own, memory written
  // long before may have to be mapped again on its next touch, some 200 us
  // for each 2 MB. What the first calls touch is written last: the id
  // table, touched at random, and the chunks the pools open next.
  mExchOrderIdToSidePrice.refresh();
  mStore.refresh();
}

void Tradehall::trim() {
  mExchOrderIdToSidePrice.trim();
  mStore.trim();
  mReservedOrders = 0;
  mReservedLevels = 0;
}

void Tradehall::verify() const {
  const auto fail = [](const char* what) { throw std::logic_error(what); };
  size_t resting = 0;
  size_t levels = 0;
  for (const std::string& code : mSupportedStockCodes) {
    const auto book = mOrderBooks.find(code);
    if (book == mOrderBooks.end() || book->second.book->getStockCode() != code) {
      fail("supported stock without its book");
    }
  }
  for (const auto& [code, entry] : mOrderBooks) {
    if (entry.number >= mBooksByNumber.size() || mBooksByNumber[entry.number] != entry.book.get()) {
      fail("book numbered wrongly");
    }
    entry.book->verify();
    resting += entry.book->getOrderCount();
    levels += entry.book->getLevelCount();
  }
  if (mBooksByNumber.size() != mOrderBooks.size()) {
    fail("numbered books that the exchange does not own");
  }
  mExchOrderIdToSidePrice.forEach([&](int id, const RestingAt& at) {
    if (at.book >= mBooksByNumber.size() || !mBooksByNumber[at.book]->holds(at.order) ||
        mBooksByNumber[at.book]->getFiled(at.order).exchOrderId != id) {
      fail("id map names a book that does not hold the order");
    }
  });
  // Each entry names a distinct order of its book, so equal counts mean
  // every resting order is mapped and the store holds nothing else.
  if (resting != mExchOrderIdToSidePrice.size() || resting != mStore.orders().size()) {
    fail("books hold orders the id map does not know");
  }
  if (levels != mStore.levels().size()) {
    fail("the store holds levels no book files");
  }
}

void Tradehall::setNextIdForTesting(int nextId) {
  mNextId = nextId;
  mIdsExhausted = false;
}

int Tradehall::getNextId() {
  int& next = mOwnIds ? mOwnNextId : mNextId;
  const int id = next;
  if (id == std::numeric_limits<int>::max()) {
    (mOwnIds ? mOwnIdsExhausted : mIdsExhausted) = true;
  } else {
    ++next;
  }
  return id;
}

IExchange::tCallBackErrorCodes Tradehall::validate(const std::string& stockCode, double price,
                                                   long qty, std::uint32_t& bookNumber) const {
  bookNumber = findBook(stockCode);
  if (bookNumber == kNoBook) {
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

std::uint32_t Tradehall::findBook(const std::string& stockCode) const {
  const auto entry = mOrderBooks.find(stockCode);
  return entry == mOrderBooks.end() ? kNoBook : entry->second.number;
}

void Tradehall::publishBestPrice(const OrderBook& book) const {
  if (onBestPriceFeed) {
    onBestPriceFeed(book.getStockCode(), book.getTopBidPrice(), book.getTopBidVolume(),
                    book.getTopAskPrice(), book.getTopAskVolume());
  }
}

}  // namespace Talvoro::Exchange
