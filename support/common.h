#pragma once

// Helpers shared by every subsystem: time and date texts, the process's
// identity, the chart-id form of a symbol, the float comparison of change
// detection, and the two waits on the core. The waits are the only places
// where the Python interpreter lock is let go while the core works; each holds
// the core's step turn (support/step_turn.h) for its whole length.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kplib {
class ZvApi;
class UserCommand;
}  // namespace kplib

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

// `value` as "%f": six decimals and every digit before the point.
std::string FixedText(double value);

// True when `text` is UTF-8 that Python's strict decoder takes: no stray
// byte, overlong form, surrogate, code point past U+10FFFF or cut-off end.
bool IsUtf8(std::string_view text);

// `text` for an error message: each NUL and each byte of no UTF-8 sequence
// written as "\xNN", since a message reaches Python as a C string decoded
// as UTF-8; it would end at the first NUL and be dropped whole for one
// stray byte.
std::string ShownText(const std::string& text);

// |a - b| < 1e-6; NaN equals nothing.
bool DoubleEqual(double a, double b);

// Steps the core until `condition` holds. The condition is tested before every
// step, with the Python interpreter lock held; each step runs with the lock
// released and gets a time-out of `limit_seconds` taken as milliseconds, at
// most kSignalCheckMs on a Python thread, where Python's signal handlers run
// before every step (Ctrl-C: pybind11::error_already_set). After
// a failed test that comes more than `limit_seconds` after the start, throws
// std::runtime_error "接收数据超时，请检查客户端及网络是否正常.". Exceptions
// of the condition or of the core propagate, the lock held again.
void RunUntilReady(const std::shared_ptr<kplib::ZvApi>& api, const std::function<bool()>& condition,
                   std::int32_t limit_seconds);

// How long ZvSyncRequest waits in all for the core to finish a command.
inline constexpr std::chrono::milliseconds kZvSyncRequestLimit = std::chrono::seconds(120);

// Hands `command` to the core and steps it until the command's status is 2,
// with the interpreter lock released for the whole call. Each step gets
// `step_timeout_ms`, or less when `overall_limit` runs out sooner; on a Python
// thread at most kSignalCheckMs, with the signal handlers run (the lock taken
// back for them) before every step, as RunUntilReady does. The caller
// reads error_code and error_msg from the command. Throws std::runtime_error
// naming the command type when the command is not finished within
// `overall_limit`; exceptions of the core propagate, the lock held again.
void ZvSyncRequest(const std::shared_ptr<kplib::ZvApi>& api, const std::shared_ptr<kplib::UserCommand>& command,
                   std::int64_t step_timeout_ms, std::chrono::milliseconds overall_limit = kZvSyncRequestLimit);

}  // namespace DaRar2
