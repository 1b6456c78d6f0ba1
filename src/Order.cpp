/*
 * Builds an order's record, keeping id, price and quantity exactly as given.
 */
#include "Order.h"

namespace Talvoro::Exchange {

Order::Order(int exchOrderId, double price, long qty)
    : mExchOrderId(exchOrderId), mPrice(price), mQty(qty) {}

}  // namespace Talvoro::Exchange
