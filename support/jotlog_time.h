#pragma once

// The time text of log records: "YYYY-MM-DDThh:mm:ss.nnnnnnnnn+08:00" in
// quotes, always at UTC+8 whatever the machine's time zone.

#include <cstdint>

#include "support/jotlog_buffer.h"

namespace jotlog {

// Appends the quoted time text (37 characters) of `epoch_nano`. The text up
// to the fraction is cached per thread for the current second; times before
// the epoch are written by the same calendar rules.
void TimeFmt(FastBuffer& buffer, std::int64_t epoch_nano);

}  // namespace jotlog
