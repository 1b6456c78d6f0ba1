#ifndef LIMITBOOK_PYTHON_BINDINGS_H_
#define LIMITBOOK_PYTHON_BINDINGS_H_

// The parts of the `limitbook` Python module, each defined in a file of its
// own, and what they share.

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "InputFile.h"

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

// The exchange: limitbook.Exchange, whose callbacks hand out the members
// of `results` (limitbook.Result's, by value), and limitbook.run, the
// console as a function.
void defineExchange(py::module_& module, const py::tuple& results);

// The LOBSTER replay: limitbook.lobster_book and limitbook.lobster_queue.
void defineLobster(py::module_& module);

// NASDAQ ITCH: limitbook.itch_stocks, itch_lobster, itch_lobster_files and
// itch_fills.
void defineItch(py::module_& module);

}  // namespace limitbook_python

#endif  // LIMITBOOK_PYTHON_BINDINGS_H_
