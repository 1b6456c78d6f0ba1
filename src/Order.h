#ifndef LIMITBOOK_ORDER_H_
#define LIMITBOOK_ORDER_H_

// An order as the book reports it: exchange order id, price and quantity.

namespace Talvoro::Exchange {

// The record of one resting order. It never changes once built: a new
// price or quantity means a new order under a new exchange order id.
class Order {
 public:
  Order(int exchOrderId, double price, long qty);
  Order(const Order&) = default;
  Order& operator=(const Order&) = default;

  int getId() const { return mExchOrderId; }
  double getPrice() const { return mPrice; }
  long getQty() const { return mQty; }

 private:
  int mExchOrderId;
  double mPrice;
  long mQty;
};

}  // namespace Talvoro::Exchange

#endif  // LIMITBOOK_ORDER_H_
