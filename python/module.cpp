// The `limitbook` Python module: the exchange itself, in-process, the
// console program's whole road as a function, and the LOBSTER replay as
// NumPy arrays. Each part is defined in a file of its own.
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "Bindings.h"
#include "IExchange.h"

namespace limitbook_python {

namespace {

using Talvoro::Exchange::IExchange;

// (name, value) of every result code, in order: the members of
// limitbook.Result.
const std::pair<const char*, int> kResultCodes[] = {
    {"NO_ERROR", IExchange::eNO_ERROR},
    {"INTERNAL_SYSTEM_FAILURE", IExchange::eINTERNAL_SYSTEM_FAILURE},
    {"NONEXISTENT_ORDER", IExchange::eNONEXISTENT_ORDER},
    {"UNKNOWN_STOCK_CODE", IExchange::eUNKNOWN_STOCK_CODE},
    {"INVALID_ORDER_PRICE", IExchange::eINVALID_ORDER_PRICE},
    {"INVALID_ORDER_VOLUME", IExchange::eINVALID_ORDER_VOLUME},
};

constexpr const char* kModuleDoc = R"(The limitbook exchange, in-process.

An exchange keeps one order book per supported stock: bids and asks, each a
ladder of price levels, each level a queue of orders in arrival order. It
never matches orders. Every add request takes the next exchange order id,
accepted or not; the exchange answers through callbacks.

    import limitbook
    ex = limitbook.Exchange()          # BHP, RIO, ANZ
    ex.on_order_added = print
    ex.add_order("BHP", True, 10.5, 100, 7)
    limitbook.run(["buy BHP 10.5 100 1", "remove 0"])
    book = limitbook.lobster_book("messages.csv", "orderbook.csv")

lobster_book replays LOBSTER market data and returns the book after every
message as a NumPy array; lobster_queue returns where the order each
message names stood in its queue. itch_stocks lists the stocks of a NASDAQ
ITCH 5.0 day.
)";

}  // namespace

// Path handling is left to os.fsencode, which takes str, bytes or any os.PathLike and raises
// TypeError for anything else. Undecodable names that Python holds as surrogates come back as
// their original bytes. The null check matters because a C-style open stops at the first null:
// "a.csv\0x" would quietly name "a.csv".
std::string pathBytes(const py::object& path) {
  auto bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  if (bytes.find('\0') != std::string::npos) {
    throw py::value_error("embedded null byte");  // as open() says
  }
  return bytes;
}

// Never returns normally. The text may hold bytes that are not UTF-8, so these are escaped rather
// than failing the decode: a lone byte 0xFF shows up as the four characters \xff.
void raiseValueError(std::string_view what) {
  const auto message = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(what.data(), static_cast<Py_ssize_t>(what.size()), "backslashreplace"));
  // A null result means Python has already set an error of its own, such as MemoryError, and that
  // one is passed on.
  if (!message) {
    throw py::error_already_set();
  }
  PyErr_SetObject(PyExc_ValueError, message.ptr());
  throw py::error_already_set();
}

// Never returns normally. Python calls OSError with the tuple as its arguments, so the error
// number picks the subclass: ENOENT surfaces as FileNotFoundError. The path is the caller's own
// object, which becomes the exception's filename.
void raiseOSError(const limitbook_tools::FileError& error, const py::object& path) {
  const py::object reason = py::str(std::strerror(error.error()));
  PyErr_SetObject(PyExc_OSError, py::make_tuple(error.error(), reason, path).ptr());
  throw py::error_already_set();
}

// Turns each row into one order and throws at the first bad row, naming its zero-based index, so a
// caller gets all rows or none. Zero rows give an empty vector.
std::vector<limitbook_tools::HypotheticalOrder> hypotheticalOrders(const FloatArray& orders,
                                                                   const std::string& stock) {
  if (orders.ndim() != 2 || orders.shape(1) != 5) {
    throw py::value_error(
        "orders must be a (n, 5) array: time, side, price, shares, cancel time or NaN");
  }
  constexpr double kDay = 86400;
  // Requires a range-checked argument, since a negative one would wrap in the cast. Rounding
  // absorbs floating-point error in the product; 34200.5 becomes 34200500000000.
  const auto nanoseconds = [](double seconds) {
    return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
  };
  // NaN fails the first comparison, and the upper bound is the largest uint32 value, so the casts
  // below lose nothing. 10.5 fails against its floor, 10.
  const auto whole = [](double value) {
    return value >= 1 && value <= 4294967295.0 && value == std::floor(value);
  };
  std::vector<limitbook_tools::HypotheticalOrder> wanted;
  // Unchecked access skips bounds tests; the shape test above is what keeps columns 0 to 4 valid.
  const auto cells = orders.unchecked<2>();
  for (py::ssize_t row = 0; row < orders.shape(0); ++row) {
    const double time = cells(row, 0);
    const double side = cells(row, 1);
    const double price = cells(row, 2);
    const double shares = cells(row, 3);
    const double cancel = cells(row, 4);
    const std::string where = "orders row " + std::to_string(row) + ": ";
    // Written as a negated range so that NaN, for which every comparison is false, is rejected
    // too.
    if (!(time >= 0 && time <= kDay)) {
      throw py::value_error(where + "the time is not a time of day in seconds (0 to 86400)");
    }
    if (side != 1 && side != -1) {
      throw py::value_error(where + "the side is neither 1 (buy) nor -1 (sell)");
    }
    if (!whole(price)) {
      throw py::value_error(where + "the price is not a whole number of ticks above 0");
    }
    if (!whole(shares)) {
      throw py::value_error(where + "the shares are not a whole number above 0");
    }
    limitbook_tools::HypotheticalOrder order;
    order.stock = stock;
    order.arrival = nanoseconds(time);
    order.buy = side == 1;
    order.price = static_cast<std::uint32_t>(price);
    order.shares = static_cast<std::uint32_t>(shares);
    // NaN means no cancel time was given, and order.cancel then keeps its default.
    if (!std::isnan(cancel)) {
      if (!(cancel >= 0 && cancel <= kDay)) {
        throw py::value_error(where + "the cancel time is not a time of day in seconds");
      }
      order.cancel = nanoseconds(cancel);
      // Compared after rounding to nanoseconds; a cancel at the very instant of arrival is
      // accepted.
      if (order.cancel < order.arrival) {
        throw py::value_error(where + "the cancel time comes before the arrival");
      }
    }
    wanted.push_back(std::move(order));
  }
  return wanted;
}

// Lays the fills out row after row in one flat vector, six numbers each, with times turned from
// nanoseconds back to seconds.
py::array_t<double> fillsArray(const std::vector<limitbook_tools::Fill>& fills) {
  std::vector<double> rows;
  rows.reserve(6 * fills.size());
  for (const limitbook_tools::Fill& fill : fills) {
    rows.insert(rows.end(), {static_cast<double>(fill.order), static_cast<double>(fill.time) / 1e9,
                             static_cast<double>(fill.event), static_cast<double>(fill.shares),
                             static_cast<double>(fill.price), static_cast<double>(fill.ahead)});
  }
  return arrayOf(std::move(rows), 6);
}

// Lets a long native run be interrupted: pending Python signal handlers run here, and an exception
// from one, such as KeyboardInterrupt, unwinds the C++ caller. It takes the GIL itself, so code
// that released it can call this.
void checkSignals() {
  const py::gil_scoped_acquire locked;
  if (PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
}

}  // namespace limitbook_python

PYBIND11_MODULE(_limitbook, module) {
  using limitbook_python::kModuleDoc;
  using limitbook_python::kResultCodes;
  namespace py = pybind11;

  module.doc() = kModuleDoc;

  py::list members;
  for (const auto& [name, value] : kResultCodes) {
    members.append(py::make_tuple(name, value));
  }
  // The module argument makes the class report limitbook, not _limitbook, as its home, which is
  // where pickle looks it up.
  const py::object result = py::module_::import("enum").attr("IntEnum")(
      "Result", members, py::arg("module") = "limitbook");
  result.attr("__doc__") =
      "Result codes of the callbacks: NO_ERROR 0, INTERNAL_SYSTEM_FAILURE 1 (ids exhausted), "
      "NONEXISTENT_ORDER 2, UNKNOWN_STOCK_CODE 3, INVALID_ORDER_PRICE 4, INVALID_ORDER_VOLUME 5.";
  module.attr("Result") = result;
  // The codes run from 0 to 5 in table order, so a member's position equals its code: results[3]
  // is UNKNOWN_STOCK_CODE. Reordering the table would break that match.
  py::list byValue;
  for (const auto& entry : kResultCodes) {
    byValue.append(result(entry.second));
  }
  const py::tuple results(byValue);

  limitbook_python::defineExchange(module, results);
  limitbook_python::defineLobster(module);
  limitbook_python::defineItch(module);
  limitbook_python::defineBacktest(module);
}
