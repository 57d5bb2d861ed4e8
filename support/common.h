#pragma once

// Helpers shared by every subsystem: time and date texts, the process's
// identity, the chart-id form of a symbol, the float comparison of change
// detection, and the two waits on the core.

#include <cstdint>
#include <filesystem>
#include <string>

namespace DaRar2 {

// Local time of the machine as "%Y%m%d%H%M%S " (the trailing blank included).
std::string NowAsString();

// Directory of the running executable (the interpreter inside Python); empty
// when /proc/self/exe cannot be read.
std::filesystem::path exe_path();

int GetPID();

// The symbol with every "." and "@" replaced by "_".
std::string TrimSymbol(const std::string& symbol);

// "%04d-%02d-%02d %02d:%02d:%02d.%06d" at UTC+8 (microseconds truncated).
std::string EpochNanoToHumanTime(std::int64_t epoch_nano);

// "%04d-%02d-%02d" at UTC+8.
std::string GetDateStr(std::int64_t epoch_nano);

// |a - b| < 1e-6; NaN equals nothing.
bool DoubleEqual(double a, double b);

}  // namespace DaRar2
