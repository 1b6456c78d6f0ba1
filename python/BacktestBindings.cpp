// A strategy in Python against a day's queues: limitbook.Backtest, iterated
// for its deliveries, with the requests, the view and the accounts.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "backtest/Backtest.h"
#include "lobster/LobsterFills.h"

namespace limitbook_python {

namespace {

namespace bt = limitbook_tools::backtest;

// A latency argument: an integer of nanoseconds, at least 0.
std::uint64_t latency(const py::object& value, const char* name) {
  // Python's bool is a subclass of int, so True would pass the int test and count as 1 nanosecond;
  // it is refused by name first. A float is refused too: feed=1.5 raises a TypeError that ends in
  // "not float".
  if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value)) {
    throw py::type_error(std::string(name) + " must be an int of nanoseconds, not " +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>());
  }
  // The bounds are compared as Python integers, which have no size limit, so a value such as
  // 2**100 is refused here with its own digits in the message instead of failing in the cast
  // below.
  if (value < py::int_(0) || value > py::int_(std::int64_t{1} << 62)) {
    throw py::value_error(std::string(name) + " must be from 0 to 2**62 nanoseconds, not " +
                          py::repr(value).cast<std::string>());
  }
  return value.cast<std::uint64_t>();
}

// An integer request argument (price, shares, an id, a time): ValueError
// naming it for a float, a bool or anything else that is not an int.
std::int64_t integer(const py::object& value, const char* name) {
  // As for latencies, True and False are turned away before they can pass as 1 and 0.
  if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value)) {
    throw py::value_error(std::string(name) + " must be an integer, not " +
                          py::repr(value).cast<std::string>());
  }
  // Both ends are allowed and negative values pass: this only makes the cast to 64 bits fit.
  // Tighter rules, such as a time of at least 0, are left to the callers and the engine.
  if (value < py::int_(-(std::int64_t{1} << 62)) || value > py::int_(std::int64_t{1} << 62)) {
    throw py::value_error(std::string(name) +
                          " is out of range: " + py::repr(value).cast<std::string>());
  }
  return value.cast<std::int64_t>();
}

// Checks run in a fixed order (on, then the two rates, then feed, entry and response), so with
// several bad arguments the first in that order is the one reported. No file has been opened yet.
bt::Settings settingsOf(const py::object& feed, const py::object& entry, const py::object& response,
                        double maker, double taker, const std::string& on) {
  if (on != "all" && on != "top") {
    throw py::value_error("on must be 'all' or 'top', not '" + on + "'");
  }
  // Only NaN and the infinities are refused. A negative rate passes, since it stands for a rebate.
  if (!std::isfinite(maker) || !std::isfinite(taker)) {
    throw py::value_error("maker and taker must be finite dollars a share");
  }
  bt::Settings settings;
  settings.feed = latency(feed, "feed");
  settings.entry = latency(entry, "entry");
  settings.response = latency(response, "response");
  settings.maker = maker;
  settings.taker = taker;
  // The check at the top leaves just two spellings, so anything but "top" means "all" here.
  settings.onTop = on == "top";
  return settings;
}

// One delivery as Python reads it: a struct sequence (a named tuple made
// in C), its fields by name; a field that does not apply is None. One is
// made for every delivery, so it is made cheaply: the names are made once.
constexpr int kDeliveryFields = 14;
// The entries are matched by position with the `fields` array in deliveryObject. A new field needs
// the count, this list and that array changed together, at the same place. The extra last entry
// with a null name ends the list, as CPython requires.
PyStructSequence_Field kDeliveryFieldList[kDeliveryFields + 1] = {
    {"kind", "market, accepted, fill, done or timer"},
    {"time", "local time, nanoseconds after midnight"},
    {"stock", "the watched stock's code (None for a timer)"},
    {"message", "market: add, execute, cancel, delete or replace"},
    {"side", "market: 1 bid, -1 ask"},
    {"price", "market: the order's price; fill: the fill's (ticks)"},
    {"shares", "market: added or taken off; fill: filled"},
    {"order", "accepted, fill, done: the order's id"},
    {"resting", "accepted: the shares resting after any take"},
    {"ahead", "accepted: the shares ahead; fill: ahead just before"},
    {"event", "fill: take, queue, through or cross"},
    {"left", "done: the shares left unfilled"},
    {"reason", "done: filled, cancel or end"},
    {"fill_time", "fill: the venue's time of the row"},
    {nullptr, nullptr}};
// The last number is how many fields count as part of the tuple. It equals the full count, so
// len(), indexing and unpacking see all of them.
PyStructSequence_Desc kDeliveryDesc = {"limitbook.Delivery",
                                       "One delivery of a Backtest (see Backtest).",
                                       kDeliveryFieldList, kDeliveryFields};
// Null until defineBacktest makes the type. The reference is held here from then on, and
// deliveryObject relies on it being set.
PyTypeObject* deliveryType = nullptr;

// The names of the kinds, messages, events and reasons, made once.
struct Names {
  // Each array is indexed by the enum's own number, so the enumerators must keep the values the
  // constructor loops over.
  py::object kinds[5];
  py::object messages[5];
  // Events are numbered from 1 to 6. Slot 0 stays a null object, which spares every lookup a
  // subtraction.
  py::object events[7];
  py::object reasons[3];

  // This makes Python strings, so it must run with the interpreter lock held, as it is when Python
  // constructs a Backtest.
  Names() {
    // Kinds and messages have five values each, so one loop fills both.
    for (int k = 0; k < 5; ++k) {
      kinds[k] = py::str(bt::deliveryKindName(static_cast<bt::DeliveryKind>(k)));
      messages[k] = py::str(bt::marketKindName(static_cast<bt::MarketKind>(k)));
    }
    for (int e = 1; e <= 6; ++e) {
      events[e] =
          py::str(limitbook_tools::fillEventName(static_cast<limitbook_tools::FillEvent>(e)));
    }
    for (int r = 0; r < 3; ++r) {
      reasons[r] = py::str(bt::doneReasonName(static_cast<bt::DoneReason>(r)));
    }
  }
};

// New references: to `value`, to None, to an int.
PyObject* owned(const py::object& value) { return value.inc_ref().ptr(); }
// The struct sequence takes over one reference for every field, so even None has to be counted up
// before it is handed over.
PyObject* none() {
  Py_INCREF(Py_None);
  return Py_None;
}
// Returns a new reference, as the callers need: both the struct sequence and the tuple in top()
// take it over.
PyObject* number(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

// Turns an engine delivery into a Python tuple by choosing, field by field, the member that
// applies to its kind. For a fill, price, shares and ahead come from d.fill, order from d itself,
// and message, side, resting, left and reason are None. For a market message, price and shares
// come from d, and order is None.
py::object deliveryObject(const bt::Delivery& d, const py::object& stock, const Names& names) {
  PyObject* const item = PyStructSequence_New(deliveryType);
  if (item == nullptr) {
    throw py::error_already_set();
  }
  const bool market = d.kind == bt::DeliveryKind::kMarket;
  const bool fill = d.kind == bt::DeliveryKind::kFill;
  const bool accepted = d.kind == bt::DeliveryKind::kAccepted;
  const bool done = d.kind == bt::DeliveryKind::kDone;
  // The three kinds that speak of one of the strategy's own orders, and so carry its id.
  const bool answer = accepted || fill || done;
  // Every element is a new reference, made in the order of kDeliveryFieldList. Swapping two lines
  // here would compile and show each value under the other's name.
  PyObject* const fields[kDeliveryFields] = {
      owned(names.kinds[static_cast<int>(d.kind)]),
      number(d.time),
      owned(stock),
      market ? owned(names.messages[static_cast<int>(d.message)]) : none(),
      market ? PyLong_FromLong(d.side) : none(),
      market ? number(d.price)
      : fill ? number(d.fill.price)
             : none(),
      market ? number(d.shares)
      : fill ? number(d.fill.shares)
             : none(),
      answer ? number(d.order) : none(),
      accepted ? number(d.resting) : none(),
      accepted ? number(d.ahead)
      : fill   ? number(d.fill.ahead)
               : none(),
      fill ? owned(names.events[static_cast<int>(d.fill.event)]) : none(),
      done ? number(d.left) : none(),
      done ? owned(names.reasons[static_cast<int>(d.reason)]) : none(),
      fill ? number(d.fill.time) : none(),
  };
  // PyStructSequence_SetItem takes over the reference, so nothing in `fields` is released
  // afterwards.
  for (int field = 0; field < kDeliveryFields; ++field) {
    PyStructSequence_SetItem(item, field, fields[field]);
  }
  // The tuple came with one reference of its own. Stealing it hands that one on; borrowing would
  // add a second that nobody gives back.
  return py::reinterpret_steal<py::object>(item);
}

// The engine, the codes as Python strings, and the depth's default.
class PyBacktest {
 public:
  // Keeps mCodes and mIndex in the engine's order: the first stock gets index 0, the next 1.
  // Delivery.stock can then index mCodes directly, and a code found in mIndex gives the number the
  // engine expects.
  PyBacktest(std::unique_ptr<bt::Backtest> engine, size_t levels, py::object path)
      : mEngine(std::move(engine)), mLevels(levels), mPath(std::move(path)) {
    for (const std::string& code : mEngine->stocks()) {
      mIndex[py::str(code)] = mCodes.size();
      mCodes.emplace_back(py::str(code));
    }
  }

  // The next delivery, or a null object once the run has stopped.
  py::object nextOrNull() {
    // The shared step behind both ways of iterating. The end of the run is a null object, not None
    // and not an exception, so each caller can signal it in its own way.
    bt::Delivery delivery;
    bool more = false;
    try {
      // The lock is released for the engine's work alone. It is taken back when this scope ends,
      // also when an exception leaves it, so the handlers below and deliveryObject may use Python
      // objects. Nothing of Python's may be touched between here and the closing brace.
      const py::gil_scoped_release unlocked;
      more = mEngine->next(delivery);
    } catch (const limitbook_tools::FileError& error) {
      // Uses the path object the user passed in, kept since construction, because a file can also
      // fail in the middle of a run.
      raiseOSError(error, mPath);
    } catch (const limitbook_tools::ReplayError& error) {
      raiseValueError(error.what());
    }
    if (!more) {
      return {};
    }
    // A timer belongs to no stock, so its stock index is not looked up and the field is None.
    return deliveryObject(
        delivery, delivery.kind == bt::DeliveryKind::kTimer ? py::none() : mCodes[delivery.stock],
        mNames);
  }

  // Serves a direct next(bt). A for loop goes through DeliveryIterator instead, but both advance
  // the same engine, so a delivery taken by one is not seen again by the other.
  py::object next() {
    py::object delivery = nextOrNull();
    if (!delivery) {
      throw py::stop_iteration();
    }
    return delivery;
  }

  // The index of a stock given as a str: looked up among the codes as
  // Python objects first, so that the common call costs no conversion.
  size_t stock(const py::handle& code) const {
    // The result is a borrowed reference and must not be released. Null means either that the key
    // is missing or that the lookup itself failed, which the test of PyErr_Occurred tells apart: a
    // list as the stock, being unhashable, ends there.
    PyObject* const found = PyDict_GetItemWithError(mIndex.ptr(), code.ptr());
    if (found != nullptr) {
      return PyLong_AsSize_t(found);
    }
    if (PyErr_Occurred() != nullptr) {
      throw py::error_already_set();
    }
    // Reached by values that can be hashed but are no known code. The number 5 gets a TypeError
    // here; an unknown string goes on to the engine.
    if (!py::isinstance<py::str>(code)) {
      throw py::type_error("stock must be a str, not " +
                           py::str(py::type::of(code).attr("__name__")).cast<std::string>());
    }
    // Calls the overload below, so that the engine decides on the code and words the error.
    return stock(code.cast<std::string>());
  }

  size_t stock(const std::string& code) const {
    try {
      return mEngine->stockIndex(code);
    } catch (const bt::BadRequest& error) {
      throw py::value_error(error.what());
    }
  }

  // Converts the stock, then the price, then the shares, before the engine is called, so a value
  // of the wrong type raises without reaching it. Limits that belong to the model come back from
  // the engine as BadRequest and turn into ValueError.
  size_t order(bool buy, const std::string& code, const py::object& price,
               const py::object& shares) {
    const size_t index = stock(code);
    const std::int64_t ticks = integer(price, "price");
    const std::int64_t count = integer(shares, "shares");
    try {
      return buy ? mEngine->buy(index, ticks, count) : mEngine->sell(index, ticks, count);
    } catch (const bt::BadRequest& error) {
      throw py::value_error(error.what());
    }
  }

  void cancel(const py::object& id) {
    try {
      mEngine->cancel(integer(id, "order"));
    } catch (const bt::BadRequest& error) {
      throw py::value_error(error.what());
    }
  }

  void timer(const py::object& time) {
    const std::int64_t at = integer(time, "time");
    // Must come before the cast to unsigned, which would turn -1 into 2**64 - 1, a time far beyond
    // any day.
    if (at < 0) {
      throw py::value_error("the timer's time must be at least 0, not " + std::to_string(at));
    }
    try {
      mEngine->timer(static_cast<std::uint64_t>(at));
    } catch (const bt::BadRequest& error) {
      throw py::value_error(error.what());
    }
  }

  // Built with the C API and given a plain handle, like position(), so that a known code is found
  // without making a C++ string.
  py::object top(const py::handle& code) const {
    const bt::Top top = mEngine->top(stock(code));
    PyObject* const tuple = PyTuple_New(4);
    if (tuple == nullptr) {
      throw py::error_already_set();
    }
    // PyTuple_SET_ITEM takes over the reference and releases no earlier item, which is right only
    // for a tuple just made.
    PyTuple_SET_ITEM(tuple, 0, number(top.bidPrice));
    PyTuple_SET_ITEM(tuple, 1, number(top.bidShares));
    PyTuple_SET_ITEM(tuple, 2, number(top.askPrice));
    PyTuple_SET_ITEM(tuple, 3, number(top.askShares));
    return py::reinterpret_steal<py::object>(tuple);
  }

  py::array_t<std::int64_t> depth(const std::string& code, const py::object& levels) const {
    const size_t index = stock(code);
    // Without an argument the count is the constructor's default, already checked by
    // levelsArgument. A negative argument wraps to a huge size_t and so fails the upper bound
    // below.
    const size_t count =
        levels.is_none() ? mLevels : static_cast<size_t>(integer(levels, "levels"));
    if (count < 1 || count > 1000) {
      throw py::value_error("levels must be from 1 to 1000, not " + std::to_string(count));
    }
    // Four cells a level, so 5 levels make an array of 20. The engine writes straight into the
    // array's memory, which NumPy does not clear beforehand; `count` must be the same in both
    // calls.
    py::array_t<std::int64_t> cells(static_cast<py::ssize_t>(4 * count));
    mEngine->depth(index, count, cells.mutable_data());
    return cells;
  }

  std::int64_t position(const py::handle& code) const {
    return mEngine->account(stock(code)).position;
  }

  // The dict holds values as they are now. It does not follow later deliveries, so a strategy has
  // to ask again.
  py::dict account(const std::string& code) const {
    const bt::Account& account = mEngine->account(stock(code));
    py::dict shown;
    shown["position"] = account.position;
    shown["cash"] = account.cash;
    shown["fees"] = account.fees;
    return shown;
  }

  py::array_t<double> fills() const {
    // Sorted in a vector of its own, which leaves the engine's rows in their order.
    std::vector<limitbook_tools::Fill> rows = mEngine->fills();
    // Groups the rows by order id. The sort has to be stable to keep each order's rows in
    // sequence: ids 1, 0, 1 become 0, 1, 1, with the two rows of order 1 still in the order they
    // were made.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    return fillsArray(rows);
  }

  py::array_t<double> ledger() const {
    std::vector<double> cells;
    // Seven cells a row; the same width is used in the insert below and in the call to arrayOf,
    // and the three must agree.
    cells.reserve(7 * mEngine->ledger().size());
    for (const bt::LedgerRow& row : mEngine->ledger()) {
      // Everything becomes a double so that one array can hold it. The time goes from nanoseconds
      // to seconds: 34200000000000 becomes 34200.0.
      cells.insert(cells.end(), {static_cast<double>(row.time) / 1e9,
                                 static_cast<double>(row.stock), static_cast<double>(row.order),
                                 static_cast<double>(row.position), row.cash, row.fees, row.mark});
    }
    return arrayOf(std::move(cells), 7);
  }

  std::uint64_t now() const { return mEngine->now(); }
  const std::vector<std::string>& stocks() const { return mEngine->stocks(); }

 private:
  std::unique_ptr<bt::Backtest> mEngine;
  size_t mLevels;
  // The path as the user gave it, for errors raised after construction.
  py::object mPath;
  // The codes as Python strings, at the engine's stock index. Deliveries share these objects
  // instead of making a string each time.
  std::vector<py::object> mCodes;
  py::dict mIndex;  // code: index
  Names mNames;
};

// The iterator `for d in bt` takes: a type of C's own, so that each
// delivery costs no call through pybind11's dispatch.
struct DeliveryIterator {
  // The object header has to come first, because Python handles this struct through a PyObject
  // pointer.
  PyObject_HEAD PyObject* owner;  // the Backtest, kept alive
  // Points into `owner` and holds no reference itself, so it is valid only as long as `owner` is
  // held.
  PyBacktest* backtest;
};

// Python calls this from C, so no C++ exception may leave it: each one is turned into a Python
// error and null is returned. Null without an error set means the end of the iteration, which is
// what a null object from nextOrNull becomes, with no StopIteration to build.
PyObject* nextDelivery(PyObject* self) {
  auto* const iterator = reinterpret_cast<DeliveryIterator*>(self);
  try {
    return iterator->backtest->nextOrNull().release().ptr();
  } catch (py::error_already_set& error) {
    // Puts back an error that Python itself raised, with its type unchanged.
    error.restore();
  } catch (const py::builtin_exception& error) {
    // The pybind11 exceptions, such as value_error, set the Python type they stand for.
    error.set_error();
  } catch (const std::exception& error) {
    // The two handlers above catch types that derive from std::exception, so this general one has
    // to stay last, or every error would become a RuntimeError.
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

void freeIterator(PyObject* self) {
  auto* const iterator = reinterpret_cast<DeliveryIterator*>(self);
  // May be the last reference to the Backtest, which is then destroyed here, engine and all.
  Py_XDECREF(iterator->owner);
  // The type is read before the memory is freed. An instance of a type made at run time holds a
  // reference to that type, so it is given back last, after tp_free has been used.
  PyTypeObject* const type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// The iterator returns itself from iter(), so it can be used in a for loop too. The zero entry
// ends the list.
PyType_Slot kIteratorSlots[] = {{Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
                                {Py_tp_iternext, reinterpret_cast<void*>(nextDelivery)},
                                {Py_tp_dealloc, reinterpret_cast<void*>(freeIterator)},
                                {0, nullptr}};
PyType_Spec kIteratorSpec = {"limitbook.BacktestIterator", sizeof(DeliveryIterator), 0,
                             Py_TPFLAGS_DEFAULT, kIteratorSlots};
PyObject* iteratorType = nullptr;

// Every call makes a new iterator over the same engine. A second loop therefore goes on where the
// first one stopped and does not replay the day.
py::object iterate(const py::object& self) {
  auto* const iterator =
      PyObject_New(DeliveryIterator, reinterpret_cast<PyTypeObject*>(iteratorType));
  if (iterator == nullptr) {
    throw py::error_already_set();
  }
  // PyObject_New leaves the fields after the header unset, so both are filled before the object is
  // handed out. The reference added here is the one freeIterator gives back.
  iterator->owner = self.inc_ref().ptr();
  iterator->backtest = self.cast<PyBacktest*>();
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(iterator));
}

// Checks the constructor's default while it is still signed, so -1 is reported as -1. The range is
// the one depth() applies to its own argument.
size_t levelsArgument(long levels) {
  if (levels < 1 || levels > 1000) {
    throw py::value_error("levels must be from 1 to 1000, not " + std::to_string(levels));
  }
  return static_cast<size_t>(levels);
}

// Opens a backtest, naming the file at fault as OSError or ValueError.
template <typename Open>
std::unique_ptr<bt::Backtest> opened(const py::object& path, Open open) {
  // Runs `open` once, before returning, which is why the callers' lambdas may capture their locals
  // by reference. FileError is tried first, so it becomes an OSError whatever it derives from.
  try {
    return open();
  } catch (const limitbook_tools::FileError& error) {
    raiseOSError(error, path);
  } catch (const limitbook_tools::ReplayError& error) {
    raiseValueError(error.what());
  } catch (const bt::BadRequest& error) {
    throw py::value_error(error.what());
  }
}

// Shown by Python's help(). The defaults in its signature are written again in the py::arg lists
// below, and the two have to be kept in step.
constexpr const char* kBacktestDoc =
    R"(A strategy against an ITCH 5.0 day's own queues, with the delays of a connection.

Backtest(path, stocks, feed=0, entry=0, response=0, maker=0.0, taker=0.0, levels=5, on="all")
Backtest.lobster(messages, orderbook=None, stock=None, feed=0, ...)

Iterate it for deliveries (for d in bt:), in order of local time (integers,
nanoseconds after midnight). Requests made before the first delivery is
taken are the strategy's start (local time 0); those made after taking one
are made at its time. docs/backtest.md states the model.

A delivery's time and kind ("market", "accepted", "fill", "done", "timer")
and its fields by name: market: stock, message ("add", "execute", "cancel",
"delete", "replace"), side (1 or -1), price, shares; accepted: stock,
order, resting, ahead; fill: stock, order, event ("take", "queue",
"through", "cross"), shares, price, ahead (and fill_time, the venue's);
done: stock, order, left, reason ("filled", "cancel", "end"); timer: time.

feed, entry, response: ints of nanoseconds, at least 0. maker and taker:
dollars a share for the other fills and for takes (negative: a rebate).
levels: the depth() default. on="top" delivers only the market messages
that change a watched stock's best price or the volume there.

Requests: buy(stock, price, shares) and sell(...) -> order id; cancel(id);
timer(time). A bad value raises ValueError naming it, takes no id and
changes nothing. top(stock) -> (bid price, bid shares, ask price, ask
shares) of the view (0 and 0 for an empty side); depth(stock, levels=None)
-> int64 (4 * levels,) in LOBSTER's row layout; position(stock) -> shares
bought less sold; account(stock) -> {"position", "cash", "fees"} as learnt
from the fills delivered. fills() -> float64 (m, 6), every row the venue
made so far, as itch_fills returns them; ledger() -> float64 (n, 7): time
(seconds), stock index, order (-1 for a stock's last row, made when the run
stops), position, cash, fees, mark (NaN but on the last rows).

The replay runs without the interpreter lock between deliveries; Ctrl-C
raises KeyboardInterrupt. Raises OSError for a file that cannot be read and
ValueError for one that is not well-formed or whose times go back.
)";

}  // namespace

void defineBacktest(py::module_& module) {
  // The types are kept in globals and made on the first call only; a later call uses them again,
  // so existing deliveries keep the same type.
  if (deliveryType == nullptr) {
    deliveryType = PyStructSequence_NewType(&kDeliveryDesc);
    if (deliveryType == nullptr) {
      throw py::error_already_set();
    }
  }
  if (iteratorType == nullptr) {
    iteratorType = PyType_FromSpec(&kIteratorSpec);
    if (iteratorType == nullptr) {
      throw py::error_already_set();
    }
  }
  // Borrowed, so that the module gets a reference of its own and the global keeps the one it has.
  module.attr("Delivery") =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(deliveryType));

  py::class_<PyBacktest>(module, "Backtest", kBacktestDoc)
      .def(py::init([](const py::object& path, const std::vector<std::string>& stocks,
                       const py::object& feed, const py::object& entry, const py::object& response,
                       double maker, double taker, long levels, const std::string& on) {
             // The settings and the levels are checked before the path is touched, so a bad
             // argument raises at once, without any reading of the day's file.
             const bt::Settings settings = settingsOf(feed, entry, response, maker, taker, on);
             const size_t depth = levelsArgument(levels);
             const std::string bytes = pathBytes(path);
             return std::make_unique<PyBacktest>(
                 opened(path,
                        [&] { return bt::itchBacktest(bytes, stocks, settings, checkSignals); }),
                 depth, path);
           }),
           py::arg("path"), py::arg("stocks"), py::arg("feed") = 0, py::arg("entry") = 0,
           py::arg("response") = 0, py::arg("maker") = 0.0, py::arg("taker") = 0.0,
           py::arg("levels") = 5, py::arg("on") = "all")
      .def_static(
          "lobster",
          [](const py::object& messages, const py::object& orderbook, const py::object& stock,
             const py::object& feed, const py::object& entry, const py::object& response,
             double maker, double taker, long levels, const std::string& on) {
            const bt::Settings settings = settingsOf(feed, entry, response, maker, taker, on);
            const size_t depth = levelsArgument(levels);
            const std::string messagesPath = pathBytes(messages);
            const std::string orderbookPath = orderbook.is_none() ? "" : pathBytes(orderbook);
            std::string code = stock.is_none() ? limitbook_tools::stockOfLobsterName(messagesPath)
                                               : stock.cast<std::string>();
            // Requests name their stock by code, so there has to be one even if neither the
            // argument nor the file's name gives it. The strategy then calls buy("LOBSTER", ...).
            if (code.empty()) {
              code = "LOBSTER";
            }
            return std::make_unique<PyBacktest>(opened(messages,
                                                       [&] {
                                                         return bt::lobsterBacktest(
                                                             messagesPath, orderbookPath, code,
                                                             settings, checkSignals);
                                                       }),
                                                depth, messages);
          },
          py::arg("messages"), py::arg("orderbook") = py::none(), py::arg("stock") = py::none(),
          py::arg("feed") = 0, py::arg("entry") = 0, py::arg("response") = 0,
          py::arg("maker") = 0.0, py::arg("taker") = 0.0, py::arg("levels") = 5,
          py::arg("on") = "all",
          "The same on a LOBSTER pair, its stock named by `stock` or the file's name.")
      .def("__iter__", &iterate)
      .def("__next__", &PyBacktest::next)
      .def(
          "buy",
          [](PyBacktest& self, const std::string& stock, const py::object& price,
             const py::object& shares) { return self.order(true, stock, price, shares); },
          py::arg("stock"), py::arg("price"), py::arg("shares"))
      .def(
          "sell",
          [](PyBacktest& self, const std::string& stock, const py::object& price,
             const py::object& shares) { return self.order(false, stock, price, shares); },
          py::arg("stock"), py::arg("price"), py::arg("shares"))
      .def("cancel", &PyBacktest::cancel, py::arg("order"))
      .def("timer", &PyBacktest::timer, py::arg("time"))
      .def("top", &PyBacktest::top, py::arg("stock"))
      .def("depth", &PyBacktest::depth, py::arg("stock"), py::arg("levels") = py::none())
      .def("position", &PyBacktest::position, py::arg("stock"))
      .def("account", &PyBacktest::account, py::arg("stock"))
      .def("fills", &PyBacktest::fills)
      .def("ledger", &PyBacktest::ledger)
      .def_property_readonly("now", &PyBacktest::now)
      .def_property_readonly("stocks", &PyBacktest::stocks);
}

}  // namespace limitbook_python
