#pragma once

// jotlog: the process's structured logger. Every record is one JSON object on
// one line: the logger's prefix ("{" and its context fields), the fields the
// call site appended (each "key":value,), then "time", "}" and a newline:
//
//   {"level":"info","msg":"合约信息订阅完成.","time":"2022-01-05T10:00:00.000000001+08:00"}
//
// One global lock, one global output stream and one global level serve every
// logger object. The object layout is shared with the core, which is handed
// loggers by reference, writes through them and copies them.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>

#include "support/jotlog_buffer.h"
#include "support/jotlog_number.h"
#include "support/jotlog_string.h"
#include "support/jotlog_time.h"

namespace jotlog {

// A smaller level is more severe. A record is written when the global level
// is greater than or equal to the record's level.
using LogLevel = std::int32_t;
inline constexpr LogLevel kLevelError = 2;    // records carrying "level":"error"
inline constexpr LogLevel kLevelWarning = 3;  // records carrying "level":"warning"
inline constexpr LogLevel kLevelInfo = 4;     // records carrying "level":"info"

// Process-wide state. The lock serialises every write to the stream and every
// change of the stream pointer and the level; read them only under it.
extern std::mutex g_jotlog_lock;
extern std::ostream* g_jotlog_out_stream;  // starts as std::cerr; null writes nowhere
extern LogLevel g_jotlog_out_level;        // starts at 4

// Replace the global stream or level under the global lock. A null stream
// switches output off. The stream must stay valid until it is replaced.
void SetOutput(std::ostream* stream);
void SetLevel(LogLevel level);

// Text written into a record as it is: no quotes, no escaping, newline bytes
// dropped so the record stays one line. Borrows the caller's text, so it is
// meant to live for the one Append or With call it is made for.
struct JsonRawMessage {
  explicit JsonRawMessage(const std::string& text) : bytes(text.data()), size(text.size()) {}
  explicit JsonRawMessage(const char* text) : bytes(text), size(std::strlen(text)) {}
  const char* bytes;
  std::size_t size;
};

// A system-clock time in nanoseconds since the Unix epoch.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

template <typename T>
inline constexpr bool kIsZeroTerminated = std::is_same_v<T, const char*> || std::is_same_v<T, char*>;

class Logger {
 public:
  // The root logger: "{" as its prefix, writing through the three globals.
  // Created on the first call and never destroyed, so references handed to
  // the core stay valid until the process exits.
  static Logger& Root();

  // A logger of one's own with the root's layout: a 512-byte buffer holding "{".
  Logger(std::mutex* lock, std::ostream** stream, LogLevel* level);
  // A logger whose prefix is all the bytes in use of `buffer`.
  Logger(const FastBuffer& buffer, std::mutex* lock, std::ostream** stream, LogLevel* level);
  // Copies take the whole buffer, the prefix length and the three pointers.
  Logger(const Logger& other) = default;
  Logger& operator=(const Logger& other) = default;
  ~Logger() = default;

  // A child whose prefix is everything appended so far (this logger's prefix
  // and the fields added by With since its last record); this logger is then
  // cut back to its own prefix. `With(k, v).Clone()` adds context to a child
  // and leaves the parent as it was.
  Logger Clone();

  // Appends "key":value, and returns this logger. The key is a text
  // (std::string, a character array without its terminating zero, or a
  // zero-terminated text); the value is any type Append takes.
  template <typename Key, typename Value>
  Logger& With(const Key& key, const Value& value);

  // Appends one JSON value: integers in decimal, doubles with 12 decimals
  // trimmed (NaN as "-"), bools unquoted, texts as escaped JSON strings cut at
  // a zero byte, a character as a one-character string, a raw message as it
  // is, a time point as its quoted time text.
  void Append(std::int64_t value) { Int64Fmt(buffer_, value); }
  void Append(std::int32_t value) { Int64Fmt(buffer_, value); }
  void Append(std::int16_t value) { Int64Fmt(buffer_, value); }
  void Append(double value) { DoubleFmt(buffer_, value, 12, true); }
  void Append(bool value);
  void Append(const std::string& text) { StringFmt(buffer_, text); }
  void Append(char c) { StringFmt(buffer_, &c, 1); }
  template <std::size_t N>
  void Append(const char (&text)[N]) {
    StringFmt(buffer_, text, N - 1);
  }
  template <typename T>
    requires kIsZeroTerminated<T>
  void Append(const T& text) {
    StringFmt(buffer_, text);
  }
  void Append(const JsonRawMessage& raw);
  void Append(TimePoint time) { TimeFmt(buffer_, time.time_since_epoch().count()); }

  // Appends the time field, closes the object and writes the line to the
  // global stream when the stream is set and the global level is >= `level`;
  // then cuts the buffer back to the prefix, written or not. Throws
  // std::system_error when the global lock cannot be taken.
  void Emit(LogLevel level);

  FastBuffer& buffer() { return buffer_; }
  const FastBuffer& buffer() const { return buffer_; }
  // The number of leading bytes of the buffer that begin every record.
  std::uint64_t prefix_size() const { return prefix_; }

 private:
  void Put(char c);

  FastBuffer buffer_;
  std::uint64_t prefix_;
  std::mutex* lock_;
  std::ostream** stream_;
  LogLevel* level_;
};

// The reservation of a call site that writes several pieces into a logger:
// reserve() the most bytes it may write, put() them, and the count left over
// is given back when the guard ends.
class FastBufferGuard {
 public:
  explicit FastBufferGuard(Logger& logger) : logger_(logger), count_(0) {}
  FastBufferGuard(const FastBufferGuard&) = delete;
  FastBufferGuard& operator=(const FastBufferGuard&) = delete;
  ~FastBufferGuard() { logger_.buffer().release(count_); }

  void reserve(std::uint64_t n) {
    logger_.buffer().reserve(n);
    count_ += n;
  }
  void put(char c) {
    logger_.buffer().put(c);
    --count_;
  }

 private:
  Logger& logger_;
  std::uint64_t count_;
};

template <typename Key, typename Value>
Logger& Logger::With(const Key& key, const Value& value) {
  static_assert(std::is_same_v<Key, std::string> || kIsZeroTerminated<Key> ||
                    (std::is_array_v<Key> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<Key>>, char>),
                "a log key is a text");
  Append(key);
  Put(':');
  Append(value);
  Put(',');
  return *this;
}

}  // namespace jotlog
