#ifndef LIMITBOOK_PYTHON_BINDINGS_H_
#define LIMITBOOK_PYTHON_BINDINGS_H_

// The parts of the `limitbook` Python module, each defined in a file of its
// own, and what they share.

#include <pybind11/pybind11.h>

namespace limitbook_python {

namespace py = pybind11;

// Lets Python handle its pending signals; throws the exception a handler
// raised (KeyboardInterrupt for Ctrl-C). Called without the interpreter
// lock, which it takes for the moment.
void checkSignals();

// The exchange: limitbook.Exchange, whose callbacks hand out the members
// of `results` (limitbook.Result's, by value), and limitbook.run, the
// console as a function.
void defineExchange(py::module_& module, const py::tuple& results);

// The LOBSTER replay: limitbook.lobster_book and limitbook.lobster_queue.
void defineLobster(py::module_& module);

}  // namespace limitbook_python

#endif  // LIMITBOOK_PYTHON_BINDINGS_H_
