// The exchange in Python: limitbook.Exchange, driven in-process, and
// limitbook.run, the console program's whole road (parser, exchange,
// printer) as a function.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "IExchange.h"
#include "MyHelper.h"
#include "Tradehall.h"
#include "TradehallEvents.h"

namespace limitbook_python {

namespace {

using Talvoro::Exchange::IExchange;
using Talvoro::Exchange::Tradehall;

// A stock code from Python: a str, as UTF-8. Anything else raises TypeError
// before a request starts, so that every code in a book can be handed back
// to a callback as the str it was.
std::string stockCode(const py::handle& code) {
  // The requests and views take the stock as a py::object so that this check decides: pybind11's
  // own conversion to std::string would let bytes through as well.
  if (!PyUnicode_Check(code.ptr())) {
    throw py::type_error("a stock code is a str, not " +
                         std::string(py::str(py::type::of(code).attr("__name__"))));
  }
  // The buffer belongs to the str object and lives as long as it does, so the return below copies
  // it. Passing the size along keeps a code with a NUL character in it whole.
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(code.ptr(), &size);
  // A str that has no UTF-8 form, such as a lone surrogate, gives null with the Python error
  // already set; error_already_set carries that error on to the caller.
  if (data == nullptr) {
    throw py::error_already_set();
  }
  return {data, static_cast<size_t>(size)};
}

// The stock list of Exchange(stocks): None for the default, else a list or
// tuple of str.
std::vector<std::string> stockCodes(const py::handle& stocks) {
  if (stocks.is_none()) {
    return {"BHP", "RIO", "ANZ"};
  }
  // A str is a sequence too: taken as a list, "BHP" would become the three stocks "B", "H" and
  // "P".
  if (!py::isinstance<py::list>(stocks) && !py::isinstance<py::tuple>(stocks)) {
    throw py::type_error("the stock list is a list or tuple of str, not " +
                         std::string(py::str(py::type::of(stocks).attr("__name__"))));
  }
  std::vector<std::string> codes;
  for (const py::handle code : stocks) {
    codes.push_back(stockCode(code));
  }
  return codes;
}

// An exchange driven from Python. The C++ callbacks are registered once and
// call whichever Python callables the attributes hold at that moment.
class PyExchange {
 public:
  // The lambdas registered here keep `this`, so the object must stay at the address it was built
  // at; defineExchange builds it on the heap and hands over the pointer. The attributes are looked
  // up at each call, so assigning one from Python takes effect without registering again.
  PyExchange(const std::vector<std::string>& stocks, py::tuple results)
      : mExchange(stocks), mResults(std::move(results)) {
    // Each callable is held for its call: the callback may replace the
    // attribute that was its only reference.
    mExchange.registerOnOrderAdded([this](int exchOrderId, int clientOrderId, int code) {
      const py::object callback = onOrderAdded;
      if (!callback.is_none()) {
        callback(exchOrderId, clientOrderId, result(code));
      }
    });
    mExchange.registerOnOrderRemoved([this](int exchOrderId, int code) {
      const py::object callback = onOrderRemoved;
      if (!callback.is_none()) {
        callback(exchOrderId, result(code));
      }
    });
    mExchange.registerOnBestPriceFeed(
        [this](const std::string& stock, double bid, long bidVolume, double ask, long askVolume) {
          const py::object callback = onBestPrice;
          if (!callback.is_none()) {
            callback(stock, bid, bidVolume, ask, askVolume);
          }
        });
  }

  void addOrder(const py::object& stock, bool bidSide, double price, long qty, int clientOrderId) {
    // Converted before the request is marked, so a wrong type raises TypeError without touching
    // the exchange, even when the call comes from a callback.
    const std::string code = stockCode(stock);
    // The guard needs a name: it has to live until the end of the method, while the callbacks run.
    // An unnamed temporary would clear the busy mark before AddOrder began.
    const Request request(*this, "add_order");
    mExchange.AddOrder(code, bidSide, price, qty, clientOrderId);
  }

  void removeOrder(int exchOrderId) {
    const Request request(*this, "remove_order");
    mExchange.RemoveOrder(exchOrderId);
  }

  py::object reduceOrder(int exchOrderId, long qty) {
    const Request request(*this, "reduce_order");
    // The code comes back as the return value, unlike an add or a removal, which answer through
    // their callbacks. A cut that takes the whole order also fires on_order_removed before this
    // returns.
    return result(mExchange.reduceOrder(exchOrderId, qty));
  }

  void reserve(size_t orders, size_t levels) {
    // No callback is fired here, yet the exchange is claimed all the same: called from within a
    // callback, this would change the books' memory in the middle of the request that is under
    // way.
    const Request request(*this, "reserve");
    mExchange.reserve(orders, levels);
  }

  void trim() {
    const Request request(*this, "trim");
    mExchange.trim();
  }

  // Like the other views, this takes no Request, which is what lets a callback read the book. With
  // bids of 100 and 25 at 10.5 and 40 at 10.25, it returns [(10.5, 125, 2), (10.25, 40, 1)] for
  // five levels.
  py::list depth(const py::object& stock, bool bidSide, size_t maxLevels) const {
    py::list levels;
    for (const Talvoro::Exchange::DepthLevel& level :
         mExchange.getDepth(stockCode(stock), bidSide, maxLevels)) {
      levels.append(py::make_tuple(level.price, level.volume, level.orders));
    }
    return levels;
  }

  py::list queue(const py::object& stock, bool bidSide, double price) const {
    // The tuples are copies of the id and the open quantity, so the list stays as it was when
    // later requests change the queue.
    py::list orders;
    for (const Talvoro::Exchange::Order& order :
         mExchange.getOrders(stockCode(stock), bidSide, price)) {
      orders.append(py::make_tuple(order.getId(), order.getQty()));
    }
    return orders;
  }

  py::object queuePosition(int exchOrderId) const {
    // Empty when the id rests nowhere, which becomes None, so that it can't be confused with the
    // front of a queue, (0, 0). An order behind two others of 100 and 25 gives (2, 125).
    const auto position = mExchange.getQueuePosition(exchOrderId);
    if (!position) {
      return py::none();
    }
    return py::make_tuple(position->rank, position->volumeAhead);
  }

  size_t orderCount(const py::object& stock) const {
    return mExchange.getOrderCount(stockCode(stock));
  }

  // The callbacks; None silences one.
  py::object onOrderAdded = py::none();
  py::object onOrderRemoved = py::none();
  py::object onBestPrice = py::none();

  // For the garbage collector: the callables may refer back to the exchange.
  int traverse(visitproc visit, void* arg) const {
    // Py_VISIT returns from this method when `visit` gives a nonzero value, and it uses the names
    // `visit` and `arg` as they stand, so the parameters can't be renamed. A new attribute that
    // holds a Python object which may refer back to the exchange needs a line here and one in
    // clear().
    Py_VISIT(onOrderAdded.ptr());
    Py_VISIT(onOrderRemoved.ptr());
    Py_VISIT(onBestPrice.ptr());
    return 0;
  }
  // Breaks cycles such as an exchange whose callback is a closure over that same exchange. The
  // attributes become None and not null, so the callbacks' is_none() test still holds if the
  // exchange is used afterwards.
  void clear() {
    onOrderAdded = py::none();
    onOrderRemoved = py::none();
    onBestPrice = py::none();
  }

 private:
  // Marks a request under way: the books are mid-change while its callbacks
  // run, so neither a callback nor another thread (which runs while a
  // callback waits) may start another request on this exchange.
  class Request {
   public:
    // The test and the setting of the mark need no lock of their own, as the methods run with the
    // interpreter lock held. That lock can pass to another thread while a callback runs Python
    // code, and the mark is what stops the other thread then.
    Request(PyExchange& exchange, const char* what) : mExchange(exchange) {
      if (mExchange.mBusy) {
        // Python sees this as a RuntimeError. Because the constructor throws, the destructor does
        // not run for this guard, and the mark of the request already under way stays set.
        throw std::runtime_error(std::string("limitbook.Exchange.") + what +
                                 (mExchange.mBusyThread == std::this_thread::get_id()
                                      ? "() called from a callback of the same exchange"
                                      : "(): the exchange is in use by another thread"));
      }
      mExchange.mBusy = true;
      mExchange.mBusyThread = std::this_thread::get_id();
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    // Runs as well when a callback's exception unwinds through the request, so the exchange can be
    // used again afterwards. The thread id is left behind, since it is read only while the mark is
    // set.
    ~Request() { mExchange.mBusy = false; }

   private:
    PyExchange& mExchange;
  };

  // The code is the index into the tuple, so `results` must list the members by value from 0
  // without gaps: code 2 returns mResults[2]. A code outside the tuple, a negative one included,
  // is handed out as a plain int and not raised as an error.
  py::object result(int code) const {
    if (code >= 0 && static_cast<size_t>(code) < mResults.size()) {
      return mResults[static_cast<size_t>(code)];
    }
    return py::int_(code);
  }

  Tradehall mExchange;
  py::tuple mResults;  // limitbook.Result's members, by value
  bool mBusy = false;
  std::thread::id mBusyThread;  // the thread whose request is under way
};

// How many lines run between two looks at Python's pending signals.
constexpr size_t kLinesBetweenSignalChecks = size_t{1} << 16;

// The console program's output for `lines`, started afresh: the same
// parser, exchange and printer, ids from 0 on a counter of its own, for
// the stock codes `stocks`. Runs
// without the interpreter lock and stops at a signal whose handler raises.
std::vector<std::string> runLines(const std::string& input,
                                  const std::vector<std::string>& stocks) {
  // The order of these matters: the exchange calls the printer and the printer writes to the
  // stream, so each is declared after what it uses and destroyed before it.
  std::ostringstream out;
  Talvoro::Exchange::TradehallEvents events(out);
  Tradehall exchange(stocks, Tradehall::IdCounter::kOwn);
  Talvoro::Exchange::registerPrinter(exchange, events);
  Helper::LineBuffers buffers;
  std::string_view rest(input);
  for (size_t count = 1; !rest.empty(); ++count) {
    if (count % kLinesBetweenSignalChecks == 0) {
      // Throws when a handler raised. The exception leaves the function, and the output gathered
      // so far is dropped with the stream.
      checkSignals();
    }
    const size_t end = rest.find('\n');
    // The piece is a view into `input`, so no line is copied on the way to the parser. When no
    // newline is left, `end` is npos and substr takes all the rest.
    Helper::processLine(rest.substr(0, end), exchange, buffers);
    // The case for npos is needed because npos + 1 wraps to 0: nothing would be removed and the
    // loop would not end. For "a\nb", the first pass removes 2 characters and the second the last
    // one.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  std::vector<std::string> printed;
  std::istringstream text(out.str());
  // The newline that ends the last printed line does not produce an extra empty string. Moving
  // `line` out is fine, since getline clears it before filling it again.
  for (std::string line; std::getline(text, line);) {
    printed.push_back(std::move(line));
  }
  return printed;
}

// Joins the items of `lines` into the console's input: each item a line
// (or, with newlines in it, several), str items as UTF-8.
std::string gatherInput(const py::iterable& lines) {
  // Everything is copied into one C++ string here, because walking the iterable may run Python
  // code and the items are Python objects: neither may happen once the interpreter lock is
  // released.
  std::string input;
  for (const py::handle item : lines) {
    if (py::isinstance<py::bytes>(item)) {
      char* data = nullptr;
      Py_ssize_t size = 0;
      // The result needs no check: the item is known to be bytes, and with a size pointer given,
      // NUL bytes inside are accepted.
      PyBytes_AsStringAndSize(item.ptr(), &data, &size);
      input.append(data, static_cast<size_t>(size));
    } else if (py::isinstance<py::str>(item)) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
      if (data == nullptr) {
        throw py::error_already_set();
      }
      input.append(data, static_cast<size_t>(size));
    } else {
      throw py::type_error("limitbook.run() takes lines as str or bytes, not " +
                           std::string(py::str(py::type::of(item).attr("__name__"))));
    }
    // Keeps neighbouring items from running together into one line. It is added even when the item
    // ends in a newline, so "x\n" becomes the line "x" and an empty line, and both go to the
    // parser.
    input.push_back('\n');
  }
  return input;
}

// This and the strings below are what Python's help() shows. They promise behaviour that the
// methods above and the exchange carry out, so a change to the checks, the callback order or the
// result codes has to be made here too.
constexpr const char* kReserveDoc = R"(reserve(orders, levels)

Makes room ahead of need for `orders` resting orders at `levels` price
levels in all, however spread over stocks, sides, prices and ids: until
trim(), while no more rest, no request takes memory from the system or
touches a fresh page. Each book makes room for them all. Raises MemoryError,
keeping the reservation before, when the room cannot be made.)";

constexpr const char* kExchangeDoc = R"(An exchange: one order book per supported stock.

Exchange(stocks=None): supports the stock codes of `stocks` (a list or tuple of
str), or "BHP", "RIO" and "ANZ" when omitted. A repeated code gets one book.

Requests:
  add_order(stock, bid_side, price, qty, client_order_id)
  remove_order(exch_order_id)
  reduce_order(exch_order_id, qty)    the order keeps its place in its queue

Every add_order call takes the next exchange order id, accepted or not, from
one counter shared by every Exchange of the process (ids are never issued
twice). An add is checked for stock, then price (must be > 0), then quantity
(must be > 0); the first failure decides the result code and the request
changes nothing but the counter. Once id 2147483647 has been issued, every
further add fails with Result.INTERNAL_SYSTEM_FAILURE and id -1.

Callbacks, plain attributes, None to silence one, called synchronously in
the order the exchange fires them:
  on_order_added(exch_id, client_id, code)       after every add_order
  on_order_removed(exch_id, code)                after every remove_order
  on_best_price(stock, bid, bid_volume, ask, ask_volume)
      when a request moved a book's best bid or best ask (price or volume),
      before that request's on_order_added/on_order_removed; an empty side
      shows 0 and 0.
`code` is a limitbook.Result (an IntEnum). A callback may read the exchange
(depth, order_count) but may not make a request on it: that raises
RuntimeError ("called from a callback of the same exchange") and changes
nothing. A request from another thread while one is under way (its
callbacks may let other threads run) raises RuntimeError ("the exchange is
in use by another thread") and changes nothing.

Stock codes are str, here as in every call; anything else raises TypeError
before anything changes.

Views, which change nothing: depth(stock, bid_side, max_levels),
queue(stock, bid_side, price), queue_position(exch_order_id) and
order_count(stock).
)";

constexpr const char* kAddDoc = R"(Adds an order: a bid when bid_side is True, else an ask.

stock: str; bid_side: bool; price: float; qty: int (64-bit);
client_order_id: int (32-bit), echoed back unchecked.
Answers through on_best_price (if the best price moved) and then
on_order_added(exch_id, client_id, code).

If a callback raises, the exception propagates out of add_order: by then
the book holds the order (if it was accepted) and the id is used up; the
callbacks after the one that raised are not called.
)";

constexpr const char* kRemoveDoc = R"(Removes a resting order by its exchange order id.

Answers through on_best_price (if the best price moved) and then
on_order_removed(exch_id, code); code is Result.NONEXISTENT_ORDER when this
exchange holds no order with that id.

If a callback raises, the exception propagates out of remove_order: by then
the order has left its book; the callbacks after the one that raised are
not called.
)";

constexpr const char* kReduceDoc =
    R"(Takes qty shares off a resting order, which keeps its place in its queue.

This is how venues treat an order whose size is cut, by its owner or by a
partial fill; remove_order and a new add_order would send it to the back.
Returns Result.NO_ERROR, firing on_best_price when the best level's volume
moved. A cut of all that is left, or more, removes the order as
remove_order does (on_best_price if the top moved, then on_order_removed).
Returns Result.NONEXISTENT_ORDER for an id that rests nowhere and
Result.INVALID_ORDER_VOLUME for qty <= 0, changing nothing and firing
nothing. The console has no such command.
)";

constexpr const char* kQueueDoc = R"(The queue at one price of one side of a stock's book.

Returns [(exch_id, qty), ...], front first: the order that came first and
has not left is served first. Client ids are not kept (on_order_added hands
them back). An unknown stock or a price without orders (NaN, 0 or less
included) gives []. Costs time
for the orders returned, not for the book; changes nothing, fires nothing.
)";

constexpr const char* kQueuePositionDoc = R"(Where a resting order stands in its queue.

Returns (rank, volume_ahead): the orders ahead of it (0 at the front) and
their summed quantity (clamped to 2**63 - 1); None for an id that rests
nowhere. Costs time for the orders ahead of it.
)";

constexpr const char* kDepthDoc =
    R"(The first max_levels price levels of one side of a stock's book.

Returns [(price, volume, orders), ...], best first (highest bid, lowest
ask); volume is the level's summed quantity, clamped to 2**63 - 1 as the
feed shows it. An unknown stock gives []. Changes nothing, fires nothing.
)";

constexpr const char* kRunDoc = R"(The console program's output for command lines, as a list of str.

lines: any iterable of str (encoded as UTF-8) or bytes; each item is one
line, and an item with newlines in it is cut into lines as the console
reads them. A str or bytes itself raises TypeError: it is not a list of
lines. The commands run through the console's own parser, exchange and
printer, on a fresh exchange whose ids count from 0 on a counter of its
own: other exchanges' ids are untouched. stocks, a list or tuple of str,
replaces the console's "BHP", "RIO" and "ANZ", as in Exchange(stocks).
Returns the lines the program would print, without their newlines. Other Python threads run while the
commands do, and a signal stops the run: Ctrl-C raises KeyboardInterrupt
within a moment, however long the input.
)";

}  // namespace

void defineExchange(py::module_& module, const py::tuple& results) {
  // The setup function runs while pybind11 builds the type, before the type is made ready, which
  // is the time to fill in the collector's slots. The flag, tp_traverse and tp_clear belong
  // together: the first two let the collector find a cycle through a callback, the last breaks it.
  py::class_<PyExchange> exchange(
      module, "Exchange", kExchangeDoc, py::custom_type_setup([](PyHeapTypeObject* heapType) {
        PyTypeObject* type = &heapType->ht_type;
        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
        type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
          // An instance of a heap type, as this one is, owns a reference to its type, and the
          // collector has to be told of that one too.
          Py_VISIT(Py_TYPE(self));
          auto* instance = reinterpret_cast<py::detail::instance*>(self);
          // The collector may meet an object whose C++ part does not exist: __init__ has not run
          // yet, or it threw, as for a stock list of the wrong type. Casting such an object would
          // reach for a PyExchange that was never built.
          if (!instance->get_value_and_holder().holder_constructed()) {
            return 0;
          }
          return py::cast<const PyExchange&>(py::handle(self)).traverse(visit, arg);
        };
        type->tp_clear = [](PyObject* self) {
          auto* instance = reinterpret_cast<py::detail::instance*>(self);
          if (instance->get_value_and_holder().holder_constructed()) {
            py::cast<PyExchange&>(py::handle(self)).clear();
          }
          return 0;
        };
      }));
  // noconvert() on bid_side refuses ints and None. Without it any object with a truth value would
  // do, and a None passed by mistake would count as False and enter an ask.
  exchange
      .def(py::init([results](const py::object& stocks) {
             // stockCodes runs first, so a bad list raises TypeError before an exchange is made.
             // `results` was captured by value, which keeps the tuple alive for as long as the
             // type can build exchanges.
             return std::make_unique<PyExchange>(stockCodes(stocks), results);
           }),
           py::arg("stocks") = py::none())
      .def_readwrite("on_order_added", &PyExchange::onOrderAdded,
                     "on_order_added(exch_id, client_id, code), or None.")
      .def_readwrite("on_order_removed", &PyExchange::onOrderRemoved,
                     "on_order_removed(exch_id, code), or None.")
      .def_readwrite("on_best_price", &PyExchange::onBestPrice,
                     "on_best_price(stock, bid, bid_volume, ask, ask_volume), or None.")
      .def("add_order", &PyExchange::addOrder, py::arg("stock"), py::arg("bid_side").noconvert(),
           py::arg("price"), py::arg("qty"), py::arg("client_order_id"), kAddDoc)
      .def("remove_order", &PyExchange::removeOrder, py::arg("exch_order_id"), kRemoveDoc)
      .def("reduce_order", &PyExchange::reduceOrder, py::arg("exch_order_id"), py::arg("qty"),
           kReduceDoc)
      .def("depth", &PyExchange::depth, py::arg("stock"), py::arg("bid_side").noconvert(),
           py::arg("max_levels"), kDepthDoc)
      .def("queue", &PyExchange::queue, py::arg("stock"), py::arg("bid_side").noconvert(),
           py::arg("price"), kQueueDoc)
      .def("queue_position", &PyExchange::queuePosition, py::arg("exch_order_id"),
           kQueuePositionDoc)
      .def("order_count", &PyExchange::orderCount, py::arg("stock"),
           "The number of orders resting in the stock's book (0 for an unknown stock).")
      .def("reserve", &PyExchange::reserve, py::arg("orders"), py::arg("levels"), kReserveDoc)
      .def("trim", &PyExchange::trim,
           "Ends the reservation: memory above what the resting orders need goes back.");

  module.def(
      "run",
      [](const py::iterable& lines, const py::object& stocks) {
        // A str or bytes iterates by character or byte, never by line.
        if (py::isinstance<py::str>(lines) || py::isinstance<py::bytes>(lines) ||
            PyByteArray_Check(lines.ptr()) != 0) {
          // Without this, "ABC" would run as the three lines "A", "B" and "C", and the mistake
          // would go unnoticed.
          throw py::type_error("limitbook.run() takes an iterable of lines, not a single " +
                               std::string(py::str(py::type::of(lines).attr("__name__"))) +
                               ": pass [text], or text.splitlines()");
        }
        // Both arguments are turned into C++ strings while the interpreter lock is still held;
        // runLines touches no Python object.
        const std::vector<std::string> codes = stockCodes(stocks);
        const std::string input = gatherInput(lines);
        std::vector<std::string> printed;
        {
          // The inner block ends the release before the return, as pybind11 needs the lock to turn
          // the vector into a list. If runLines throws, unwinding takes the lock back in the same
          // way, before the exception reaches Python.
          const py::gil_scoped_release unlocked;
          printed = runLines(input, codes);
        }
        return printed;
      },
      py::arg("lines"), py::arg("stocks") = py::none(), kRunDoc);
}

}  // namespace limitbook_python
