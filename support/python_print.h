#pragma once

// PrintOrLog: the one way the module prints text for the user (the
// disclaimer, notices, the backtest report). Output that cannot be printed
// never fails the call that printed: that call has done its work (an order
// sent, a backtest finished) and must still hand back its result, so the text
// goes to the log instead.
//
//   if (PrintOrLog(line, "通知无法打印, 已丢弃") == PrintOutcome::kInterrupted) ...

#include <string>

namespace DaRar2 {

enum class PrintOutcome {
  kPrinted,
  kDropped,      // the print raised; the text was logged
  kInterrupted,  // as kDropped, and what it raised was KeyboardInterrupt
};

// Prints `text` with Python's print, taking the interpreter lock itself. When
// print raises (a closed or broken output, a writer that raises), logs a
// warning record {"msg": `dropped_message`, `text_key`: text, "error": what
// print raised} and clears the Python error. A KeyboardInterrupt is not
// raised here: the caller keeps it for later (kInterrupted).
PrintOutcome PrintOrLog(const std::string& text, const char* dropped_message, const char* text_key = "text");

}  // namespace DaRar2
