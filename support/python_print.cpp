/*
 * Prints through Python and turns a raised Python error into a warning record and an outcome for
 * the caller.
 */
#include "support/python_print.h"

#include <pybind11/pybind11.h>

#include "support/log.h"

namespace DaRar2 {

PrintOutcome PrintOrLog(const std::string& text, const char* dropped_message, const char* text_key) {
  // Taken outside the try block so that the handler, which still queries the Python error, also
  // runs under the lock.
  const pybind11::gil_scoped_acquire lock;
  try {
    pybind11::print(text);
    return PrintOutcome::kPrinted;
  } catch (pybind11::error_already_set& failure) {
    logger.With("level", "warning")
        .With("msg", dropped_message)
        .With(text_key, text)
        .With("error", failure.what())
        .Emit(jotlog::kLevelWarning);
    return failure.matches(PyExc_KeyboardInterrupt) ? PrintOutcome::kInterrupted : PrintOutcome::kDropped;
  }
}

}  // namespace DaRar2
