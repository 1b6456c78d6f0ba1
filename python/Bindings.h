#ifndef LIMITBOOK_PYTHON_BINDINGS_H_
#define LIMITBOOK_PYTHON_BINDINGS_H_

// The parts of the `limitbook` Python module, each defined in a file of its
// own, and what they share.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/BookHistory.h"
#include "io/InputFile.h"
#include "lobster/HypotheticalOrders.h"

namespace limitbook_python {

namespace py = pybind11;

// Lets Python handle its pending signals; throws the exception a handler
// raised (KeyboardInterrupt for Ctrl-C). Called without the interpreter
// lock, which it takes for the moment.
void checkSignals();

// A path argument (str, bytes or os.PathLike) as the bytes the operating
// system takes, whatever their encoding.
std::string pathBytes(const py::object& path);

// Raises ValueError with `what`, whose file names may be any bytes.
[[noreturn]] void raiseValueError(std::string_view what);

// Raises the OSError Python raises for a file that cannot be opened or
// read (FileNotFoundError, PermissionError, ...), naming `path`, the
// argument as given.
[[noreturn]] void raiseOSError(const limitbook_tools::FileError& error, const py::object& path);

// A NumPy array of `columns` columns that owns `values`.
template <typename Value>
py::array_t<Value> arrayOf(std::vector<Value>&& values, size_t columns) {
  auto owned = std::make_unique<std::vector<Value>>(std::move(values));
  const size_t rows = owned->size() / columns;
  Value* const data = owned->data();
  py::capsule keeper(owned.get(),
                     [](void* vector) { delete static_cast<std::vector<Value>*>(vector); });
  static_cast<void>(owned.release());  // the capsule owns it now
  return py::array_t<Value>({rows, columns}, data, keeper);
}

// A float64 array argument, converted from whatever NumPy takes.
using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The hypothetical orders of `orders`, a float64 (n, 5) array (arrival
// time in seconds, side, price in ticks, shares, cancel time or NaN), all
// of `stock`. Throws ValueError naming the first row at fault.
std::vector<limitbook_tools::HypotheticalOrder> hypotheticalOrders(const FloatArray& orders,
                                                                   const std::string& stock);

// `fills` as itch_fills and lobster_fills return them: float64 (m, 6),
// order index, time in seconds, event code, shares, price, shares ahead.
py::array_t<double> fillsArray(const std::vector<limitbook_tools::Fill>& fills);

// A stock's history as itch_histories and lobster_history return it:
// {"changes": int64 (n, 7), "trades": int64 (m, 4), "start": ns, "end": ns}.
py::dict historyDict(limitbook_tools::BookHistory&& history);

// What the history functions say of their arrays.
extern const char* const kHistoryArraysDoc;

// The exchange: limitbook.Exchange, whose callbacks hand out the members
// of `results` (limitbook.Result's, by value), and limitbook.run, the
// console as a function.
void defineExchange(py::module_& module, const py::tuple& results);

// The LOBSTER replay: limitbook.lobster_book, lobster_queue and
// lobster_fills, lobster_history.
void defineLobster(py::module_& module);

// NASDAQ ITCH: limitbook.itch_stocks, itch_lobster, itch_lobster_files and
// itch_fills, itch_histories.
void defineItch(py::module_& module);

// The backtest: limitbook.Backtest and its deliveries.
void defineBacktest(py::module_& module);

}  // namespace limitbook_python

#endif  // LIMITBOOK_PYTHON_BINDINGS_H_
